// Value parsing: the index and subindex fields as integers, and a data field
// with its data type as the payload of an object write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/datatype.hpp"
#include "runner/number.hpp"

namespace canopen_runner {

/// What parse_data yields.
struct ParsedData {
  /// The encoded bytes of an integer word or REAL32; for a text word
  /// (STRING, DOMAIN, LSSMASTERRECORD) the data text after "$ID"
  /// substitution.
  std::variant<std::vector<std::uint8_t>, std::string> payload;
  /// An integer word's integer; for REAL32 the expression's value before its
  /// conversion to single precision (an integer or a real as the expression
  /// gave it); none for a text word.
  std::optional<Number> value;

  /// The bytes that an SDO download carries: the encoded bytes, or the text
  /// as UTF-8.
  std::vector<std::uint8_t> bytes() const;
};

/// The integer that `text` spells: blanks around it, an optional sign, then
/// decimal digits or digits after a 0x, 0o or 0b prefix (either case), with
/// single underscores between digits or right after a prefix. A decimal of
/// more than one digit may not begin with 0 unless all its digits are 0.
/// No value for anything else. Prints nothing; any size is accepted.
std::optional<mpz_class> parse_int(std::string_view text);

/// Parses a trimmed data field for the data type word `datatype`, with
/// `node_id` standing for "$ID" (-1: no node ID given).
///
/// "$ID" with no node ID prints "Failed on $ID" and gives no value, for
/// every word. Otherwise every "$ID" is replaced by the node ID in decimal.
/// A word that is neither an integer word nor REAL32 gives the substituted
/// text and no value. A numeric field is parsed as one expression and
/// evaluated; any failure there or in the encoding writes its description to
/// the diagnostic log, prints "Failed on Exception" and gives no value.
/// These lines are printed in any mode. Does not throw for bad input.
std::optional<ParsedData> parse_data(std::string_view datatype, std::string_view data,
                                     int node_id = -1);

}  // namespace canopen_runner
