// Validation of a script before anything goes on the bus, and the texts of
// its codes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runner/csv.hpp"

namespace vantle::canopen {
class ObjectDictionary;
}

namespace canopen_runner {

/// Validation codes.
namespace code {
inline constexpr int kNoError = 0;
inline constexpr int kTokenCount = 1;               // not exactly six fields
inline constexpr int kMissingAddress = 2;           // object write without index or subindex
inline constexpr int kUnknownCommand = 3;           // command word not recognised
inline constexpr int kAddressWithCommand = 4;       // command line with an index or subindex
inline constexpr int kBadAddress = 5;               // index or subindex not an integer
inline constexpr int kUnknownDatatype = 6;          // data type word not recognised
inline constexpr int kDatatypeMismatch = 8;         // data type not the one the command needs
inline constexpr int kNoSdoResponse = 9;            // not produced by the validator
inline constexpr int kBadData = 10;                 // data gives no value
inline constexpr int kKeyNotFound = 11;             // warning: index/subindex not in the dictionary
inline constexpr int kDatatypeNotImplemented = 12;  // warning: DOMAIN, LSSMASTERRECORD
inline constexpr int kCommandNotImplemented = 13;   // warning
}  // namespace code

/// A code attached to a line; lines count records from 1.
struct Finding {
  int line = 0;
  int code = 0;
  bool operator==(const Finding&) const = default;
};

struct ValidationResult {
  std::vector<Finding> errors;    ///< at most one per line, in line order
  std::vector<Finding> warnings;  ///< in line order; 12 before 13 on one line
};

/// What a record is, decided in this order: Skipped (no fields, or exactly
/// one field that is all whitespace: at least one whitespace character and
/// nothing else, so a lone empty field is a script line), Comment (the first
/// field, untrimmed, begins with "#"), else ScriptLine. The executor skips
/// the same records as the validator.
enum class RecordKind { Skipped, Comment, ScriptLine };
RecordKind record_kind(const Record& record);

/// Validates `records` (a whole script, in reading order) with `node_id`
/// standing for "$ID" (-1: none) and, when `dictionary` is given, checks that
/// every object write names an object in it (warning 11).
///
/// The key check: an index outside 0 to 65535 or a subindex outside 0 to 255
/// cannot be in a dictionary and counts as a missing key; with subindex 0
/// only the index is looked up; any other subindex must be an entry of that
/// object, so an object without sub-entries has no subindex but 0.
///
/// Prints only what parse_data prints; changes no count.
ValidationResult validate(const std::vector<Record>& records, int node_id,
                          const vantle::canopen::ObjectDictionary* dictionary = nullptr);

/// The error that validate() reports for a script line (a record of kind
/// ScriptLine), with the same `node_id` and `dictionary`; none for a line it
/// accepts, with or without warnings. The executor skips exactly these lines.
std::optional<int> line_error(const Record& record, int node_id,
                              const vantle::canopen::ObjectDictionary* dictionary = nullptr);

/// The text of a validation code ("Unknown error" for codes without one).
/// Adds one to the error count `errors` for every code but 0.
std::string_view parse_error_code(int code);

}  // namespace canopen_runner
