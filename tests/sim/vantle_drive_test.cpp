// The simulated Vantle drive seen from the master: device control, the
// modes' motion, heating and the test knobs, on the virtual clock.
#include "sim/vantle/vantle_drive.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "canopen/errors.hpp"
#include "drive/motion.hpp"
#include "drive/test_modes.hpp"
#include "drive_fixture.hpp"
#include "sim/vantle/motor_model.hpp"
#include "support/sdo_abort.hpp"

namespace vantle::sim {
namespace {

using vantle::test::FrameTap;

// Leaves out bit 4, which follows the bus voltage, and everything above bit 6, so a status word of
// 0x0237 compares as 0x27. Bit 5 has to stay in the mask: it is all that separates kEnabled (0x27)
// from kQuickStop (0x07).
constexpr std::uint16_t kStatePattern = 0x6F;  // bits that tell the states apart
constexpr std::uint16_t kSwitchOnDisabled = 0x40;
constexpr std::uint16_t kReady = 0x21;
constexpr std::uint16_t kSwitchedOn = 0x23;
constexpr std::uint16_t kEnabled = 0x27;
constexpr std::uint16_t kQuickStop = 0x07;
constexpr std::uint16_t kFault = 0x08;
constexpr std::uint16_t kTargetReached = 0x0400;
// Its meaning depends on the mode: set-point acknowledged in mode 1, speed zero in mode 3, homing
// attained in mode 6. A test must know the active mode before it reads anything into this bit.
constexpr std::uint16_t kBit12 = 0x1000;

// Adds status decoding and two common starting points to DriveTest. The tests act through the
// object dictionary as a master would, and turn to drive_ only for the knobs and for state that no
// object shows.
class VantleDriveTest : public test::DriveTest {
 protected:
  std::uint16_t status() { return static_cast<std::uint16_t>(read("StatusWord")); }
  std::uint16_t state_pattern() { return status() & kStatePattern; }

  // Reads a little-endian INTEGER32 starting at byte `at`, which may be 4 at most in an 8-byte
  // frame. The bytes are joined as unsigned and cast once at the end, so negative speeds come out
  // right; AA 00 02 00 gives 131242.
  static std::int32_t le32(const std::array<std::uint8_t, 8>& data, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                                     std::uint32_t(data[at + 2]) << 16 |
                                     std::uint32_t(data[at + 3]) << 24);
  }

  /// An encoder without lag: with the lag factor at its default of 0 the
  /// commutation is exact, and a torque is all there at any speed.
  void without_lag() {
    // Changes a copy and hands it back, so that the other truths keep their values.
    auto truths = drive_->truths();
    truths.lag = {0, 0};
    drive_->set_truths(truths);
  }

  /// Velocity mode at `counts_per_s`, settled.
  void spin(std::int64_t counts_per_s) {
    // ASSERT_EQ below needs a function returning void, and on failure it leaves only this helper,
    // not the calling test.
    enable(3);
    write("TargetVelocity", counts_per_s);
    run(1.0);
    ASSERT_EQ(read("VelocityFeedback"), counts_per_s);
  }
};

TEST_F(VantleDriveTest, ControlWordDrivesTheStateMachine) {
  struct Step {
    std::uint16_t word;
    std::uint16_t pattern;
  };
  // The words are the CiA 402 commands: 6 shutdown, 7 switch on, 15 enable operation, 2 quick
  // stop, 0 disable voltage, 128 fault reset. 15 straight after 6 passes through switched-on to
  // enabled within one write. With no fault present, 128 acts as disable voltage, because its bit
  // 1 is clear.
  struct Row {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"enable sequence", {{128, kSwitchOnDisabled}, {6, kReady}, {15, kEnabled}}},
      {"step by step",
       {{6, kReady}, {7, kSwitchedOn}, {15, kEnabled}, {7, kSwitchedOn}, {6, kReady}}},
      {"switch on needs a shutdown first", {{7, kSwitchOnDisabled}, {15, kSwitchOnDisabled}}},
      {"disable voltage", {{6, kReady}, {15, kEnabled}, {0, kSwitchOnDisabled}}},
      {"fault reset word while enabled", {{6, kReady}, {15, kEnabled}, {128, kSwitchOnDisabled}}},
      {"quick stop before enabling", {{6, kReady}, {2, kSwitchOnDisabled}}},
  };
  for (const auto& row : rows) {
    // Brings the drive back from whichever state the previous row ended in, so that the rows don't
    // depend on their order.
    write("ControlWord", 0);
    ASSERT_EQ(state_pattern(), kSwitchOnDisabled) << row.what;
    for (const auto& s : row.steps) {
      write("ControlWord", s.word);
      const std::uint16_t sw = status();
      EXPECT_EQ(sw & kStatePattern, s.pattern) << row.what << ", after " << s.word;
      // Bits 4 and 9 lie outside kStatePattern, so they are checked apart, on the same reading of
      // the status word.
      EXPECT_EQ(sw & 0x0210, 0x0210) << "voltage enabled and remote";
    }
  }
}

TEST_F(VantleDriveTest, OverheatingFaultsTheDriveUntilAResetEdgeOnceCool) {
  spin(131242);
  // The fault is expected at the very next read, without any time being run.
  drive_->force_temperature(130);
  EXPECT_EQ(state_pattern(), kFault);
  write("ControlWord", 6);  // no way out but the reset
  EXPECT_EQ(state_pattern(), kFault);
  write("ControlWord", 128);  // reset while still hot: the fault returns
  EXPECT_EQ(state_pattern(), kFault);
  // Cooling down alone must not clear the fault; it only makes a later reset possible.
  drive_->force_temperature(std::nullopt);
  EXPECT_EQ(state_pattern(), kFault);
  // Bit 7 is still set from the reset tried while hot, so writing 128 again changes nothing.
  write("ControlWord", 128);  // no edge
  EXPECT_EQ(state_pattern(), kFault);
  run(1.0);
  EXPECT_EQ(read("VelocityFeedback"), 0) << "no torque in a fault";
  // Lowers bit 7 first, so that the next 128 is a rising edge.
  write("ControlWord", 0);
  write("ControlWord", 128);
  EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
  write("ControlWord", 6);
  write("ControlWord", 15);
  EXPECT_EQ(state_pattern(), kEnabled);
}

TEST_F(VantleDriveTest, OnlyTheKnownModesAreTaken) {
  for (int mode : {0, 1, 3, 4, 6, 12}) {
    write("SetModeOfOperation", mode);
    EXPECT_EQ(read("SetModeOfOperation"), mode);
  }
  // Leaves a known mode behind, against which each refused write can be seen to change nothing.
  write("SetModeOfOperation", 3);
  for (int mode : {2, 5, 7, 10, 11, -1, -128, 127}) {
    // 0x06090030 is the CANopen abort code for a value outside the parameter's range.
    EXPECT_THAT([&] { write("SetModeOfOperation", mode); }, vantle::test::aborts_with(0x06090030u))
        << "mode " << mode;
    EXPECT_EQ(read("SetModeOfOperation"), 3) << mode;
  }
  // The object could hold 3 while the model ran something else, so the device's own state is
  // checked too.
  EXPECT_EQ(drive_->state().mode, 3);
}

TEST_F(VantleDriveTest, NoMotionUnlessOperationIsEnabled) {
  write("SetModeOfOperation", 3);
  // The target is written once, before the power stage is on. The drive must ignore it in each
  // lesser state and then follow it on reaching enabled, without a second write.
  write("TargetVelocity", 100000);
  for (int word : {0, 6, 7}) {
    write("ControlWord", word);
    run(0.5);
    EXPECT_EQ(read("VelocityFeedback"), 0) << word;
    EXPECT_EQ(read("PositionFeedback"), 0) << word;
  }
  write("ControlWord", 15);
  run(0.5);
  EXPECT_EQ(read("VelocityFeedback"), 100000);
}

TEST_F(VantleDriveTest, TorqueAcceleratesTheRotorUntilFrictionBalancesIt) {
  without_lag();
  struct Case {
    std::int64_t per_mille;
    std::int64_t rated_mnm;
  } cases[] = {{100, 100}, {-100, 100}, {100, 200}, {250, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.per_mille) + " per mille of " + std::to_string(c.rated_mnm));
    write("RatedTorque", c.rated_mnm);
    enable(4);
    write("TargetTorque", c.per_mille);
    // Per mille of a rating in mN·m, turned into N·m: 100 per mille of 100 gives 0.01, and 250 of
    // 100 gives 0.025.
    const double torque = c.per_mille / 1000.0 * c.rated_mnm / 1000.0;
    // At steady speed the torque left after Coulomb friction equals the viscous drag. copysign
    // makes the friction oppose the motion, so the negative case mirrors the positive one.
    const double steady = (torque - std::copysign(motor::kCoulombFriction, torque)) /
                          motor::kViscousFriction * motor::kCountsPerRadian;
    run(0.05);
    // Between 10 % and 90 % of the final speed after 50 ms: the rotor has to accelerate, neither
    // jump to its speed nor stand still.
    const double early = static_cast<double>(read("VelocityFeedback"));
    EXPECT_GT(early / steady, 0.1);
    EXPECT_LT(early / steady, 0.9);
    run(0.6);  // well under a second to settle
    EXPECT_NEAR(static_cast<double>(read("VelocityFeedback")), steady, 0.01 * std::abs(steady));
    // The feedback is per mille of the motor's own rated torque, not of the RatedTorque object
    // written above. Doubling that object therefore doubles this reading for the same
    // TargetTorque.
    EXPECT_EQ(read("CurrentFeedback"), std::llround(torque / motor::kMotorRatedTorque * 1000));
    EXPECT_NE(status() & kTargetReached, 0);
    // Each case starts from rest, because the early-speed check assumes a start from zero.
    write("TargetTorque", 0);
    run(1.0);
    EXPECT_EQ(read("VelocityFeedback"), 0) << "friction stops it";
  }
  // 100 per mille of 100 mN·m: about 100 RPM at the output.
  const double steady_rpm = (0.01 - motor::kCoulombFriction) / motor::kViscousFriction *
                            motor::kCountsPerRadian / drive::kCountsPerMotorTurn * 60 /
                            drive::kGearRatio;
  // Checks the model's constants against each other; the drive takes no part in it.
  EXPECT_NEAR(steady_rpm, 100, 20);
}

TEST_F(VantleDriveTest, VelocitySettlesExactlyOnTheTarget) {
  enable(3);
  EXPECT_NE(status() & kBit12, 0) << "speed zero";
  // The order matters, as each target starts from the one before: a start from rest, a reversal, a
  // crawl, and a step of only 7 counts/s to rest.
  for (const std::int64_t target : {131242, -50000, 7, 0}) {
    SCOPED_TRACE(target);
    const std::int64_t from = read("VelocityFeedback");
    write("TargetVelocity", target);
    run(0.01);
    // The ramp: bounded acceleration, not there yet unless close.
    const auto v = read("VelocityFeedback");
    // 20000 counts/s within 10 ms is the most the ramp may change. From -50000 to 7 is a step of
    // 50007 and is checked; from 7 to 0 the drive may already be there, so it is skipped.
    if (std::abs(target - from) > 20000) {
      EXPECT_NE(v, target);
      EXPECT_LE(std::abs(v - from), 20000);
      EXPECT_EQ(status() & kTargetReached, 0);
    }
    run(1.0);
    EXPECT_EQ(read("VelocityFeedback"), target);
    const auto sw = status();
    EXPECT_NE(sw & kTargetReached, 0);
    // Speed zero means exactly that: at 7 counts/s the bit must be clear.
    EXPECT_EQ((sw & kBit12) != 0, target == 0) << "speed zero";
  }
  // The window's 100 RPM, a real number rounded to the nearest count.
  node_->write("TargetVelocity", drive::speed_counts_per_second(100));
  run(1.0);
  EXPECT_EQ(read("VelocityFeedback"), 131242);
}

TEST_F(VantleDriveTest, PositionTakesTheSetPointOnBit4AndArrivesAtProfileVelocity) {
  enable(1);
  write("ControlWord", drive::kPositionControl);
  write("ProfileVelocity", drive::kPositionTestVelocity);
  run(0.1);
  ASSERT_EQ(read("PositionFeedback"), 0);
  write("TargetPosition", 19686);
  run(0.1);
  EXPECT_EQ(read("PositionFeedback"), 0) << "nothing moves before bit 4 rises";
  EXPECT_EQ(status() & kBit12, 0);

  // The rising edge of bit 4 hands over the target; writing TargetPosition only stores it.
  write("ControlWord", drive::kPositionControl | drive::kControlBit4);
  EXPECT_NE(status() & kBit12, 0) << "set-point acknowledged";
  write("ControlWord", drive::kPositionControl);
  EXPECT_EQ(status() & kBit12, 0) << "acknowledge taken back with bit 4";
  EXPECT_EQ(status() & kTargetReached, 0);

  // Sampled along the way, to show that the move reaches its profile velocity and never reads
  // above it.
  std::int64_t top = 0;
  const double t = time_until(
      [&] {
        top = std::max(top, read("VelocityFeedback"));
        return read("PositionFeedback") == 19686;
      },
      0.002, 2.0);
  // 19686 counts at 130000 counts/s, plus a ramp up and a ramp down.
  const double expected = 19686.0 / drive::kPositionTestVelocity +
                          drive::kPositionTestVelocity / motor::kProfileAcceleration;
  // Each ramp lasts v/a but covers only half the distance that full speed would, so the two
  // together add one v/a to distance over speed. The tolerance leaves room for the 2 ms sampling.
  EXPECT_NEAR(t, expected, 0.01);
  EXPECT_EQ(top, drive::kPositionTestVelocity);
  EXPECT_EQ(read("VelocityFeedback"), 0);
  EXPECT_NE(status() & kTargetReached, 0);
  run(1.0);
  EXPECT_EQ(read("PositionFeedback"), 19686) << "holds there";

  // Relative (bit 6) from there, at a lower speed.
  write("ProfileVelocity", 20000);
  write("TargetPosition", -10000);
  // 0x40 makes the target an offset from the present position: 19686 - 10000 ends at 9686.
  write("ControlWord", drive::kPositionControl | 0x40 | drive::kControlBit4);
  write("ControlWord", drive::kPositionControl);
  // At 20000 counts/s the 10000 counts take about half a second, so at 0.3 s the drive is still
  // cruising.
  run(0.3);
  EXPECT_EQ(read("VelocityFeedback"), -20000);
  run(1.0);
  EXPECT_EQ(read("PositionFeedback"), 9686);
}

TEST_F(VantleDriveTest, ChangeSetImmediatelyDecidesWhenTheNextSetPointStarts) {
  // 15 has bit 5 clear and 47 has it set. The furthest position reached tells the two apart: near
  // 50000 if the first move was finished, well short of it if it was cut off.
  struct Case {
    std::uint16_t control;  // bit 5 or not
    double min_peak, max_peak;
  } cases[] = {
      {15, 49900, 50000},  // the first move ends, then the second starts
      {47, 0, 20000},      // the second replaces the first at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // Takes the drive out of position mode between the cases, so that each one enters it anew.
    write("SetModeOfOperation", 0);
    enable(1);
    write("ProfileVelocity", 100000);
    write("ControlWord", c.control);
    write("TargetPosition", 50000);
    write("ControlWord", c.control | drive::kControlBit4);
    write("ControlWord", c.control);
    // At 100000 counts/s the drive has gone at most 10000 of its 50000 counts, so the second
    // set-point arrives in mid-move.
    run(0.1);
    write("TargetPosition", 0);
    write("ControlWord", c.control | drive::kControlBit4);
    // The second set-point is acknowledged at once in both cases, even when it has to wait for the
    // first move to end.
    EXPECT_NE(status() & kBit12, 0);
    write("ControlWord", c.control);
    double peak = 0;
    EXPECT_GT(time_until(
                  [&] {
                    const auto x = static_cast<double>(read("PositionFeedback"));
                    peak = std::max(peak, x);
                    // Passing through zero is not enough; the drive must also have come to rest
                    // there.
                    return x == 0 && read("VelocityFeedback") == 0;
                  },
                  0.002, 3.0),
              0);
    EXPECT_GE(peak, c.min_peak);
    EXPECT_LE(peak, c.max_peak);
  }
}

TEST_F(VantleDriveTest, HomingAttainsAfterAShortRunAndAppliesTheOffset) {
  enable(6);
  write("HomingOffset", 500);
  // 31 is 15 with bit 4 set, which starts the homing. The offset is written first, so that it is
  // in place when the run ends.
  write("ControlWord", 31);
  EXPECT_EQ(status() & (kBit12 | kTargetReached), 0) << "homing in progress";
  run(0.2);
  EXPECT_GT(read("VelocityFeedback"), 0) << "the run towards the home mark";
  // Timed from here, after 0.2 s of homing, so the whole run takes between 0.4 s and 0.7 s.
  const double t = time_until([&] { return (status() & kBit12) != 0; }, 0.01, 2.0);
  EXPECT_GT(t, 0.2);
  EXPECT_LT(t, 0.5);
  // The position at the home mark becomes the offset itself, however far the rotor ran to get
  // there.
  EXPECT_EQ(read("PositionFeedback"), 500);
  EXPECT_EQ(read("VelocityFeedback"), 0);
  EXPECT_NE(status() & kTargetReached, 0);

  write("ControlWord", 15);  // bit 4 back: attained stays
  run(1.0);
  EXPECT_NE(status() & kBit12, 0);
  EXPECT_EQ(read("PositionFeedback"), 500);
  write("ControlWord", 31);  // a new start clears it
  EXPECT_EQ(status() & kBit12, 0);
  EXPECT_GT(time_until([&] { return (status() & kBit12) != 0; }, 0.01, 2.0), 0);
  // Bit 4 goes low before the mode changes, so that coming back to mode 6 brings no new start with
  // it.
  write("ControlWord", 15);
  write("SetModeOfOperation", 4);  // and so does a mode change
  write("SetModeOfOperation", 6);
  EXPECT_EQ(status() & kBit12, 0);
}

TEST_F(VantleDriveTest, WithoutTorqueTheRotorCoastsToAStop) {
  struct Case {
    const char* what;
    const char* name;
    std::int64_t value;
    std::uint16_t pattern;
  } cases[] = {
      {"no mode", "SetModeOfOperation", 0, kEnabled},
      {"voltage mode", "SetModeOfOperation", 12, kEnabled},
      {"shutdown", "ControlWord", 6, kReady},
      {"disable voltage", "ControlWord", 0, kSwitchOnDisabled},
  };
  // spin() enables the drive again in mode 3 each time, undoing the mode or control word of the
  // previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spin(131242);
    write(c.name, c.value);
    run(0.1);
    // Friction alone: slower than the profile's deceleration would brake.
    const auto v = read("VelocityFeedback");
    EXPECT_GT(v, 131242 - motor::kProfileAcceleration * 0.1);
    EXPECT_LT(v, 131242);
    EXPECT_GT(time_until([&] { return read("VelocityFeedback") == 0; }, 0.01, 1.0), 0);
    EXPECT_EQ(state_pattern(), c.pattern);
    // Once friction has stopped the rotor it must stay put, without drifting.
    const auto stopped = read("PositionFeedback");
    run(1.0);
    EXPECT_EQ(read("PositionFeedback"), stopped);
  }
}

TEST_F(VantleDriveTest, QuickStopBrakesThenDisables) {
  spin(131242);
  // 11 is 15 with bit 2 cleared, the quick stop command.
  write("ControlWord", 11);
  EXPECT_EQ(state_pattern(), kQuickStop);
  run(0.02);
  EXPECT_EQ(state_pattern(), kQuickStop);
  // The quick stop has to brake harder than the profile's own deceleration.
  EXPECT_LT(read("VelocityFeedback"), 131242 - motor::kProfileAcceleration * 0.02);
  run(0.1);
  EXPECT_EQ(read("VelocityFeedback"), 0);
  // No control word was written in between: the drive leaves quick stop by itself once it stands
  // still.
  EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
}

TEST_F(VantleDriveTest, TemperaturesRiseUnderLoadAndFallBack) {
  EXPECT_EQ(read("Amplifier.Temperature"), 25);
  EXPECT_EQ(read("Motor.Therm"), 25);
  EXPECT_EQ(read("Amplifier.BusVoltage"), 480);
  enable(4);
  write("TargetTorque", 1000);
  std::int64_t amplifier = 25, motor_c = 25;
  // Whole degrees are read, so every 10 s step must raise both readings by at least one, still so
  // at the end of the minute.
  for (int i = 0; i < 6; ++i) {
    run(10);
    const auto a = read("Amplifier.Temperature"), m = read("Motor.Therm");
    EXPECT_GT(a, amplifier) << i;
    EXPECT_GT(m, motor_c) << i;
    amplifier = a;
    motor_c = m;
  }
  EXPECT_GT(amplifier, 55);
  EXPECT_LT(amplifier, 70);
  EXPECT_GT(motor_c, 50);
  EXPECT_LT(read("Amplifier.BusVoltage"), 480);
  write("TargetTorque", 0);
  // Long enough for the amplifier to read ambient again; the motor may still be a degree above it.
  run(300);
  EXPECT_EQ(read("Amplifier.Temperature"), 25);
  EXPECT_LE(read("Motor.Therm"), 26);
  EXPECT_EQ(read("Amplifier.BusVoltage"), 480);
}

TEST_F(VantleDriveTest, AnHourUnobservedIsCaughtUpExactly) {
  without_lag();
  enable(4);
  write("TargetTorque", 1000);
  // The closed form starts from this speed and position, so the state is taken after the torque is
  // set and before the long run.
  const auto before = drive_->state();
  const auto from = clock_->now();
  run(3600);
  const auto after = drive_->state();
  // Uses the time the clock really moved, not the nominal 3600 s.
  const double t = std::chrono::duration<double>(clock_->now() - from).count();
  // The closed form of a rotor under constant torque against friction.
  const double rate = motor::kViscousFriction / motor::kInertia;
  const double steady = (motor::kMotorRatedTorque - motor::kCoulombFriction) /
                        motor::kViscousFriction * motor::kCountsPerRadian;
  // The integral of a speed that nears its steady value exponentially: full-speed travel plus the
  // share of the starting difference that dies away.
  const double travelled =
      steady * t + (before.velocity - steady) * (1 - std::exp(-rate * t)) / rate;
  EXPECT_NEAR(after.velocity, steady, 1e-6 * steady);
  EXPECT_NEAR(after.amplifier_temperature, motor::kAmbient + motor::kAmplifierRise, 1e-6);
  // The position counter wraps as an INTEGER32 does.
  const double span = 4294967296.0;
  // Shifting by half a span before and after fmod maps the sum into the INTEGER32 range:
  // 2147483649 becomes -2147483647. fmod keeps the sign of its argument, so this relies on the
  // travel being positive.
  const double expected = std::fmod(before.position + travelled + span / 2, span) - span / 2;
  EXPECT_NEAR(after.position, expected, 1.0);
  // The tolerance is 10 ms of travel at the steady speed, since this position comes over the bus
  // after state() was taken.
  EXPECT_NEAR(static_cast<double>(read("PositionFeedback")), expected, 0.01 * steady);
}

TEST_F(VantleDriveTest, MonitorPdosCarryTheModelsValuesOnSync) {
  // The present settings are read first, then all four PDOs are emptied, so that only the mappings
  // added here are left.
  node_->tpdo().read();
  for (int n = 1; n <= 4; ++n)
    node_->tpdo()[n].clear();
  auto& t3 = node_->tpdo()[3];
  t3.add_variable("Amplifier.BusVoltage");
  t3.add_variable("Amplifier.Temperature");
  t3.add_variable("Motor.Therm");
  // Sent on every tenth SYNC: 20 SYNCs in 0.2 s give two frames.
  t3.trans_type = 10;
  t3.enabled = true;
  auto& t4 = node_->tpdo()[4];
  t4.add_variable("PositionFeedback");
  t4.add_variable("VelocityFeedback");
  // Type 0 is still tied to SYNC, but sends only when there is something new. That is why a
  // turning rotor gives a frame per SYNC and one at rest goes quiet.
  t4.trans_type = 0;
  t4.enabled = true;
  node_->tpdo().save();
  spin(131242);
  drive_->force_temperature(61);

  FrameTap tap(channel_);
  network_->sync().start(0.01);
  run(0.2);
  network_->sync().stop();
  settle();
  // 0x480 plus node ID 3; likewise 0x383 for the third PDO.
  const auto positions = tap.with_id(0x483);
  ASSERT_EQ(positions.size(), 20u) << "one per SYNC while turning";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto& data = positions[i].frame.data;
    // The position fills the first four bytes, so the speed starts at byte 4.
    EXPECT_EQ(le32(data, 4), 131242);
    if (i > 0) {
      // About 131242 counts/s × 10 ms from one SYNC to the next.
      EXPECT_NEAR(le32(data, 0) - le32(positions[i - 1].frame.data, 0), 1312, 2) << i;
    }
  }
  const auto readings = tap.with_id(0x383);
  ASSERT_EQ(readings.size(), 2u);
  // The bus sags a little under the spin's load.
  const auto volts = std::llround(motor::bus_voltage(motor::torque_for(0, 131242)));
  EXPECT_EQ(volts, 479);
  // Three 16-bit values in mapping order, low byte first: 479 V is 0x01DF, then the forced 61 °C
  // and the motor's 25 °C.
  EXPECT_EQ(readings.back().frame, can::Frame(0x383, {0xDF, 0x01, 61, 0, 25, 0}));

  // At rest the position frame stops after the one that tells of the stop.
  write("TargetVelocity", 0);
  run(0.5);
  // Drops the frames of the first run, so that the count below is of the second alone.
  tap.clear();
  network_->sync().start(0.01);
  run(0.2);
  network_->sync().stop();
  settle();
  const auto at_rest = tap.with_id(0x483);
  // The first SYNC reports the speed fallen to zero; nothing changes after it, so the other SYNCs
  // bring no frame.
  ASSERT_EQ(at_rest.size(), 1u);
  EXPECT_EQ(le32(at_rest[0].frame.data, 4), 0);
}

TEST_F(VantleDriveTest, ForcedReadingsReplaceTheModelsUntilReleased) {
  drive_->force_temperature(95);
  drive_->force_bus_voltage(549);
  EXPECT_EQ(read("Amplifier.Temperature"), 95);
  EXPECT_EQ(read("Amplifier.BusVoltage"), 549);
  // The forced value shows inside the device as well, not only in what the master reads.
  EXPECT_EQ(canopen::to_int64(sim_->value("Amplifier.Temperature")), 95);
  // Running the model for a while must not write its own temperature over the forced one.
  run(10);
  EXPECT_EQ(read("Amplifier.Temperature"), 95);
  EXPECT_EQ(read("Motor.Therm"), 25) << "only the amplifier's reading is forced";
  drive_->force_bus_voltage(100);
  EXPECT_EQ(status() & 0x10, 0) << "no voltage on the power stage";
  drive_->force_temperature(std::nullopt);
  drive_->force_bus_voltage(std::nullopt);
  EXPECT_EQ(read("Amplifier.Temperature"), 25);
  EXPECT_EQ(read("Amplifier.BusVoltage"), 480);
  EXPECT_NE(status() & 0x10, 0);
}

TEST_F(VantleDriveTest, AStalledBit12NeitherAcknowledgesNorAttains) {
  enable(1);
  write("ProfileVelocity", 100000);
  write("ControlWord", 47);
  write("TargetPosition", 10000);
  drive_->stall_bit12(true);
  // 63 is 47 plus bit 4, a proper rising edge, given while the bit is stalled.
  write("ControlWord", 63);
  run(0.5);
  EXPECT_EQ(status() & kBit12, 0);
  EXPECT_EQ(read("PositionFeedback"), 0) << "the set-point was not taken";
  drive_->stall_bit12(false);
  // Lowers bit 4 so that the next write is a fresh edge; the one given during the stall was not
  // taken.
  write("ControlWord", 47);
  write("ControlWord", 63);
  EXPECT_NE(status() & kBit12, 0);
  // Stalled while acknowledged: the bit stays set after bit 4 falls.
  drive_->stall_bit12(true);
  write("ControlWord", 47);
  EXPECT_NE(status() & kBit12, 0);
  // Letting go is enough: the acknowledge falls without another control word.
  drive_->stall_bit12(false);
  EXPECT_EQ(status() & kBit12, 0);

  // Homing: no attained while stalled; released, it attains.
  write("SetModeOfOperation", 6);
  write("ControlWord", 15);
  write("ControlWord", 31);
  drive_->stall_bit12(true);
  // Far longer than a homing run needs, so only the stall can be holding the bit back.
  run(2.0);
  EXPECT_EQ(status() & kBit12, 0);
  EXPECT_FALSE(drive_->state().homing_attained);
  // The attained state follows at once, with no further time run.
  drive_->stall_bit12(false);
  EXPECT_NE(status() & kBit12, 0);
  EXPECT_TRUE(drive_->state().homing_attained);
}

TEST_F(VantleDriveTest, ASilencedNodeSaysNothingAndKeepsRunning) {
  write("HeartbeatPeriod", 100);
  spin(50000);
  FrameTap tap(channel_);
  drive_->silence(true);
  // The request itself still goes out, which is why 0x603 is allowed among the frames below, next
  // to the SYNC's 0x80.
  EXPECT_THROW(read("StatusWord"), canopen::SdoNoResponseError);
  network_->sync().start(0.01);
  run(1.0);
  network_->sync().stop();
  settle();
  for (const auto& seen : tap.seen()) {
    EXPECT_TRUE(seen.frame.id == 0x80 || seen.frame.id == 0x603)
        << "node 3 sent " << std::hex << seen.frame.id;
  }
  drive_->silence(false);
  tap.clear();
  EXPECT_EQ(state_pattern(), kEnabled) << "no reboot";
  EXPECT_EQ(read("VelocityFeedback"), 50000);
  // With a period of 100 ms, a quarter of a second holds two heartbeats.
  run(0.25);
  const auto beats = tap.with_id(0x703);
  ASSERT_EQ(beats.size(), 2u);
  for (const auto& b : beats)
    EXPECT_EQ(b.frame.data[0], 0x05) << "a heartbeat, not a boot-up";
}

TEST_F(VantleDriveTest, AResetNodeRestartsTheDeviceControl) {
  spin(50000);
  // The NMT command for resetting a node, followed by the node ID, sent with identifier 0.
  const std::array<std::uint8_t, 2> reset{0x81, 3};
  network_->send_message(0, reset);
  settle();
  EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
  // The restart takes the control word back to 0, so the drive cannot enable itself again from the
  // old one.
  EXPECT_EQ(read("ControlWord"), 0);
  run(1.0);
  EXPECT_EQ(read("VelocityFeedback"), 0) << "no torque after the restart";
}

TEST_F(VantleDriveTest, APositionSetInsideTheDeviceIsWhereTheEncoderStands) {
  sim_->set_value("PositionFeedback", std::int64_t{9843});
  run(0.1);
  EXPECT_EQ(read("PositionFeedback"), 9843);
  enable(3);
  write("TargetVelocity", 10000);
  run(1.0);
  // Starting from rest costs half the ramp's duration, here 5 ms: 9843 + 9950 = 19793, give or
  // take 50.
  EXPECT_NEAR(static_cast<double>(read("PositionFeedback")), 9843 + 10000 * (1.0 - 0.005), 50);
}

}  // namespace
}  // namespace vantle::sim
