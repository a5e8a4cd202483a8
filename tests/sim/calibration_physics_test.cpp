// The physics the calibration procedures measure on the simulated drive:
// current sense, voltage mode's current and rotor pull, the encoder, the
// encoder lag in torque mode; first as functions, then through SDO.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

#include "drive_fixture.hpp"
#include "sim/vantle/current_sense.hpp"
#include "sim/vantle/encoder_lag.hpp"
#include "sim/vantle/encoder_model.hpp"
#include "sim/vantle/motor_model.hpp"
#include "sim/vantle/voltage_mode.hpp"

namespace vantle::sim {
namespace {

constexpr double kPi = std::numbers::pi;

// ---- The functions ---------------------------------------------------------------

TEST(CurrentSense, BothCalibrationAnglesPutTheCurrentBelowTheBias) {
  // Angles are 16-bit with 32768 as half a turn, so 16384 is a quarter. 32767 falls one step short
  // of the half, which leaves about 0.00014 A on Beta and is why the check allows 0.001.
  struct Row {
    double theta_e;
    double alpha, beta;  // A, for 1.5 A
  } rows[] = {
      {32767, -1.5, 0},   // the gain factor's Alpha peak
      {-16384, 0, -1.5},  // its Beta peak
      {0, 1.5, 0},
      {16384, 0, 1.5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.theta_e);
    const auto p = current_sense::phases(1.5, voltage::angle(r.theta_e));
    EXPECT_NEAR(p.alpha, r.alpha, 1e-3);
    EXPECT_NEAR(p.beta, r.beta, 1e-3);
  }
}

TEST(CurrentSense, RawReadingsAreRoundedIntoTheConvertersRangeAndFilteredSettlesOn16Times) {
  // Bias, then counts per ampere. The gain is 1000 * 4096 / 4150, and at -1.5 A the reading is
  // 2045 - 1480.48 = 564.52.
  const current_sense::Channel beta{2045, 986.98795180722891};
  EXPECT_EQ(current_sense::raw(current_sense::analog(beta, -1.5)), 565);  // 564.518...
  // Values beyond either end are held at 0 and 4095 instead of wrapping.
  EXPECT_EQ(current_sense::raw(-3), 0);
  EXPECT_EQ(current_sense::raw(5000), 4095);

  current_sense::Filter f;
  // settle() puts the filter at its final value at once; step() moves it there over time.
  f.settle(2045);
  EXPECT_EQ(f.reading(), 16 * 2045);
  const double peak = current_sense::analog(beta, -1.5);
  f.step(peak, 0.001);
  // The input has dropped from 2045 to about 565, so after one millisecond the filter must still
  // be above its end value.
  EXPECT_GT(f.reading(), 16 * 565);
  EXPECT_FALSE(f.settled(peak));
  for (int i = 0; i < 100; ++i)
    f.step(peak, 0.001);
  EXPECT_TRUE(f.settled(peak));
  // Equality is exact: a settled filter gives 16 times the rounded raw reading, not 16 times the
  // analog 564.52, which would be 9032 instead of 9040.
  EXPECT_EQ(f.reading(), 16 * 565);
}

TEST(VoltageMode, TheRampsFortiethStepDrivesTheCalibrationCurrent) {
  // The ramp rises by 100 a step, so step 40 commands 4000. Current is proportional to the
  // command: -100 is a fortieth of that and gives 1.5 / 40 = 0.0375 A, negative.
  EXPECT_EQ(voltage::steady_current(4000, voltage::kWindingResistance), 1.5);
  EXPECT_EQ(voltage::steady_current(-100, voltage::kWindingResistance), -0.0375);
  // The winding's lag: most of the way within one time constant's few.
  double i = 0;
  i = voltage::step_current(i, 1.5, voltage::kWindingTimeConstant);
  // One time constant covers 1 - 1/e of the way, about 0.95 A of the 1.5 A.
  EXPECT_NEAR(i, 1.5 * (1 - std::exp(-1)), 1e-12);
  i = voltage::step_current(i, 1.5, 0.05);
  // Compared exactly: after 0.05 s the current has to be the target itself, not merely near it.
  EXPECT_EQ(i, 1.5);
}

TEST(VoltageMode, TheFieldPullsTheRotorUntilFrictionHoldsIt) {
  const double friction = motor::kCoulombFriction;
  // The pull grows with the sine of the angle between field and rotor. The rotor stops where the
  // pull has fallen to the friction, so it ends this angle short of the field, on the side it came
  // from.
  const double slack = std::asin(friction / (voltage::kTorqueConstant * 1.5));
  // A turn of 0 means the field holds the rotor where it is; nullopt means it cannot hold it at
  // any angle. In the last row the current is such that even the greatest pull only equals the
  // friction. In the third, going from 3 to -3 crosses the half turn, so the way is 2 * pi - 6,
  // about 0.28, and not -6.
  struct Row {
    const char* what;
    double rotor, field, amperes;
    std::optional<double> turn;  // over a long step
  } rows[] = {
      {"towards the field, from below", 0, 0.5, 1.5, 0.5 - slack},
      {"towards the field, from above", 0.5, 0, 1.5, -(0.5 - slack)},
      {"the short way round", 3, -3, 1.5, 2 * kPi - 6 - slack},
      {"within the slack", 0, slack * 0.9, 1.5, 0.0},
      {"too weak to hold", 0, 0.5, friction / voltage::kTorqueConstant, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto turned = voltage::align(r.rotor, r.field, r.amperes, friction, 1.0);
    // Must stop the test on a mismatch, because r.turn is dereferenced below on the strength of
    // turned alone.
    ASSERT_EQ(turned.has_value(), r.turn.has_value());
    if (turned) {
      EXPECT_NEAR(*turned, *r.turn, 1e-12);
    }
  }
  // A short step goes part of the way.
  const auto part = voltage::align(0, 0.5, 1.5, friction, voltage::kAlignTimeConstant);
  ASSERT_TRUE(part);
  // The exponential approach applies to the reachable part of the way, with the slack already
  // taken off.
  EXPECT_NEAR(*part, (0.5 - slack) * (1 - std::exp(-1)), 1e-12);
}

TEST(Encoder, RawReadingsWrapAndStandForAnElectricalAngle) {
  // Negative counts wrap upwards, which the plain % operator would not do: -1 becomes 4095. A
  // resolution of 0 falls back to 4096, so 5000 gives 904.
  EXPECT_EQ(encoder::within_turn(4096 + 17, 4096), 17);
  EXPECT_EQ(encoder::within_turn(-1, 4096), 4095);
  EXPECT_EQ(encoder::within_turn(3000, 2048), 952);
  EXPECT_EQ(encoder::within_turn(5000, 0), 904) << "no resolution: the encoder's own";
  encoder::Truth t;
  // The raw count at which the electrical angle is 0. With 8 poles, 4 pairs share 4096 counts, so
  // a cycle is 1024.
  t.electrical_zero = 300;
  EXPECT_EQ(encoder::electrical_angle(t, 300), 0);
  EXPECT_NEAR(encoder::electrical_angle(t, 300 + 1024), 2 * kPi, 1e-12) << "8 poles: 1024 counts";
  t.polarity = -1;
  t.pole_count = 4;
  // Four poles make a cycle of 2048 counts, so 512 is a quarter of it, and the reversed polarity
  // turns the sign.
  EXPECT_NEAR(encoder::electrical_angle(t, 300 + 512), -kPi / 2, 1e-12);
}

TEST(Encoder, NoiseStaysWithinItsPeakToPeakAndFillsIt) {
  encoder::Noise noise;
  double lo = 0, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    // The argument is the whole span, so 20 means at most 10 to either side. 2000 draws are enough
    // to come within one count of the full span.
    const double n = noise.next(20);
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  EXPECT_GE(lo, -10);
  EXPECT_LE(hi, 10);
  EXPECT_GT(hi - lo, 19);
  EXPECT_EQ(noise.next(0), 0);
}

TEST(EncoderLag, TheSpeedATorqueReachesPeaksAtTheTrueLag) {
  // Half the rated torque, as the lag sweep turns the motor.
  const double torque = 0.05;
  // Each call starts a new rotor from rest and turns it for 10 s in a single step, long enough for
  // the speed to level out.
  const auto steady = [&](double lag_error) {
    motor::Rotor r;
    lag::turn(r, torque, lag::error_per_speed(8, lag_error), 10.0);
    return r.velocity;
  };
  const double peak = steady(0);
  // With no lag error the whole torque drives. The speed levels out where viscous friction takes
  // up what Coulomb friction leaves of it, converted here from radians to counts.
  EXPECT_NEAR(
      peak, (torque - motor::kCoulombFriction) / motor::kViscousFriction * motor::kCountsPerRadian,
      1e-6);
  double last = peak;
  // The errors must stay in rising order: each speed is compared with the previous one through
  // last, which shows a steady fall and not just values below the peak.
  for (double off : {0.5, 1.0, 2.0, 5.0, 20.0}) {
    SCOPED_TRACE(off);
    EXPECT_LT(steady(off), last);
    EXPECT_EQ(steady(-off), steady(off)) << "either side alike";
    last = steady(off);
  }
  // The lag sweep can only pick the right step if its neighbours are visibly slower, here by more
  // than 3 %.
  EXPECT_LT(steady(1) / peak, 0.97) << "one step off shows";
  EXPECT_GT(steady(0.5) / peak, 0.8) << "the mean of 12 and 13 still drives well";
  motor::Rotor back;
  lag::turn(back, -torque, lag::error_per_speed(8, 3), 10.0);
  // Reversing the torque must mirror the motion exactly, with the same loss from the lag error.
  EXPECT_EQ(back.velocity, -steady(3));
}

TEST(EncoderLag, OneLongStepEqualsManyShortOnes) {
  const double k = lag::error_per_speed(8, 4);
  // Both start already moving, so the step size is tested on the way to the final speed, where an
  // approximate integration would drift apart.
  motor::Rotor one{100, 2000}, many{100, 2000};
  lag::turn(one, 0.05, k, 0.2);
  for (int i = 0; i < 200; ++i)
    lag::turn(many, 0.05, k, 0.001);
  // The tolerance is relative, a millionth of the value, and leaves room for the rounding of 200
  // additions.
  EXPECT_NEAR(one.velocity, many.velocity, 1e-6 * std::abs(one.velocity));
  EXPECT_NEAR(one.position, many.position, 1e-6 * std::abs(one.position));
}

// ---- Through SDO --------------------------------------------------------------------

class DrivePhysicsTest : public test::DriveTest {
 protected:
  // Works on a copy of the current truths, so whatever f leaves alone keeps its value, including
  // earlier changes in the same test.
  void change(const std::function<void(VantleDrive::Truths&)>& f) {
    auto truths = drive_->truths();
    f(truths);
    drive_->set_truths(truths);
  }
  /// Voltage mode with `ud` commanded at `theta_e`, settled.
  void pull(std::int64_t theta_e, std::int64_t ud, double settle = 0.5) {
    // The angle goes first, so that the field already points the right way when the voltage
    // command is written.
    write("Theta_e", theta_e);
    write("Motor.ud", ud);
    run(settle);
  }
};

TEST_F(DrivePhysicsTest, TheVoltageCommandDrivesTheDCurrentInVoltageModeOnly) {
  write("Motor.ud", 4000);  // before the mode: not applied
  enable(12);
  run(0.1);
  EXPECT_EQ(read("Motor.id"), 0);
  // 4000 gives 1.5 A, which is 150 per mille of 10 A. 100 gives 0.0375 A, or 3.75, read as 4.
  // 32000 gives 12 A: the reading may go beyond 1000.
  struct Row {
    std::int64_t ud;
    std::int64_t id;  // per mille of i_peak (10 A)
  } rows[] = {{100, 4}, {2000, 75}, {4000, 150}, {-4000, -150}, {32000, 1200}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ud);
    write("Motor.ud", r.ud);
    run(0.05);  // the ramp's pause
    EXPECT_EQ(read("Motor.id"), r.id);
    EXPECT_EQ(read("CurrentFeedback"), 0) << "no q-axis current";
  }
  write("Motor.ud", 4000);
  run(0.05);
  // The current stays at 1.5 A and only the scale changes: with i_peak at 5000 mA it reads as 300
  // per mille.
  write("Calibration.i_peak", 5000);
  EXPECT_EQ(read("Motor.id"), 300) << "in per mille of i_peak";
  // Leaving the mode, or the power stage going off, ends the current; back
  // in the mode, the command left in Motor.ud waits for a new write.
  for (const auto& [name, value] : {std::pair{"SetModeOfOperation", 0}, {"ControlWord", 6}}) {
    SCOPED_TRACE(name);
    write(name, value);
    run(0.05);
    EXPECT_EQ(read("Motor.id"), 0);
    enable(12);
    run(0.05);
    // The object still reads 4000 while no current flows, so its value alone does not tell whether
    // the command is in effect. Writing the same 4000 again is enough to apply it.
    EXPECT_EQ(read("Motor.ud"), 4000);
    EXPECT_EQ(read("Motor.id"), 0);
    write("Motor.ud", 4000);
    run(0.05);
    EXPECT_EQ(read("Motor.id"), 300);
  }
}

TEST_F(DrivePhysicsTest, CurrentSenseReadsTheBiasPlusThePhaseCurrent) {
  const auto truth = drive_->truths().current_sense;
  enable(12);
  run(1.0);
  EXPECT_EQ(read("Alpha.Raw"), 2051);
  EXPECT_EQ(read("Alpha.Filtered"), 16 * 2051);
  EXPECT_EQ(read("Beta.Filtered"), 16 * 2045);
  struct Row {
    std::int64_t theta_e;
    double alpha, beta;  // A
  } rows[] = {{32767, -1.5, 0}, {-16384, 0, -1.5}, {0, 1.5, 0}, {16384, 0, 1.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.theta_e);
    // Longer than the default wait, since the filtered readings are compared exactly with 16 times
    // the raw ones and must have settled.
    pull(r.theta_e, 4000, 1.0);
    const auto alpha = std::llround(truth.alpha.bias + truth.alpha.gain * r.alpha);
    const auto beta = std::llround(truth.beta.bias + truth.beta.gain * r.beta);
    // One count is allowed because 32767 is not quite half a turn, and the small difference can
    // tip the rounding.
    EXPECT_NEAR(read("Alpha.Raw"), alpha, 1);
    EXPECT_NEAR(read("Beta.Raw"), beta, 1);
    EXPECT_EQ(read("Alpha.Filtered"), 16 * read("Alpha.Raw"));
    EXPECT_EQ(read("Beta.Filtered"), 16 * read("Beta.Raw"));
  }
}

TEST_F(DrivePhysicsTest, TheRotorFollowsTheImposedAngleWhenEnoughCurrentFlows) {
  for (const int polarity : {1, -1}) {
    // Only the polarity changes between the passes; the electrical zero stays at 300, which the
    // expected position below relies on.
    change([&](VantleDrive::Truths& t) { t.encoder.polarity = polarity; });
    enable(12);
    // Friction keeps it this far short of the field: 3.1 counts at 1.5 A.
    const double counts_per_radian = 1024 / (2 * kPi);
    const double slack =
        std::asin(motor::kCoulombFriction / (voltage::kTorqueConstant * 1.5)) * counts_per_radian;
    for (const std::int64_t theta_e : {0, 4096, -8192, 16384, 32767}) {
      SCOPED_TRACE(std::to_string(polarity) + " at " + std::to_string(theta_e));
      pull(theta_e, 4000);
      // A quarter turn of the field, 16384, is 256 counts: the rotor should stand at 556 with
      // polarity 1 and at 44 with polarity -1.
      const double expected = 300 + polarity * voltage::angle(theta_e) * counts_per_radian;
      const double raw = static_cast<double>(read("Encoder.RawPosition"));
      // The same place in some electrical cycle of the turn.
      const double off = std::remainder(raw - expected, 1024);
      // The half count covers the rounding of the raw position to a whole number.
      EXPECT_LE(std::abs(off), slack + 0.5);
      EXPECT_EQ(read("VelocityFeedback"), 0) << "settled";
    }
    // Too little current to beat friction: the rotor stays.
    write("Motor.ud", 50);
    // Lets the current fall from 1.5 A to about 0.02 A before the position is noted; until then
    // the old pull could still move the rotor.
    run(0.1);
    const auto before = read("PositionFeedback");
    pull(0, 50);
    EXPECT_EQ(read("PositionFeedback"), before);
    // Leaves voltage mode, so the next polarity is set with no field holding the rotor.
    write("SetModeOfOperation", 0);
  }
}

TEST_F(DrivePhysicsTest, TheEncoderWrapsAtTheResolutionAndCarriesItsNoise) {
  const auto position = read("PositionFeedback");
  const auto raw = read("Encoder.RawPosition");
  // More than one turn on purpose: the position feedback counts on, while the raw reading wraps
  // and moves by 904.
  drive_->turn_shaft(5000);
  EXPECT_EQ(read("PositionFeedback"), position + 5000);
  EXPECT_EQ(read("Encoder.RawPosition"), (raw + 5000) % 4096);
  // Changes only where the raw reading wraps; the shaft and the position feedback stay as they
  // were.
  write("EncoderConfig.Resolution", 2048);
  EXPECT_EQ(read("Encoder.RawPosition"), (raw + 5000) % 2048);
  run(1.0);
  EXPECT_EQ(read("PositionFeedback"), position + 5000) << "at rest in mode 0";

  change([](VantleDrive::Truths& t) { t.encoder.noise = 6; });
  // Both bounds start at the noise-free position, and a noise of 6 may take readings up to 3
  // counts to either side of it.
  std::int64_t lo = position + 5000, hi = lo;
  for (int i = 0; i < 300; ++i) {
    const auto p = read("PositionFeedback");
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  EXPECT_GE(lo, position + 5000 - 3);
  EXPECT_LE(hi, position + 5000 + 3);
  EXPECT_GE(hi - lo, 5);
}

TEST_F(DrivePhysicsTest, TorqueModesSpeedDependsOnTheLagFactorAndTheLoad) {
  const auto truth = drive_->truths().lag;
  enable(4);
  // Waits a full second for the speed to level out and returns its size without the sign, so both
  // directions are compared alike.
  const auto speed_at = [&](std::int64_t torque, double lag) {
    write("TargetTorque", torque);
    node_->write("EncoderConfig.LagFactor", lag);
    run(1.0);
    return std::abs(read("VelocityFeedback"));
  };
  // Positive torque is judged by the forward lag and negative torque by the backward one, as the
  // two may differ.
  for (const auto& [torque, true_lag] : {std::pair{500, truth.forward}, {-500, truth.backward}}) {
    SCOPED_TRACE(torque);
    const auto peak = speed_at(torque, true_lag);
    for (const double off : {1.0, 3.0}) {
      EXPECT_LT(speed_at(torque, true_lag + off), peak) << off;
      EXPECT_LT(speed_at(torque, true_lag - off), peak) << -off;
    }
    // After a step from one lag to the next, the speed has mostly followed
    // one sweep pass later.
    speed_at(torque, true_lag - 3);
    // The reference is the speed after a full second. The same step from -3 to -2 is then repeated
    // and read after only 0.05 s, where it must be within a tenth.
    const auto settled = static_cast<double>(speed_at(torque, true_lag - 2));
    speed_at(torque, true_lag - 3);
    node_->write("EncoderConfig.LagFactor", true_lag - 2);
    run(0.05);
    EXPECT_NEAR(static_cast<double>(std::abs(read("VelocityFeedback"))), settled, 0.1 * settled);
  }
  // A load takes its share of the torque, all of it when it is larger.
  node_->write("EncoderConfig.LagFactor", truth.forward);
  // Taken before any load is set, as the measure for the loaded runs.
  const auto free = speed_at(500, truth.forward);
  change([](VantleDrive::Truths& t) { t.load_friction = 0.02; });
  EXPECT_LT(speed_at(500, truth.forward), 0.7 * static_cast<double>(free));
  // The motor gives 0.05 at this command, less than the load's 0.06, so the shaft stands still.
  change([](VantleDrive::Truths& t) { t.load_friction = 0.06; });
  EXPECT_EQ(speed_at(500, truth.forward), 0);
  EXPECT_EQ(read("CurrentFeedback"), 500) << "the current flows all the same";
}

TEST_F(DrivePhysicsTest, TruthsOutsideWhatAMotorCanBeAreRefused) {
  const std::function<void(VantleDrive::Truths&)> bad[] = {
      [](auto& t) { t.encoder.pole_count = 0; }, [](auto& t) { t.encoder.pole_count = 7; },
      [](auto& t) { t.encoder.polarity = 0; },   [](auto& t) { t.encoder.noise = -1; },
      [](auto& t) { t.load_friction = -0.1; },   [](auto& t) { t.winding_resistance = 0; },
  };
  for (const auto& f : bad) {
    // Begins from the defaults each time, so exactly one value is out of range and it alone must
    // cause the refusal.
    VantleDrive::Truths t;
    f(t);
    EXPECT_THROW(drive_->set_truths(t), std::invalid_argument);
  }
  // A refused set must leave the earlier truths in force; the first two rows tried 0 and 7 here.
  EXPECT_EQ(drive_->truths().encoder.pole_count, 8) << "unchanged";
}

}  // namespace
}  // namespace vantle::sim
