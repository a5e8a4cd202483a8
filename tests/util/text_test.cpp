// Typed whole numbers and the real-number texts of logs and labels.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "util/decimal.hpp"
#include "util/real_text.hpp"
#include "util/rounding.hpp"

namespace vantle {
namespace {

// Blanks may surround a number but not split it, and a single underscore may stand only between
// digits: "1_000" gives 1000, while "1_", "_1" and "1__0" are refused. The 64-bit limits
// themselves are accepted, and one past the largest is refused rather than wrapped.
TEST(ParseDecimal, AcceptsWhatPeopleTypeAndNothingElse) {
  struct Case {
    const char* text;
    // An empty optional means refused, which keeps a refusal apart from a typed 0.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"9", 9},
      {" 9 ", 9},
      {"\t12\n", 12},
      {"+5", 5},
      {"-3", -3},
      {"1_000", 1000},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"1_", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"9a", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_decimal(c.text), c.want) << '"' << c.text << '"';
}

// The expected text is the shortest that reads back as the same double, so 0.1 + 0.2 needs all its
// 17 digits. A point is always present, even before an exponent, and the exponent has at least two
// digits.
TEST(RealText, ShortestRoundTripWithAPoint) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{24.0, "24.0"},
               {24.3, "24.3"},
               {0.0, "0.0"},
               {-0.0, "-0.0"},
               {0.5, "0.5"},
               {1.234, "1.234"},
               {-0.1, "-0.1"},
               {1e22, "1.0e+22"},
               {0.1 + 0.2, "0.30000000000000004"},
               {52.5, "52.5"},
               {99.90234375, "99.90234375"},
               // No exponent from 1e-4 up to below 1e16, at either end of the range.
               {0.0001, "0.0001"},
               {0.00012, "0.00012"},
               {9.9e-5, "9.9e-05"},
               {1e15, "1000000000000000.0"},
               {9999999999999998.0, "9999999999999998.0"},
               {1e16, "1.0e+16"},
               {-1.5e-5, "-1.5e-05"},
               {1.5e300, "1.5e+300"},
               {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
               {std::numeric_limits<double>::infinity(), "inf"},
               {-std::numeric_limits<double>::infinity(), "-inf"},
               {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  // Comparing texts tells -0.0 from 0.0 and lets NaN be tested, which would never compare equal as
  // a number.
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.v), c.want) << c.want;
}

TEST(RealText, RoundingTiesToEvenOnTheExactValue) {
  EXPECT_EQ(round_to_decimals(0.05, 1), 0.1);  // 0.05 is stored a little above
  EXPECT_EQ(round_to_decimals(0.15, 1), 0.1);  // ... 0.15 a little below
  EXPECT_EQ(round_to_decimals(0.25, 1), 0.2);  // an exact tie goes to even
  EXPECT_EQ(round_to_decimals(-1.23, 1), -1.2);
  struct Case {
    double v;
    const char* want;
  } cases[] = {{960.99, "961"}, {0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {-0.4, "0"}, {-1.5, "-2"}};
  // A value that rounds to zero from below loses its sign: -0.4 gives "0", not "-0".
  for (const auto& c : cases)
    EXPECT_EQ(format_rounded(c.v), c.want) << c.v;
}

// Labels and object writes round the same way whatever rounding mode the
// floating-point environment was left in (a library may change it).
TEST(RoundHalfEven, TiesGoToEvenInEveryRoundingMode) {
  // The last case is 2^52 + 1, where doubles have no fraction bits left. Rounding by adding a half
  // and taking the floor would turn it into 4503599627370498 in the default mode.
  struct Case {
    double v, want;
  } cases[] = {{0.5, 0.0},
               {1.5, 2.0},
               {2.5, 2.0},
               {-2.5, -2.0},
               {2.4999, 2.0},
               {-3.5, -4.0},
               {4503599627370497.0, 4503599627370497.0}};
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    // The mode belongs to the thread and outlasts the loop.
    std::fesetround(mode);
    for (const auto& c : cases)
      EXPECT_EQ(round_half_even(c.v), c.want) << c.v << " in mode " << mode;
    EXPECT_EQ(format_rounded(2.5), "2") << "mode " << mode;
    EXPECT_EQ(format_rounded(-0.5), "0") << "mode " << mode;
  }
  // Puts the default mode back, or later tests in this process would compute under rounding toward
  // zero.
  std::fesetround(FE_TONEAREST);
  EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round_half_even(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace vantle
