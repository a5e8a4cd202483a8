// Output-shaft commands as the drive gets them, to the last bit.
#include "drive/motion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "util/real_text.hpp"

namespace vantle::drive {
namespace {

TEST(Units, GearRatioIsTheDoubleNearest3249Over169) {
  EXPECT_EQ(kGearRatio, 3249.0 / 169.0);
}

TEST(Units, SpeedAndMoveAtTheMotor) {
  struct Case {
    double output;
    double speed;
    double move;
  } cases[] = {
      // clang-format off
      {100, 131241.65680473374, 21873.609467455623},
      {1, 1312.4165680473373, 218.7360946745562},
      {90, 118117.49112426036, 19686.248520710058},
      {360, 472469.9644970414, 78744.99408284023},
      {-90, -118117.49112426036, -19686.248520710058},
      {0, 0, 0},
      // Where another order of the same operations, or a folded constant,
      // gives another double.
      {5, 6562.082840236686, 1093.6804733727809},
      {7, 9186.91597633136, 1531.1526627218934},
      {9, 11811.749112426034, 1968.624852071006},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speed_counts_per_second(c.output), c.speed) << c.output;
    EXPECT_EQ(move_counts(c.output), c.move) << c.output;
  }
}

TEST(Units, PositionAndSpeedAtTheOutput) {
  // The monitor's readings undo the test commands' conversions: a move of
  // D degrees is D degrees back, a speed demand of R RPM is R RPM back.
  for (const double output : {1.0, 90.0, -90.0, 360.0, 0.0, 7.0}) {
    EXPECT_NEAR(output_position_degrees(move_counts(output)), output, 1e-9) << output;
    EXPECT_NEAR(output_speed_rpm(speed_counts_per_second(output)), output, 1e-9) << output;
  }
  // One motor turn is 360 / ratio degrees at the output.
  EXPECT_DOUBLE_EQ(output_position_degrees(4096), 360 / kGearRatio);
  EXPECT_DOUBLE_EQ(output_position_degrees(4096, 1), 360);
}

TEST(Torque, DemandAndClamp) {
  const double limit100 = 100 * kGearRatio;  // 1922.4852071005917
  struct Case {
    double command;
    double rated;
    double want_command;
    bool clamped;
    double per_mille;
  } cases[] = {
      {1000, 100, 1000, false, 520.1600492459219},
      {-1000, 100, -1000, false, -520.1600492459219},
      {0, 100, 0, false, 0},
      {1922, 100, 1922, false, 999.7476146506618},
      {5000, 100, 1922.4852071005917, true, 1000.0},
      {-5000, 100, -1922.4852071005917, true, -1000.0},
      {-1923, 100, -1922.4852071005917, true, -1000.0},
      // Exactly the limit is allowed; the next double above is not.
      {limit100, 100, limit100, false, 1000.0},
      {-limit100, 100, -limit100, false, -1000.0},
      {std::nextafter(limit100, 1e9), 100, limit100, true, 1000.0},
      {3249, 169, 3249, false, 1000.0},  // 169 × ratio is 3249.0 exactly
      {3250, 169, 3249, true, 1000.0},
      {-3250, 169, -3249, true, -1000.0},
      {19224.852071005917, 1000, 19224.852071005917, false, 1000.0000000000001},
  };
  for (const auto& c : cases) {
    const auto d = torque_demand(c.command, c.rated);
    EXPECT_EQ(d.command_mnm, c.want_command) << c.command << " at " << c.rated;
    EXPECT_EQ(d.clamped, c.clamped) << c.command << " at " << c.rated;
    EXPECT_EQ(d.per_mille, c.per_mille) << c.command << " at " << c.rated;
  }
}

TEST(Torque, NoRatingIsAnError) {
  for (const double command : {0.0, 1000.0, -5.0}) {
    EXPECT_THAT([&] { torque_demand(command, 0); }, ::testing::ThrowsMessage<std::invalid_argument>(
                                                        ::testing::HasSubstr("RatedTorque is 0")))
        << "command " << command;
  }
}

TEST(Torque, LogPercentRoundsTheExactValue) {
  struct Case {
    double per_mille;
    double percent;
    const char* text;
  } cases[] = {
      {520.1600492459219, 52.02, "52.02"},
      {1000.0, 100.0, "100.0"},
      {0, 0, "0.0"},
      {-1000.0, -100.0, "-100.0"},
      {-520.1600492459219, -52.02, "-52.02"},
      {999.7476146506618, 99.97, "99.97"},
      {1.25, 0.12, "0.12"},  // 0.125 exactly: a tie, to even
      {3.75, 0.38, "0.38"},  // 0.375 exactly: a tie, to even
      // ÷ 10 gives the double written 1.005, really 1.00499999999999989...
      {10.049999999999999, 1.0, "1.0"},
      {0.05, 0.01, "0.01"},  // 0.005000000000000000104...
      {999.95, 100.0, "100.0"},
      {0.0001, 0, "0.0"},
      {-0.004, -0.0, "-0.0"},  // a small pull the other way keeps its sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torque_percent(c.per_mille), c.percent) << c.per_mille;
    EXPECT_EQ(torque_percent_text(c.per_mille), c.text) << c.per_mille;
  }
}

TEST(Torque, LogPercentOfADemand) {
  EXPECT_EQ(torque_percent_text(torque_demand(1000, 100).per_mille), "52.02");
  EXPECT_EQ(torque_percent_text(torque_demand(-5000, 100).per_mille), "-100.0");
}

TEST(Motion, ModeReadBackValuesRoundHalfToEven) {
  EXPECT_EQ(vantle::format_rounded(drive::output_torque_mnm(500, 100, drive::kGearRatio)), "961");
  struct Case {
    double velocity;
    const char* rpm;
  } cases[] = {{900, "1"}, {-900, "-1"}, {600, "0"}, {-600, "0"}, {0, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(vantle::format_rounded(drive::output_speed_rpm(c.velocity, drive::kGearRatio)), c.rpm)
        << c.velocity;
  }
  // 100 RPM at the output is 131241.65680473374 counts/s at the motor.
  EXPECT_EQ(vantle::format_rounded(drive::output_speed_rpm(131241.65680473374, drive::kGearRatio)),
            "100");
}

}  // namespace
}  // namespace vantle::drive
