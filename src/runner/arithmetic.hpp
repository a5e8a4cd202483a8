// The operations of the expression language on Numbers. Integers stay exact;
// an operation with a real operand converts the other operand to a double
// (failing when it is too large for one) and gives a double. Every integer
// result is held to kMaxIntegerBits.
//
// All of them throw DataError: TooLarge, DivisionByZero, NegativeShift,
// NotInteger (a real given to a bitwise operation), Domain.
#pragma once

#include "runner/number.hpp"

namespace canopen_runner {

Number add(const Number& a, const Number& b);
Number subtract(const Number& a, const Number& b);
Number multiply(const Number& a, const Number& b);

/// Always a double, also for an exact division of integers (4 / 2 is 2.0);
/// the quotient of two integers is rounded once, however large they are.
Number divide(const Number& a, const Number& b);

/// Integer to a non-negative integer power: an exact integer. Any other
/// combination is computed on doubles: a negative exponent gives a real, zero
/// to a negative power fails, a negative base to a fractional power fails,
/// and so does a finite result too large for a double.
Number power(const Number& base, const Number& exponent);

Number negate(const Number& a);

/// Bitwise operations on two's complement integers of unbounded width.
Number invert(const Number& a);  // -a - 1
Number bit_and(const Number& a, const Number& b);
Number bit_or(const Number& a, const Number& b);
Number bit_xor(const Number& a, const Number& b);
/// Shifts fail on a negative count; a right shift rounds toward minus
/// infinity (-1 >> 1 is -1).
Number shift_left(const Number& a, const Number& count);
Number shift_right(const Number& a, const Number& count);

/// -1, 0 or 1 as a is below, equal to or above b, compared by exact value
/// (an integer and a double too); no value when either is NaN.
std::optional<int> compare(const Number& a, const Number& b);

}  // namespace canopen_runner
