/*
 * Translates data type words to DATATYPE values and back, and gives the byte width and signedness
 * of the integer types. The array index is the enum value, so kWords must keep the enum's order.
 * The tests that take a word go through from_word, which makes an unknown word false rather than
 * an error.
 */
#include "runner/datatype.hpp"

#include <array>

namespace canopen_runner {
namespace {

constexpr std::array<std::string_view, DATATYPE::kCount> kWords = {
    "UNSIGNED8",  "INTEGER8",   "INTEGER16",  "INTEGER32",  "UNSIGNED16",
    "UNSIGNED24", "UNSIGNED32", "UNSIGNED40", "UNSIGNED48", "UNSIGNED56",
    "UNSIGNED64", "REAL32",     "STRING",     "DOMAIN",     "LSSMASTERRECORD",
};

}  // namespace

std::optional<DATATYPE::Value> DATATYPE::from_word(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word)
      return static_cast<Value>(i);
  }
  return std::nullopt;
}

std::string_view DATATYPE::word(Value v) {
  return kWords[v];
}

bool DATATYPE::contains(std::string_view word) {
  return from_word(word).has_value();
}

bool DATATYPE::isNumber(std::string_view word) {
  const auto v = from_word(word);
  // The integer types come first in the enum, so is_integer needs only one comparison.
  return v && is_integer(*v);
}

bool DATATYPE::isFloat(std::string_view word) {
  // An empty optional compares unequal to REAL32.
  return from_word(word) == REAL32;
}

std::size_t DATATYPE::width(Value v) {
  switch (v) {
    case UNSIGNED8:
    case INTEGER8:
      return 1;
    case INTEGER16:
    case UNSIGNED16:
      return 2;
    case UNSIGNED24:
      return 3;
    case INTEGER32:
    case UNSIGNED32:
    case REAL32:
      return 4;
    case UNSIGNED40:
      return 5;
    case UNSIGNED48:
      return 6;
    case UNSIGNED56:
      return 7;
    case UNSIGNED64:
      return 8;
    // STRING, DOMAIN and LSSMASTERRECORD have no width here.
    default:
      return 0;
  }
}

bool DATATYPE::is_signed(Value v) {
  return v == INTEGER8 || v == INTEGER16 || v == INTEGER32;
}

}  // namespace canopen_runner
