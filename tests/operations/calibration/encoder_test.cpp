// The encoder procedures against an in-memory node.
#include <gtest/gtest.h>

#include <algorithm>

#include "operations/calibration/fake_host.hpp"
#include "operations/calibration/procedures.hpp"

namespace vantle::calibration {
namespace {

using operations::Ending;
using operations::Outcome;
using testing::FakeHost;
using Strings = std::vector<std::string>;
using Values = std::vector<canopen::Value>;

// Wraps plain integers as object values, keeping their order, since a script hands them out one
// read at a time.
Values whole_values(std::initializer_list<std::int64_t> xs) {
  Values out;
  for (const auto x : xs)
    out.emplace_back(x);
  return out;
}

// ---- test_encoder ------------------------------------------------------------

std::string spread_warning(std::int64_t spread) {
  // Builds the complete recorded event, prefix included, so it can stand in a list of expected
  // actions.
  return "warn Encoder Readings Unstable! \n\nEncoder variation: " + std::to_string(spread) +
         " counts\nMax Acceptable Variation: 8 counts\n\nDebugging steps:\n- Ensure magnet to "
         "encoder spacing is 1.5mm +/- 0.5mm\n- Verify magnet concentric to the shaft and "
         "rotates properly\n\nWould you like to continue calibration?";
}

TEST(TestEncoder, SpreadOf8PassesInOrder) {
  FakeHost host;
  // Scripted readings are used up first, and later reads return the value set here. Sampling goes
  // on for a second, so this value must lie within 100 to 108 or it would widen the spread.
  host.set("PositionFeedback", 100);
  host.script("PositionFeedback", whole_values({100, 104, 108, 102}));
  EXPECT_EQ(test_encoder(host), Outcome::done());
  // The motor is put in mode 0 and given a second before sampling starts. A spread equal to the
  // limit of 8 still passes.
  EXPECT_EQ(host.actions(),
            (Strings{"log Testing magnetic encoder...", "busy Testing magnetic encoder...",
                     "log Setting Mode = IDLE", "write SetModeOfOperation=0", "sleep 1.0",
                     "log Max Pos: 108 Min Pos: 100 Diff: 8", "status Ready"}));
}

TEST(TestEncoder, SpreadOf9WarnsAndTheAnswerDecides) {
  struct Case {
    Answer answer;
    Ending result;
    bool ready;
  } cases[] = {{Answer::yes, Ending::done, false},
               {Answer::no, Ending::declined, false},
               {Answer::other, Ending::done, true}};
  for (const auto& c : cases) {
    FakeHost host;
    host.set("PositionFeedback", -5);
    // Readings on both sides of zero: 4 - (-5) = 9, one count over the limit.
    host.script("PositionFeedback", whole_values({-5, 4}));
    host.answers = {c.answer};
    EXPECT_EQ(test_encoder(host).ending, c.result);
    // The "unstable" line is logged after the question whatever the answer. Only Answer::other
    // goes on from there to the Ready status.
    Strings tail{"log Max Pos: 4 Min Pos: -5 Diff: 9", spread_warning(9),
                 "log Encoder readings unstable..."};
    if (c.ready)
      tail.push_back("status Ready");
    const Strings actions = host.actions();
    EXPECT_EQ(Strings(actions.end() - static_cast<long>(tail.size()), actions.end()), tail);
    EXPECT_EQ(host.writes_to("SetModeOfOperation"), Strings{"0"});
  }
}

TEST(TestEncoder, TakesItsFirstSampleEvenWhenTheClockHasAlreadyPassedTheEnd) {
  // The clock jumps two seconds between noting the end and the first look at
  // it, as after a suspended machine or a busy GUI thread.
  FakeHost host;
  host.set("PositionFeedback", 1234);
  // The first look at the clock is not delayed and the second comes two seconds late, so the
  // sampling time is over before the first sample is taken.
  host.clock_jumps = {0.0, 2.0};
  EXPECT_EQ(test_encoder(host), Outcome::done());
  // One sample must still be read, so that the highest and lowest positions are real readings;
  // here both are 1234.
  EXPECT_EQ(host.count("read PositionFeedback"), 1u);
  EXPECT_EQ(host.count("log Max Pos: 1234 Min Pos: 1234 Diff: 0"), 1u);
  EXPECT_EQ(host.actions().back(), "status Ready");
}

// read_time is what each read adds to the fake clock. At 0.3 s the reads start at 0, 0.3, 0.6 and
// 0.9, so four are made; at 0.25 s the fourth ends exactly at 1.0 and no fifth follows. A read
// longer than the whole period still counts once.
TEST(TestEncoder, SamplesForOneSecondOfTheClockAndAlwaysOnce) {
  struct Case {
    double read_time;
    std::size_t samples;
  } cases[] = {{0.002, 500}, {0.3, 4}, {0.25, 4}, {2.0, 1}};
  for (const auto& c : cases) {
    FakeHost host;
    host.read_time = c.read_time;
    test_encoder(host);
    EXPECT_EQ(host.count("read PositionFeedback"), c.samples) << c.read_time;
  }
}

// ---- calibrate_enczero -------------------------------------------------------

/// A node whose current follows the voltage command (i_peak 10000 mA,
/// Motor.id = ud / 10 per mille, so 15 steps to 1500 mA), with scripted raw
/// and shaft positions.
class EncoderZero : public ::testing::Test {
 protected:
  EncoderZero() {
    host.set("Calibration.i_cal", 1500);
    host.set("Calibration.i_peak", 10000);
    // One per mille of 10000 mA is 10 mA, so the current in mA equals ud and the ramp meets the
    // 1500 mA target exactly at ud = 1500.
    host.formula("Motor.id",
                 [](const FakeHost& h) { return canopen::Value(h.whole("Motor.ud") / 10); });
    positions(0, 24, 1000, 976);
  }
  // The three raw readings in the order the procedure takes them: before the first approach, after
  // the one from the negative side, and after the one from the positive side.
  void raw(std::int64_t start, std::int64_t first, std::int64_t second) {
    host.script("Encoder.RawPosition", whole_values({start, first, second}));
  }
  // The shaft position at the start and end of each approach; the difference within each pair is
  // the jump the procedure judges. Scripts are used up by a run, so tests that run the procedure
  // repeatedly load them again.
  void positions(std::int64_t first_start, std::int64_t first_end, std::int64_t second_start,
                 std::int64_t second_end) {
    host.script("PositionFeedback",
                whole_values({first_start, first_end, second_start, second_end}));
  }
  FakeHost host;
};

// The jumps are whole degrees, as the message shows them. The torque comes in as text because its
// decimal is always printed, as in 40.0.
std::string zero_warning(int first, int second, const char* torque) {
  return "warn Encoder Zero Failed! \n\nFirst Jump: " + std::to_string(first) +
         "°\nSecond Jump: " + std::to_string(second) +
         "°\nExpected Jump: >= 17°\n\nDebugging steps:\n- Ensure proper configuration file has "
         "been loaded\n- Verify output friction is less than cal torque for the motor (" +
         torque + "mNm)\n\nWould you like to continue calibration?";
}

TEST_F(EncoderZero, NormalRunInOrder) {
  raw(90, 100, 110);
  EXPECT_EQ(calibrate_enczero(host), Outcome::done());
  Strings want{"log Event handler 'calibrate_enczero'",
               "idle-first",
               "suspend",
               "busy Calibrating encoder...",
               "log Going OpEnabled",
               "write ControlWord=128",
               "write ControlWord=6",
               "write ControlWord=15",
               "log Setting Mode = VOLTAGE",
               "write SetModeOfOperation=12",
               "write Theta_e=-4096"};
  // Each step logs the state before its write, so id and ud match in every line. The last step
  // raises ud from 1400 to 1500.
  for (int ud = 0; ud < 1500; ud += 100) {
    want.push_back("log id = " + std::to_string(ud) + ".0, ud = " + std::to_string(ud));
    want.push_back("write Motor.ud=" + std::to_string(ud + 100));
    want.push_back("sleep 0.05");
  }
  // One approach towards angle 0 from the given side: 32 writes from 4096 down to 128 in steps of
  // 128, each followed by a short pause, then a longer rest before the position is read.
  auto approach = [&want](int sign) {
    for (int a = 4096; a >= 128; a -= 128) {
      want.push_back("write Theta_e=" + std::to_string(sign * a));
      want.push_back("sleep 0.05");
    }
    want.push_back("sleep 0.25");
  };
  approach(-1);
  want.push_back("log After approaching theta_e = 0 from -22.5, Encoder raw = 100");
  // The second approach starts from the other side, after a full second for the rotor to follow
  // the swing from -128 to 4096. Coming from both sides lets the mean of the two readings cancel
  // an offset such as friction.
  want.push_back("write Theta_e=4096");
  want.push_back("sleep 1.0");
  approach(+1);
  // The polarity is written and saved before the zero, each with its own Save.Single. The zero is
  // the mean of the two raw readings, (100 + 110) / 2 = 105.
  for (const char* s :
       {"log After approaching theta_e = 0 from +22.5, Encoder raw = 110",
        "write Calibration.e_polarity=1.0", "write Save.Single=3150082",
        "log Electrical polarity = 1", "log Previous electrical zero = 0",
        "write Calibration.e_zero=105", "write Save.Single=3150081",
        "log New electrical zero = 105", "write SetModeOfOperation=0", "status Ready", "resume"})
    want.push_back(s);
  EXPECT_EQ(host.actions(), want);

  // The raw and shaft positions are read where the approaches need them.
  Strings positions;
  // Keeps only the position reads and the two objects used for the result, leaving out the current
  // reads of the ramp.
  for (const auto& r : host.only("read ")) {
    if (r == "Encoder.RawPosition" || r == "PositionFeedback" || r == "EncoderConfig.Resolution" ||
        r == "Calibration.poles")
      positions.push_back(r);
  }
  EXPECT_EQ(positions,
            (Strings{"Encoder.RawPosition", "PositionFeedback", "Encoder.RawPosition",
                     "PositionFeedback", "PositionFeedback", "Encoder.RawPosition",
                     "PositionFeedback", "EncoderConfig.Resolution", "Calibration.poles"}));
  // The last angles are -128 and +128; 0 is never written.
  const Strings theta = host.writes_to("Theta_e");
  // One write before the ramp, 32 for the first approach, one to change sides and 32 for the
  // second. Index 32 is therefore the last angle of the first approach.
  EXPECT_EQ(theta.size(), 1u + 32u + 1u + 32u);
  EXPECT_EQ(theta[32], "-128");
  EXPECT_EQ(theta.back(), "128");
  EXPECT_EQ(std::count(theta.begin(), theta.end(), "0"), 0);
}

// The zero is the mean of the two readings reduced to one electrical cycle of 1024 counts: 1064
// gives 40 and 1512 gives 488. The polarity follows d = first - start: its sign is taken as it
// stands below half a cycle (512), and turned round from there on, since such a difference is read
// as a wrap.
TEST_F(EncoderZero, ZeroAndPolarityFromTheRawReadings) {
  struct Case {
    std::int64_t start, first, second;
    std::int64_t zero;
    int polarity;
  } cases[] = {
      {90, 100, 110, 105, 1},
      {4000, 10, 4090, 2, 1},  // wrapped: 4090 raised to 8186
      {1000, 1064, 1064, 40, 1},
      {1064, 1000, 1000, 1000, -1},
      {4080, 20, 20, 20, 1},        // d = -4060: a wrap between the readings
      {1000, 1512, 1512, 488, -1},  // d exactly half a cycle
      // The first reading is raised for the zero but compared as read:
      // d = 90 gives +1 (raised, d = 4186 would give -1).
      {4000, 4090, 10, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.first) + " " +
                 std::to_string(c.second));
    host.events.clear();
    // Each run consumes its readings, so both scripts are loaded again for every case.
    raw(c.start, c.first, c.second);
    positions(0, 24, 1000, 976);
    EXPECT_EQ(calibrate_enczero(host), Outcome::done());
    const std::string sign = c.polarity > 0 ? "1" : "-1";
    // Written as a real number with one decimal but held and logged as a whole one.
    EXPECT_EQ(host.writes_to("Calibration.e_polarity"), Strings{sign + ".0"});
    EXPECT_EQ(host.whole("Calibration.e_polarity"), c.polarity);
    EXPECT_EQ(host.count("log Electrical polarity = " + sign), 1u);
    EXPECT_EQ(host.writes_to("Calibration.e_zero"), Strings{std::to_string(c.zero)});
    EXPECT_EQ(host.count("log New electrical zero = " + std::to_string(c.zero)), 1u);
    EXPECT_EQ(host.writes_to("Save.Single"), (Strings{"3150082", "3150081"}));
  }
}

TEST_F(EncoderZero, PreviousZeroIsLoggedAsRead) {
  // A value no case here would produce, so the logged 777 can only come from the object before it
  // is overwritten.
  host.set("Calibration.e_zero", 777);
  raw(90, 100, 110);
  calibrate_enczero(host);
  EXPECT_EQ(host.count("log Previous electrical zero = 777"), 1u);
}

// The direction of a jump does not matter, only its size, and either one falling short raises the
// warning. The degrees fit 360 / 512 per count: 24 counts are 16.875, shown as 17, and 23 are
// 16.17, shown as 16.
TEST_F(EncoderZero, JumpsOf24CountsPassAnd23Fail) {
  struct Case {
    std::int64_t first_start, first_end, second_start, second_end;
    std::int64_t i_cal;
    double kt;
    std::string warning;  // empty: none
  } cases[] = {
      {0, 24, 1000, 976, 1500, 35, ""},
      {0, -24, 1000, 1024, 1500, 35, ""},
      {0, 23, 1000, 976, 1500, 35, zero_warning(16, 17, "52.5")},
      {0, 24, 1000, 977, 1500, 35, zero_warning(17, 16, "52.5")},
      {5, 5, 5, 5, 1000, 40, zero_warning(0, 0, "40.0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    host.events.clear();
    // The node is reused and keeps the voltage from the last run, so it is put back to 0 to make
    // the ramp start from the bottom each time.
    host.set("Motor.ud", 0);
    host.set("Calibration.i_cal", c.i_cal);
    // The torque in the warning is i_cal × kt: 1.5 A × 35 = 52.5 mNm, and 1 A × 40 = 40.0.
    host.set("Calibration.kt", c.kt);
    raw(90, 100, 110);
    positions(c.first_start, c.first_end, c.second_start, c.second_end);
    host.answers = {Answer::other};
    EXPECT_EQ(calibrate_enczero(host), Outcome::done());
    // only() returns events without their prefix, so the five characters of "warn " are cut from
    // the expected text.
    EXPECT_EQ(host.only("warn "), c.warning.empty() ? Strings{} : Strings{c.warning.substr(5)});
    EXPECT_EQ(host.count("log Encoder Zero Failed!"), c.warning.empty() ? 0u : 1u);
    // The torque constant is needed for the warning's text alone and is not read when both jumps
    // pass.
    EXPECT_EQ(host.count("read Calibration.kt"), c.warning.empty() ? 0u : 1u);
    EXPECT_EQ(host.events.back(), "resume");
  }
}

TEST_F(EncoderZero, JumpWarningAnsweredYesOrNoLeavesZeroAndPolarityStored) {
  for (const auto& [answer, result] :
       {std::pair{Answer::yes, Ending::done}, {Answer::no, Ending::declined}}) {
    host.events.clear();
    raw(90, 100, 110);
    // Both jumps are 10 counts, about 7 degrees, so the warning is certain to come.
    positions(0, 10, 0, 10);
    host.answers = {answer};
    EXPECT_EQ(calibrate_enczero(host).ending, result);
    const Strings actions = host.actions();
    // The node is already in mode 0 when the question is asked, so no answer can leave it driven
    // by the voltage mode.
    EXPECT_EQ(Strings(actions.end() - 3, actions.end()),
              (Strings{"write SetModeOfOperation=0", "log Encoder Zero Failed!",
                       zero_warning(7, 7, "52.5")}));
    // Polarity and zero were saved before the jumps were judged and stay in force after either
    // answer. Theta_e also keeps its last angle, 128.
    EXPECT_EQ(host.writes_to("Save.Single"), (Strings{"3150082", "3150081"}));
    EXPECT_EQ(host.whole("Calibration.e_zero"), 105);
    EXPECT_EQ(host.whole("Theta_e"), 128);
    EXPECT_TRUE(host.only("status ").empty());
    EXPECT_EQ(host.count("resume"), 0u);
  }
}

TEST_F(EncoderZero, NoPolesOrResolutionIdlesTheNodeAndStoresNothing) {
  struct Case {
    const char* object;
  } cases[] = {{"Calibration.poles"}, {"EncoderConfig.Resolution"}};
  for (const auto& c : cases) {
    FakeHost& h = host;
    h.events.clear();
    // Both objects are given usable values before one is set to 0, because the node keeps the zero
    // left by the case before.
    h.set("Calibration.poles", 8);
    h.set("EncoderConfig.Resolution", 4096);
    h.set(c.object, 0);
    raw(90, 100, 110);
    positions(0, 24, 1000, 976);
    EXPECT_EQ(calibrate_enczero(h).ending, Ending::failed);
    const std::string text = std::string("Encoder Zero cannot be computed: ") + c.object + " is 0";
    const Strings actions = h.actions();
    // The node is idled before the message. Poles and resolution set the length of the electrical
    // cycle, so with either at 0 there is no result, and neither polarity nor zero is written or
    // saved.
    EXPECT_EQ(Strings(actions.end() - 3, actions.end()),
              (Strings{"write SetModeOfOperation=0", "log " + text, "warning " + text}));
    EXPECT_TRUE(h.writes_to("Calibration.e_zero").empty());
    EXPECT_TRUE(h.writes_to("Calibration.e_polarity").empty());
    EXPECT_TRUE(h.writes_to("Save.Single").empty());
  }
}

// ---- calibrate_enclag --------------------------------------------------------

/// VelocityFeedback readings of one sweep: rising (×`sign`) until lag
/// `peak`, then 51 slower ones.
Values sweep_speeds(std::int64_t peak, std::int64_t sign) {
  // Gives peak + 1 rising readings and then 51 slow ones, peak + 52 in all. That is exactly what
  // one sweep consumes; a reading too many or too few would shift the start of the next sweep when
  // two are joined.
  Values v;
  for (std::int64_t lag = 0; lag <= peak; ++lag)
    v.emplace_back(sign * (100 + lag));
  for (int i = 0; i < 51; ++i)
    v.emplace_back(sign * 50);
  return v;
}

// Takes the first list by value, so it can be extended and returned without changing the caller's
// copy.
Values concat(Values a, const Values& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CalibrateEnclag, TwoSweepsAndTheirMeanStored) {
  FakeHost host;
  host.set("EncoderConfig.LagFactor", 7.5);
  // The second sweep runs with the torque reversed, so its speeds are negative. The expected lines
  // show them as positive, because the procedure compares magnitudes.
  host.script("VelocityFeedback", concat(sweep_speeds(12, +1), sweep_speeds(13, -1)));
  EXPECT_EQ(calibrate_enclag(host), Outcome::done());

  Strings want{"log Event handler 'calibrate_enclag'",
               "log Going OpEnabled",
               "write ControlWord=128",
               "write ControlWord=6",
               "write ControlWord=15",
               "log Setting Mode = TORQUE",
               "write SetModeOfOperation=4",
               "write EncoderConfig.LagFactor=0",
               "write TargetTorque=500"};
  // Builds the log and writes of one sweep. Each pass measures at the current lag and then writes
  // the next one, lag + 1. Past the peak MaxVel stands still and Cycles counts the passes since.
  // The last pass has no pause, as the sweep ends there.
  auto sweep = [&want](std::int64_t peak, std::int64_t passes) {
    for (std::int64_t lag = 0; lag < passes; ++lag) {
      const bool rising = lag <= peak;
      const std::int64_t speed = rising ? 100 + lag : 50;
      const std::int64_t cycles = rising ? 0 : lag - peak;
      want.push_back("log Lag: " + std::to_string(lag) + ", Vel: " + std::to_string(speed) +
                     ", MaxVel: " + std::to_string(100 + std::min(lag, peak)) +
                     ", Cycles: " + std::to_string(cycles));
      want.push_back("write EncoderConfig.LagFactor=" + std::to_string(lag + 1));
      if (lag + 1 < passes)
        want.push_back("sleep 0.05");
    }
  };
  // 13 rising passes and 51 slow ones make 64; the second sweep, with its peak one later, takes
  // 65.
  sweep(12, 64);
  // The torque is reversed and the factor set back to 0 before the pause, so the motor has time to
  // turn round before the second sweep's first reading.
  for (const char* s : {"write TargetTorque=-500", "write EncoderConfig.LagFactor=0", "sleep 0.5"})
    want.push_back(s);
  sweep(13, 65);
  // The stored factor is the mean of the two peaks, (12 + 13) / 2 = 12.5, and replaces the 7.5 the
  // node started with.
  for (const char* s :
       {"log Lag_1: 12, Lag_2: 13, Setting LagFactor: 12.5", "write EncoderConfig.LagFactor=12.5",
        "write Save.Single=3150597", "log Setting Mode = IDLE", "write SetModeOfOperation=0"})
    want.push_back(s);
  EXPECT_EQ(host.actions(), want);
  EXPECT_EQ(host.only("read ").front(), "VelocityFeedback");
  EXPECT_EQ(canopen::to_double(host.get("EncoderConfig.LagFactor")), 12.5);
  // The torque target is not set back; the run ends by switching to mode 0.
  EXPECT_EQ(host.whole("TargetTorque"), -500);
}

TEST(CalibrateEnclag, SweepEndsOn51QuietPassesAndTheFirstOfEqualPeaksCounts) {
  FakeHost host;
  // The speed of 12 appears at lags 1 and 2. The second one does not renew the peak, so the count
  // of quiet passes starts at lag 2 and reaches 51 at lag 52, the 53rd pass.
  Values first = whole_values({10, 12, 12, 11});
  for (int i = 0; i < 60; ++i)
    first.emplace_back(std::int64_t{3});
  // 53 passes use the first 53 readings; the second sweep starts after them.
  first.resize(53);
  host.script("VelocityFeedback", concat(first, sweep_speeds(1, -1)));
  calibrate_enclag(host);
  const Strings logs = host.only("log Lag: ");
  ASSERT_GE(logs.size(), 53u);
  EXPECT_EQ(logs[0], "0, Vel: 10, MaxVel: 10, Cycles: 0");
  EXPECT_EQ(logs[2], "2, Vel: 12, MaxVel: 12, Cycles: 1");
  EXPECT_EQ(logs[52], "52, Vel: 3, MaxVel: 12, Cycles: 51");
  const Strings lag_writes = host.writes_to("EncoderConfig.LagFactor");
  // 0, the 53 of the first sweep (1 to 53), then 0 before the second.
  ASSERT_GE(lag_writes.size(), 55u);
  // Index 0 is the reset before the first sweep, so index n holds the factor n written by pass n -
  // 1.
  EXPECT_EQ(lag_writes[53], "53");
  EXPECT_EQ(lag_writes[54], "0");
  EXPECT_EQ(host.count("log Lag_1: 1, Lag_2: 1, Setting LagFactor: 1.0"), 1u);
}

TEST(CalibrateEnclag, EqualLagsGiveAWholeMean) {
  FakeHost host;
  host.script("VelocityFeedback", concat(sweep_speeds(12, +1), sweep_speeds(12, -1)));
  calibrate_enclag(host);
  // The mean keeps its decimal even when both lags agree, in the log as well as in the write.
  EXPECT_EQ(host.count("log Lag_1: 12, Lag_2: 12, Setting LagFactor: 12.0"), 1u);
  EXPECT_EQ(host.writes_to("EncoderConfig.LagFactor").back(), "12.0");
}

// A speed of 0 never beats the starting maximum, so every pass counts as quiet and the sweep ends
// after 51 readings. The failure message names the sweep and the torque that was applied.
TEST(CalibrateEnclag, ASweepWithoutMotionStoresNothingAndStops) {
  struct Case {
    Values speeds;
    const char* sweep;
    const char* torque;
  } cases[] = {
      {Values(51, canopen::Value(std::int64_t{0})), "first", "500"},
      {concat(sweep_speeds(12, +1), Values(51, canopen::Value(std::int64_t{0}))), "second", "-500"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.set("EncoderConfig.LagFactor", 7.5);
    host.script("VelocityFeedback", c.speeds);
    const Outcome outcome = calibrate_enclag(host);
    const std::string text = std::string("Encoder Lag failed: the motor did not move in the ") +
                             c.sweep + " sweep (TargetTorque " + c.torque +
                             "). The stored lag factor is unchanged; it is in force again after "
                             "the next reset.";
    EXPECT_EQ(outcome, Outcome::failed(text));
    const Strings actions = host.actions();
    // Mode 0 is set before the failure is reported, and the torque target keeps the value of the
    // failed sweep. Nothing is saved, which is why the message can promise the stored factor after
    // a reset.
    EXPECT_EQ(Strings(actions.end() - 4, actions.end()),
              (Strings{"log Setting Mode = IDLE", "write SetModeOfOperation=0", "log " + text,
                       "warning " + text}));
    EXPECT_EQ(host.writes_to("TargetTorque").back(), c.torque);
    EXPECT_TRUE(host.writes_to("Save.Single").empty());
    // Every scripted reading is used and none beyond them, so a motionless first sweep is not
    // followed by a second.
    EXPECT_EQ(host.count("read VelocityFeedback"), c.speeds.size());
  }
}

TEST(CalibrateEnclag, ReadsOnlyTheSpeed) {
  // Whatever its outcome, the lag procedure reads nothing but the speed:
  // the first access is the enable sequence's write.
  for (const Values& speeds : {concat(sweep_speeds(12, +1), sweep_speeds(13, -1)),
                               Values(51, canopen::Value(std::int64_t{0}))}) {
    FakeHost host;
    host.script("VelocityFeedback", speeds);
    calibrate_enclag(host);
    for (const auto& name : host.only("read "))
      EXPECT_EQ(name, "VelocityFeedback");
    // Event 0 is the handler's log line. With the enable sequence directly behind it, no read can
    // have come in between.
    ASSERT_GE(host.events.size(), 2u);
    EXPECT_EQ(host.events[1], "log Going OpEnabled");
  }
}

// ---- set_user_dir ------------------------------------------------------------

TEST(SetUserDir, WaitsForMoreThanAnEighthOfATurnEitherWay) {
  // The limit is 512 counts and the move has to exceed it, so 512 still waits and 513 does not, in
  // either direction.
  struct Case {
    std::int64_t move;
    std::size_t waits;  // one move of `move`, then far enough
  } cases[] = {{512, 2}, {-512, 2}, {513, 1}, {-513, 1}, {0, 2}};
  for (const auto& c : cases) {
    FakeHost host;
    // Once the script is used up, reads return 4000, which is 3000 from the start. This ends the
    // second wait in the cases whose first move is too small.
    host.set("PositionFeedback", 1000 + 3000);
    host.script("PositionFeedback", whole_values({1000, 1000 + c.move}));
    EXPECT_EQ(set_user_dir(host), Outcome::done());
    Strings want{"log Event handler 'set_user_dir'", "write EncoderConfig.UserPolarity=1",
                 "busy Please turn motor in positive (+) direction..."};
    // Each wait logs and sleeps before the position is looked at again, so even a sufficient first
    // move costs one wait. On success nothing follows, and the request to turn the motor stays as
    // the busy text.
    for (std::size_t i = 0; i < c.waits; ++i) {
      want.push_back("log Waiting...");
      want.push_back("sleep 1.0");
    }
    EXPECT_EQ(host.actions(), want) << c.move;
    EXPECT_EQ(host.whole("EncoderConfig.UserPolarity"), 1);
  }
}

TEST(SetUserDir, GivesUpAfterSixtySecondsOfTheClock) {
  FakeHost host;
  // With no script the position stays at 200, so only the time limit can end the loop. At one
  // second a wait this makes 60 waits.
  host.set("PositionFeedback", 200);
  const Outcome outcome = set_user_dir(host);
  const std::string text =
      "The motor was not turned far enough: it has to move at least 513 counts within 60 s";
  EXPECT_EQ(outcome, Outcome::failed(text));
  EXPECT_EQ(host.count("log Waiting..."), 60u);
  const Strings actions = host.actions();
  // Unlike a successful run, giving up sets the status back to Ready after the message.
  EXPECT_EQ(Strings(actions.end() - 3, actions.end()),
            (Strings{"log " + text, "warning " + text, "status Ready"}));
  EXPECT_GE(host.elapsed(), 60.0);
  EXPECT_LT(host.elapsed(), 61.0);
  // The polarity of 1 written at the start stays in the object, but it is not saved.
  EXPECT_EQ(host.whole("EncoderConfig.UserPolarity"), 1);
  EXPECT_TRUE(host.writes_to("Save.Single").empty());
}

}  // namespace
}  // namespace vantle::calibration
