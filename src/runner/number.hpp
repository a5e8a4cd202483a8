// Numbers of the expression language: exact integers of any size (within a
// bound) and IEEE 754 doubles, with the conversions between them.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace canopen_runner {

/// The value of an expression: an exact integer or a double.
using Number = std::variant<mpz_class, double>;

/// Largest integer, in bits of magnitude, that an evaluation may produce,
/// literals included. Far beyond any 64-bit payload and its intermediate
/// steps, yet small enough that every operation on such numbers finishes in
/// microseconds; it is what stops towers like 9**9**9**9.
inline constexpr std::size_t kMaxIntegerBits = 65536;

/// Bits of |n|; 0 for 0.
std::size_t bit_length(const mpz_class& n);

/// The double nearest to num / den, ties to even, subnormals included; a zero
/// quotient is -0.0 when exactly one operand is negative. `den` must not be
/// 0. No value when the quotient rounds beyond the largest double.
std::optional<double> ratio_to_double(const mpz_class& num, const mpz_class& den);

/// The double nearest to `n`, ties to even; no value when `n` is too large.
std::optional<double> to_double(const mpz_class& n);

/// The double nearest to a decimal real text in the C locale's form (digits,
/// an optional point, an optional exponent; no underscores), whatever locale
/// the process uses. Too large gives infinity, too small zero or a subnormal.
/// The text must be of that form.
double real_from_decimal(const std::string& text);

}  // namespace canopen_runner
