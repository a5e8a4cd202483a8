// The data type words of a script line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Some C libraries define DOMAIN in <math.h> for the old matherr interface.
#ifdef DOMAIN
#undef DOMAIN
#endif

namespace canopen_runner {

class DATATYPE {
 public:
  /// In the order of the words.
  enum Value : std::uint8_t {
    UNSIGNED8,
    INTEGER8,
    INTEGER16,
    INTEGER32,
    UNSIGNED16,
    UNSIGNED24,
    UNSIGNED32,
    UNSIGNED40,
    UNSIGNED48,
    UNSIGNED56,
    UNSIGNED64,
    REAL32,
    STRING,
    DOMAIN,
    LSSMASTERRECORD,
  };
  static constexpr std::size_t kCount = 15;

  /// The value that `word` names, matched exactly and case-sensitively.
  static std::optional<Value> from_word(std::string_view word);
  /// The word of `v`, e.g. "UNSIGNED16".
  static std::string_view word(Value v);

  /// True when `word` is one of the fifteen words.
  static bool contains(std::string_view word);
  /// True for the eleven integer words; false for any other word.
  static bool isNumber(std::string_view word);
  /// True for REAL32 only.
  static bool isFloat(std::string_view word);

  /// Integer words only: payload width in bytes and whether it is signed.
  static std::size_t width(Value v);
  static bool is_signed(Value v);
  static bool is_integer(Value v) { return v <= UNSIGNED64; }
};

}  // namespace canopen_runner
