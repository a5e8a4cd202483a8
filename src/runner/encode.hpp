// Payload bytes of a numeric value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/datatype.hpp"
#include "runner/number.hpp"

namespace canopen_runner {

/// The payload of `value` for an integer word or REAL32, least significant
/// byte first. Integer words need an integer within the word's range (two's
/// complement for the INTEGER words). REAL32 takes the value as a double,
/// rounds it to the nearest single-precision number and fails when a finite
/// value lands beyond the single-precision range. Throws DataError
/// (NotInteger, OutOfRange, TooLarge); `type` must be numeric.
std::vector<std::uint8_t> encode(DATATYPE::Value type, const Number& value);

/// The number that a quoted text spells, as a real: blanks around it, an
/// optional sign, then digits with an optional point and exponent (single
/// underscores between digits), or inf, infinity or nan in any case. No
/// value otherwise.
std::optional<double> real_from_text(std::string_view text);

}  // namespace canopen_runner
