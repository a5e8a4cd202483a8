/*
 * Evaluates arithmetic, bitwise, shift and comparison operators on a Number, which holds either an
 * exact integer or a double. Two integers stay exact in add, subtract and multiply, while a mixed
 * pair is converted to doubles; divide gives a real even for integers. Bitwise and shift operators
 * refuse reals. Results that could grow are held to kMaxIntegerBits, before the work where the
 * size can be foreseen and by checked() afterwards otherwise. Failures are thrown as DataError,
 * but compare() reports NaN as nullopt.
 */
#include "runner/arithmetic.hpp"

#include <cmath>
#include <string>

#include "runner/data_error.hpp"

namespace canopen_runner {
namespace {

const mpz_class* as_integer(const Number& n) {
  return std::get_if<mpz_class>(&n);
}

mpz_class checked(mpz_class n) {
  if (bit_length(n) > kMaxIntegerBits) {
    throw DataError(DataError::Kind::TooLarge,
                    "integer result exceeds " + std::to_string(kMaxIntegerBits) + " bits");
  }
  return n;
}

double as_double(const Number& n) {
  if (const auto* i = as_integer(n)) {
    const auto d = to_double(*i);
    if (!d)
      throw DataError(DataError::Kind::TooLarge, "integer too large to convert to a real");
    return *d;
  }
  return std::get<double>(n);
}

// A real is refused even when its value is whole, such as 2.0. The reference points into `n`, so
// it must not outlive that operand.
const mpz_class& integer_operand(const Number& n, const char* op) {
  const auto* i = as_integer(n);
  if (!i) {
    throw DataError(DataError::Kind::NotInteger,
                    std::string("operator ") + op + " needs integers, got a real");
  }
  return *i;
}

// fmod keeps the sign of `x`, so -3.0 leaves -1.0 and both remainders have to be tested.
bool is_odd_integer(double x) {
  return std::fmod(x, 2.0) == 1.0 || std::fmod(x, 2.0) == -1.0;
}

// Power of two doubles, with the special cases spelt out rather than left to
// the platform's pow.
double real_power(double x, double y) {
  // This precedes the NaN test, so NaN to the power 0 is 1.
  if (y == 0.0)
    return 1.0;
  if (std::isnan(x))
    return x;
  if (std::isnan(y))
    return x == 1.0 ? 1.0 : y;
  if (std::isinf(y)) {
    const double ax = std::fabs(x);
    if (ax == 1.0)
      return 1.0;
    // The result is infinite when |x| > 1 meets +infinity or |x| < 1 meets -infinity, else zero:
    // 0.5 to -infinity compares false with false and gives infinity.
    return (y > 0.0) == (ax > 1.0) ? std::fabs(y) : 0.0;
  }
  if (std::isinf(x)) {
    const bool odd = is_odd_integer(y);
    if (y > 0.0)
      return odd ? x : std::fabs(x);
    // An odd exponent keeps the sign of `x`, even on a zero: -infinity to the power -3 is -0.0.
    return odd ? std::copysign(0.0, x) : 0.0;
  }
  if (x == 0.0) {
    if (y < 0.0) {
      throw DataError(DataError::Kind::DivisionByZero, "zero cannot be raised to a negative power");
    }
    return is_odd_integer(y) ? x : 0.0;
  }
  bool negate_result = false;
  if (x < 0.0) {
    if (y != std::floor(y)) {
      throw DataError(DataError::Kind::Domain, "negative number raised to a fractional power");
    }
    // The power is taken of the magnitude and the sign put back at the end: -2.0 to the power 3.0
    // computes 8.0 and returns -8.0.
    x = -x;
    negate_result = is_odd_integer(y);
  }
  if (x == 1.0)
    return negate_result ? -1.0 : 1.0;
  const double r = std::pow(x, y);
  // Infinite operands have returned by now, so an infinity here means that finite ones overflowed.
  if (std::isinf(r))
    throw DataError(DataError::Kind::TooLarge, "real power out of range");
  return negate_result ? -r : r;
}

// `exponent` must not be negative; power() sends those to real_power(). Bases 0, 1 and -1 are
// answered first because their powers never grow, so they accept an exponent of any size.
mpz_class integer_power(const mpz_class& base, const mpz_class& exponent) {
  if (base == 0)
    return exponent == 0 ? 1 : 0;
  if (base == 1)
    return 1;
  if (base == -1)
    return mpz_odd_p(exponent.get_mpz_t()) ? -1 : 1;
  // |base| >= 2, so the result has at least (bits(base) - 1) * exponent + 1
  // bits: refuse before computing anything that large.
  const std::size_t base_bits = bit_length(base);
  // The exponent is compared first, so get_ui() cannot truncate it and the product stays small.
  // The estimate is a lower bound: 3 to the power 4 is put at (2 - 1) * 4 + 1 = 5 bits, but 81
  // needs 7, hence checked() on the result.
  if (exponent > static_cast<unsigned long>(kMaxIntegerBits) ||
      (base_bits - 1) * exponent.get_ui() + 1 > kMaxIntegerBits) {
    throw DataError(DataError::Kind::TooLarge,
                    "integer power exceeds " + std::to_string(kMaxIntegerBits) + " bits");
  }
  mpz_class result;
  mpz_pow_ui(result.get_mpz_t(), base.get_mpz_t(), exponent.get_ui());
  return checked(result);
}

}  // namespace

Number add(const Number& a, const Number& b) {
  if (as_integer(a) && as_integer(b))
    return checked(*as_integer(a) + *as_integer(b));
  return as_double(a) + as_double(b);
}

Number subtract(const Number& a, const Number& b) {
  if (as_integer(a) && as_integer(b))
    return checked(*as_integer(a) - *as_integer(b));
  return as_double(a) - as_double(b);
}

Number multiply(const Number& a, const Number& b) {
  if (as_integer(a) && as_integer(b))
    return checked(*as_integer(a) * *as_integer(b));
  return as_double(a) * as_double(b);
}

Number divide(const Number& a, const Number& b) {
  if (as_integer(a) && as_integer(b)) {
    if (*as_integer(b) == 0)
      throw DataError(DataError::Kind::DivisionByZero, "division by zero");
    // The ratio is formed from the integers themselves; as_double() on each would throw for a huge
    // operand even where the quotient fits a double.
    const auto q = ratio_to_double(*as_integer(a), *as_integer(b));
    if (!q)
      throw DataError(DataError::Kind::TooLarge, "quotient too large for a real");
    return *q;
  }
  const double x = as_double(a);
  const double y = as_double(b);
  if (y == 0.0)
    throw DataError(DataError::Kind::DivisionByZero, "division by zero");
  return x / y;
}

// An integer base with a negative integer exponent becomes real: 2 to the power -1 is 0.5, and 0
// to the power -1 throws.
Number power(const Number& base, const Number& exponent) {
  if (as_integer(base) && as_integer(exponent) && sgn(*as_integer(exponent)) >= 0) {
    return integer_power(*as_integer(base), *as_integer(exponent));
  }
  return real_power(as_double(base), as_double(exponent));
}

Number negate(const Number& a) {
  if (const auto* i = as_integer(a))
    return mpz_class(-*i);
  return -std::get<double>(a);
}

// Uses the two's complement identity ~i = -i - 1, so ~5 is -6.
Number invert(const Number& a) {
  const mpz_class& i = integer_operand(a, "~");
  return mpz_class(-i - 1);
}

// GMP treats negative integers as two's complement with endless sign bits, so -1 & 5 is 5. The
// mpz_class wrapper evaluates GMP's expression object before it goes into the Number; the other
// bitwise operators do the same.
Number bit_and(const Number& a, const Number& b) {
  return mpz_class(integer_operand(a, "&") & integer_operand(b, "&"));
}

Number bit_or(const Number& a, const Number& b) {
  return mpz_class(integer_operand(a, "|") | integer_operand(b, "|"));
}

Number bit_xor(const Number& a, const Number& b) {
  return mpz_class(integer_operand(a, "^") ^ integer_operand(b, "^"));
}

Number shift_left(const Number& a, const Number& count) {
  const mpz_class& x = integer_operand(a, "<<");
  const mpz_class& n = integer_operand(count, "<<");
  if (sgn(n) < 0)
    throw DataError(DataError::Kind::NegativeShift, "negative shift count");
  // Zero stays zero for any count, so it returns before the size limit; a negative count has
  // already thrown.
  if (x == 0)
    return mpz_class(0);
  // The count is bounded before get_ui() reads it. The size is exact: 5 << 2 takes 3 + 2 bits, and
  // 20 has 5.
  if (n > static_cast<unsigned long>(kMaxIntegerBits) ||
      bit_length(x) + n.get_ui() > kMaxIntegerBits) {
    throw DataError(DataError::Kind::TooLarge,
                    "shift result exceeds " + std::to_string(kMaxIntegerBits) + " bits");
  }
  mpz_class result;
  mpz_mul_2exp(result.get_mpz_t(), x.get_mpz_t(), n.get_ui());
  return result;
}

Number shift_right(const Number& a, const Number& count) {
  const mpz_class& x = integer_operand(a, ">>");
  const mpz_class& n = integer_operand(count, ">>");
  if (sgn(n) < 0)
    throw DataError(DataError::Kind::NegativeShift, "negative shift count");
  // Once every bit is shifted out only the sign remains, and this also keeps large counts away
  // from get_ui().
  if (n >= static_cast<unsigned long>(bit_length(x)))
    return mpz_class(sgn(x) < 0 ? -1 : 0);
  mpz_class result;
  // Rounds toward minus infinity, as an arithmetic shift does: -5 >> 1 is -3, not -2.
  mpz_fdiv_q_2exp(result.get_mpz_t(), x.get_mpz_t(), n.get_ui());
  return result;
}

std::optional<int> compare(const Number& a, const Number& b) {
  const auto sign = [](int c) { return (c > 0) - (c < 0); };
  const auto* x = as_integer(a);
  const auto* y = as_integer(b);
  if (x && y)
    return sign(cmp(*x, *y));
  if (x) {
    const double d = std::get<double>(b);
    if (std::isnan(d))
      return std::nullopt;
    // The integer is not converted to a double, which could round it into a false equality:
    // 9007199254740993 compares greater than 9007199254740992.0. NaN is ruled out first because
    // mpz_cmp_d has no defined result for it.
    return sign(mpz_cmp_d(x->get_mpz_t(), d));
  }
  if (y) {
    const double d = std::get<double>(a);
    if (std::isnan(d))
      return std::nullopt;
    // Here the integer is `b`, so the sign is turned round: for 2.5 and 2, GMP compares 2 with
    // 2.5, and the negated result is 1.
    return -sign(mpz_cmp_d(y->get_mpz_t(), d));
  }
  const double p = std::get<double>(a);
  const double q = std::get<double>(b);
  if (std::isnan(p) || std::isnan(q))
    return std::nullopt;
  return (p > q) - (p < q);
}

}  // namespace canopen_runner
