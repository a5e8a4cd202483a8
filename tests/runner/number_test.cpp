// Conversions between exact integers and doubles, and the number formats of
// the runner's lines.
#include "runner/number.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "runner/format.hpp"

namespace canopen_runner {
namespace {

// GMP's power routine builds 2^n exactly, so n may be far beyond what an integer literal or a
// double can hold, such as the 2000 and 5000 used below.
mpz_class pow2(unsigned long n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, n);
  return r;
}

TEST(RatioToDouble, RoundsOnceToNearestTiesToEven) {
  struct Case {
    mpz_class num, den;
    double expected;
  };
  // At 2^53 neighbouring doubles lie 2 apart, so 2^53 + 1 is halfway between 2^53 and 2^53 + 2 and
  // goes to the even significand. The 2^2000 case overflows if either operand is converted first,
  // so the quotient has to be formed from the integers. 2^1024 - 2^970 - 1 is one below the
  // midpoint between DBL_MAX and 2^1024, so it still rounds down.
  const Case cases[] = {
      {1, 3, 1.0 / 3.0},
      {-7, 2, -3.5},
      {7, -2, -3.5},
      {pow2(53) + 1, 1, 9007199254740992.0},   // tie: down to even
      {pow2(53) + 3, 1, 9007199254740996.0},   // tie: up to even
      {pow2(54) + 3, 1, 18014398509481988.0},  // above the tie: up
      {pow2(2000) + 1, pow2(1990), 1024.0},    // operands beyond double range
      {pow2(1024) - pow2(970) - 1, 1, DBL_MAX},
      {1, pow2(1074), std::numeric_limits<double>::denorm_min()},
      {3, pow2(1076), std::numeric_limits<double>::denorm_min()},      // 0.75 of it
      {1, pow2(1075), 0.0},                                            // half of it: to even
      {3, pow2(1075), 2 * std::numeric_limits<double>::denorm_min()},  // 1.5: to even
  };
  for (const auto& c : cases) {
    const auto d = ratio_to_double(c.num, c.den);
    ASSERT_TRUE(d.has_value()) << c.num.get_str() << "/" << c.den.get_str();
    EXPECT_EQ(*d, c.expected) << c.num.get_str() << "/" << c.den.get_str();
  }
}

TEST(RatioToDouble, SignedZeroAndOverflow) {
  // An integer zero carries no sign, so the minus can come only from the denominator.
  const auto neg_zero = ratio_to_double(0, -5);
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_EQ(*neg_zero, 0.0);
  // Equality treats -0.0 and 0.0 as the same, so the sign bit needs its own check.
  EXPECT_TRUE(std::signbit(*neg_zero));
  EXPECT_FALSE(std::signbit(*ratio_to_double(0, 5)));

  EXPECT_FALSE(ratio_to_double(pow2(1024), 1).has_value());
  EXPECT_FALSE(ratio_to_double(pow2(1024) - pow2(970), 1).has_value());  // rounds up to 2^1024
  EXPECT_FALSE(ratio_to_double(-pow2(1100), 3).has_value());
  EXPECT_FALSE(to_double(pow2(5000)).has_value());
  // Comparing the optional with a double also fails when there is no value.
  EXPECT_EQ(to_double(-pow2(60)), -1152921504606846976.0);
}

TEST(Format, RealText) {
  struct Case {
    double x;
    const char* text;
  };
  // Fixed notation runs from 0.0001 up to below 1e16, and beyond either end an exponent of at
  // least two digits is used. A whole number keeps its ".0", so the text still shows a real.
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.234, "1.234"},
      {65.535, "65.535"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {1e16, "1.0e+16"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {1.5e-5, "1.5e-05"},
      {-2.5e-7, "-2.5e-07"},
      {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(real_text(c.x), c.text);
}

TEST(Format, HexAndDecimalText) {
  EXPECT_EQ(hex_text(6), "0x6");
  EXPECT_EQ(hex_text(0), "0x0");
  EXPECT_EQ(hex_text(-16), "-0x10");
  EXPECT_EQ(hex_text(0x6040), "0x6040");
  EXPECT_EQ(hex_text(pow2(64) - 1), "0xffffffffffffffff");
  EXPECT_EQ(decimal_text(-5), "-5");
  // The integer alternative prints without ".0", which tells it apart from a real of equal value.
  EXPECT_EQ(number_text(Number(mpz_class(100794368))), "100794368");
  EXPECT_EQ(number_text(Number(1.5)), "1.5");
}

}  // namespace
}  // namespace canopen_runner
