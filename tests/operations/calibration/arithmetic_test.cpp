// The calibration's numbers, with the figures the procedures are known by.
#include "operations/calibration/arithmetic.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "util/real_text.hpp"

namespace vantle::calibration {
namespace {

// The readings sit on and beside the halves: 32776 / 16 is 2048.5 and gives 2049, while 32759, one
// below the half at 32760, gives 2047. Below zero a half still goes up: -24 / 16 is -1.5 and gives
// -1, but -25 gives -2.
TEST(CalibrationArithmetic, FilteredToCountsRoundsHalfUp) {
  struct Case {
    std::int64_t reading;
    std::int64_t counts;
  } cases[] = {
      {32776, 2049}, {32760, 2048}, {32759, 2047}, {32767, 2048}, {32768, 2048},
      {0, 0},        {7, 0},        {8, 1},        {-8, 0},       {-9, -1},
      {-16, -1},     {-24, -1},     {-25, -2},     {65535, 4096},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filtered_to_counts(c.reading), c.counts) << c.reading;
  // reading / 16 to nearest, a half going up, over a wide range.
  for (std::int64_t r = -3000; r <= 70000; ++r) {
    // C++ division truncates towards zero, so a negative r + 8 needs its own branch to get the
    // floor. For r = -25 the sum is -17 and -((17 + 15) / 16) is -2, where -17 / 16 would give -1.
    const std::int64_t floor_div = (r + 8 >= 0) ? (r + 8) / 16 : -((-(r + 8) + 15) / 16);
    ASSERT_EQ(filtered_to_counts(r), floor_div) << r;
  }
}

TEST(CalibrationArithmetic, RoundHalfEven) {
  // A half goes to the even neighbour: 4403.5 becomes 4404, 4402.5 becomes 4402. Numbers ending in
  // .5 are exact in a double, so these are true ties.
  struct Case {
    double x;
    std::int64_t want;
  } cases[] = {{0.5, 0},     {1.5, 2},        {2.5, 2},       {-0.5, 0},      {-1.5, -2},
               {-2.4, -2},   {4403.5, 4404},  {4402.5, 4402}, {3788.5, 3788}, {3789.5, 3790},
               {16.875, 17}, {16.171875, 16}, {4403.2, 4403}, {3788.8, 3789}};
  for (const auto& c : cases)
    EXPECT_EQ(round_half_even(c.x), c.want) << c.x;
}

TEST(CalibrationArithmetic, BiasRangeComparesRealBoundsAndNamesRoundedOnes) {
  // The limits lie between 2007 and 2007.05 and between 2088.95 and 2089. Rounding the bias first
  // would turn the accepted 2007.05 into 2007, which is refused.
  struct Case {
    double bias;
    bool out;
  } cases[] = {{2048, false}, {2008, false},    {2088, false},    {2007, true},
               {2089, true},  {2007.05, false}, {2088.95, false}, {0, true}};
  for (const auto& c : cases)
    EXPECT_EQ(bias_out_of_range(c.bias), c.out) << c.bias;
  EXPECT_EQ(bias_message_range().low, 2007);
  EXPECT_EQ(bias_message_range().high, 2089);
}

TEST(CalibrationArithmetic, GainFactorAndItsRange) {
  EXPECT_EQ(gain_range().low, 3789);
  EXPECT_EQ(gain_range().high, 4403);
  // The gain is 4096 * (peak_alpha - alpha_bias) / (peak_beta - beta_bias). With both peaks 0 and
  // a beta bias of 8192 it is half the alpha bias, which makes exact halves such as 4403.5 easy to
  // set up.
  struct Case {
    double peak_alpha, alpha_bias, peak_beta, beta_bias;
    double gain;
    bool out;  // after rounding
  } cases[] = {
      {2448, 2048, 2448, 2048, 4096, false}, {2448, 2048, 2248, 2048, 8192, true},
      {0, 8807, 0, 8192, 4403.5, true},   // rounds to 4404
      {0, 8805, 0, 8192, 4402.5, false},  // rounds to 4402
      {0, 7577, 0, 8192, 3788.5, true},   // rounds to 3788
      {0, 7579, 0, 8192, 3789.5, false},  // rounds to 3790
  };
  for (const auto& c : cases) {
    const auto g = gain_factor(c.peak_alpha, c.alpha_bias, c.peak_beta, c.beta_bias);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, c.gain);
    EXPECT_EQ(gain_out_of_range(round_half_even(*g)), c.out) << c.gain;
  }
  // A beta peak equal to its bias would divide by zero, so there is no gain at all.
  EXPECT_FALSE(gain_factor(2448, 2048, 2048, 2048).has_value());
}

TEST(CalibrationArithmetic, ThetaAsTheLogShowsIt) {
  EXPECT_EQ(fmt::format("{:0.2f}", theta_shown(32767)), "3.14");
  EXPECT_EQ(fmt::format("{:0.2f}", theta_shown(-16384)), "-1.57");
  // The scale uses pi as 3.14159; a full-precision pi would fail this comparison.
  EXPECT_DOUBLE_EQ(theta_shown(32768), 3.14159);
}

TEST(CalibrationArithmetic, WrapZeroAndPolarity) {
  EXPECT_EQ(electrical_cycle(4096, 8), 1024.0);
  // A pair more than half a turn apart gets one turn added to its larger reading, and the zero is
  // the pair's mean modulo the electrical cycle: (10 + 8186) / 2 = 4098 leaves 2. The added turn
  // moves the mean by 2048, which is two whole cycles with 8 poles but one and a half with 6. For
  // 0 and 6145 the remainder is 341.83 and the fraction is dropped.
  struct Case {
    double resolution, poles;
    RawPair raw;
    RawPair unwrapped;
    std::int64_t zero;
  } cases[] = {
      {4096, 8, {100, 110}, {100, 110}, 105},
      {4096, 8, {10, 4090}, {10, 8186}, 2},
      {4096, 8, {4090, 10}, {8186, 10}, 2},
      {4096, 8, {0, 2048}, {0, 2048}, 0},  // exactly half a turn: no wrap
      // With 6 poles a raised reading moves the zero, so these show the
      // wrap is (or is not) taken.
      {4096, 6, {10, 4090}, {10, 8186}, 2},
      {4096, 6, {0, 2048}, {0, 2048}, 1024},
      {4096, 6, {0, 2049}, {0, 6145}, 341},
      {4096, 8, {-10, -10}, {-10, -10}, 1014},  // remainder kept non-negative
  };
  for (const auto& c : cases) {
    const RawPair u = unwrap(c.raw, c.resolution);
    EXPECT_EQ(u.first, c.unwrapped.first) << c.raw.first << "/" << c.raw.second;
    EXPECT_EQ(u.second, c.unwrapped.second) << c.raw.first << "/" << c.raw.second;
    EXPECT_EQ(electrical_zero(u, electrical_cycle(c.resolution, c.poles)), c.zero)
        << c.raw.first << "/" << c.raw.second << " P " << c.poles;
  }

  // A step of half a cycle (512) or more is taken as the short way round in the other direction,
  // so 4080 to 20 counts as forward. No movement gives +1.
  struct Polarity {
    double start_raw, first_raw;
    int sign;
  } polarities[] = {
      {1000, 1064, +1}, {1064, 1000, -1}, {4080, 20, +1},
      {20, 4080, -1},   {1000, 1512, -1},  // |d| exactly half a cycle: opposite sign
      {1512, 1000, +1}, {1000, 1511, +1}, {1000, 1000, +1},
  };
  for (const auto& p : polarities)
    EXPECT_EQ(polarity(p.first_raw, p.start_raw, 1024.0), p.sign)
        << p.start_raw << " -> " << p.first_raw;
}

TEST(CalibrationArithmetic, JumpsAndTheSmallestAccepted) {
  EXPECT_EQ(smallest_jump(), 17);
  // Only the distance and the poles matter, not the direction: 24 * 8 and 32 * 6 are both 192 and
  // give 17. One count less, 23 * 8, falls to 16, below the smallest accepted jump.
  struct Case {
    double start, end, poles;
    std::int64_t jump;
  } cases[] = {{0, 24, 8, 17},   {24, 0, 8, 17}, {0, 23, 8, 16},
               {-12, 12, 8, 17}, {5, 5, 8, 0},   {0, 32, 6, 17}};
  for (const auto& c : cases)
    EXPECT_EQ(jump(c.start, c.end, c.poles), c.jump) << c.start << " -> " << c.end;
}

TEST(CalibrationArithmetic, CalibrationTorqueAndMeanLagAsTheyAreShown) {
  // Compared as text, because the log's trailing ".0" would not show in a comparison of numbers.
  EXPECT_EQ(format_real(calibration_torque(1500, 35)), "52.5");
  EXPECT_EQ(format_real(calibration_torque(1000, 40)), "40.0");
  EXPECT_EQ(format_real(mean_lag(12, 13)), "12.5");
  EXPECT_EQ(format_real(mean_lag(12, 12)), "12.0");
}

/// Runs a sweep over `speeds` (then 0 for ever); the number of passes.
int sweep(LagSweep& s, const std::vector<double>& speeds) {
  // The limit keeps a sweep that never ends from hanging the test; it then returns -1, which no
  // case expects.
  for (int pass = 1; pass < 1000; ++pass) {
    const std::size_t i = static_cast<std::size_t>(pass - 1);
    s.take(i < speeds.size() ? speeds[i] : 0);
    s.next();
    if (s.over())
      return pass;
  }
  return -1;
}

TEST(CalibrationArithmetic, LagSweepKeepsTheFirstPeakAndEndsAfter51QuietPasses) {
  // The passes are those up to the first peak plus 51: a peak on pass 2 ends at 53, one on pass 13
  // at 64. The saved lag counts from 0, so it is one less than the peak's pass.
  struct Case {
    std::vector<double> speeds;
    std::optional<std::int64_t> saved;
    int passes;
    double max;
  } cases[] = {
      {{10, 12, 12, 11, 3}, 1, 53, 12},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 12, 64, 13},
      {{5}, 0, 52, 5},
      {{}, std::nullopt, 51, 0},  // never above 0: no lag
  };
  for (const auto& c : cases) {
    LagSweep s;
    EXPECT_EQ(sweep(s, c.speeds), c.passes);
    EXPECT_EQ(s.saved_lag(), c.saved);
    EXPECT_EQ(s.max(), c.max);
    EXPECT_EQ(s.lag(), c.passes);  // one above the last lag logged
  }
  // What each pass would log.
  LagSweep s;
  // The values are read between take() and next(), since next() moves the lag on. An equal speed
  // is no new maximum, so the second 12 already counts as a quiet pass.
  struct Pass {
    double speed;
    bool new_max;
    std::int64_t lag;
    int cycles;
  } passes[] = {{10, true, 0, 0}, {12, true, 1, 0}, {12, false, 2, 1}, {11, false, 3, 2}};
  for (const auto& p : passes) {
    EXPECT_EQ(s.take(p.speed), p.new_max);
    EXPECT_EQ(s.lag(), p.lag);
    EXPECT_EQ(s.cycles(), p.cycles);
    s.next();
  }
}

TEST(CalibrationArithmetic, UserTurnNeedsMoreThanAnEighthEitherWay) {
  // An eighth of 4096 is 512, and exactly that is not enough: 1512 and 488 fail, 1513 and 487
  // pass.
  struct Case {
    double position;
    bool far_enough;
  } cases[] = {{1512, false}, {1513, true}, {488, false}, {487, true}, {1000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(turned_far_enough(1000, c.position, 4096), c.far_enough) << c.position;
  EXPECT_EQ(counts_to_turn(4096), 513);
  // An eighth of 1000 is 125, so 126 is the first count beyond it.
  EXPECT_EQ(counts_to_turn(1000), 126);
}

}  // namespace
}  // namespace vantle::calibration
