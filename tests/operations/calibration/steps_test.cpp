// The steps the procedures share: enable sequence, current ramp, warning.
#include "operations/calibration/steps.hpp"

#include <gtest/gtest.h>

#include "operations/calibration/fake_host.hpp"

namespace vantle::calibration {
namespace {

using operations::Ending;
using operations::Outcome;
using testing::FakeHost;
using Strings = std::vector<std::string>;

TEST(CalibrationSteps, EnableSequenceThenMode) {
  FakeHost host;
  enable(host, "Setting Mode = VOLTAGE", kVoltageMode);
  // Comparing the whole transcript fixes the order as well as the content: the three control words
  // go out before the mode, and an extra read or sleep would fail the test.
  EXPECT_EQ(host.events, (Strings{"log Going OpEnabled", "write ControlWord=128",
                                  "write ControlWord=6", "write ControlWord=15",
                                  "log Setting Mode = VOLTAGE", "write SetModeOfOperation=12"}));
}

TEST(CalibrationSteps, WarningAddsTheQuestionAndMapsTheAnswer) {
  const std::string question = "Something is off!\n\nWould you like to continue calibration?";
  // A yes still carries the question in its outcome, so a caller can tell it from a run without
  // warnings. Any answer other than yes or no gives no outcome at all.
  struct Case {
    Answer answer;
    std::optional<Outcome> outcome;
  } cases[] = {{Answer::yes, Outcome{Ending::done, {}, question}},
               {Answer::no, Outcome::declined(question)},
               {Answer::other, std::nullopt}};
  for (const auto& c : cases) {
    FakeHost host;
    host.answers = {c.answer};
    EXPECT_EQ(ask(host, "Something is off!"), c.outcome);
    EXPECT_EQ(host.events, Strings{"warn " + question});
  }
  // The reason is a single line: the blank line between message and question becomes one space.
  EXPECT_EQ(Outcome::declined(question).reason,
            "a warning was answered No: Something is off! Would you like to continue calibration?");
}

struct RampCase {
  const char* name;
  std::int64_t i_cal;
  std::int64_t i_peak;
  FakeHost::Formula motor_id;
  std::size_t steps;  // Motor.ud writes
};

class RampTest : public ::testing::TestWithParam<RampCase> {};

// Runs one ramp per case and checks the returned currents, the voltage steps, the pauses between
// them and the first reads. With zero steps the expected action list is empty, so even a single
// write or sleep fails the case.
TEST_P(RampTest, StepsUntilTheCurrentFlows) {
  const RampCase& c = GetParam();
  FakeHost host;
  host.set("Calibration.i_cal", c.i_cal);
  host.set("Calibration.i_peak", c.i_peak);
  host.formula("Motor.id", c.motor_id);
  int progress_lines = 0;
  // The callback receives the peak current and must run once per voltage step, which the count
  // below confirms.
  const RampCurrents r = ramp_current(host, [&](double i_peak) {
    EXPECT_EQ(i_peak, static_cast<double>(c.i_peak));
    ++progress_lines;
  });
  EXPECT_EQ(r.i_cal, static_cast<double>(c.i_cal));
  EXPECT_EQ(r.i_peak, static_cast<double>(c.i_peak));

  Strings want_ud;
  Strings want_actions;
  for (std::size_t k = 1; k <= c.steps; ++k) {
    want_ud.push_back(std::to_string(100 * k));
    want_actions.push_back("write Motor.ud=" + std::to_string(100 * k));
    want_actions.push_back("sleep 0.05");
  }
  EXPECT_EQ(host.writes_to("Motor.ud"), want_ud);
  EXPECT_EQ(host.actions(), want_actions);  // nothing else, in this order
  EXPECT_EQ(progress_lines, static_cast<int>(c.steps));
  // i_cal, i_peak, the guard, then one fresh reading per test that gets
  // that far.
  const Strings reads = host.only("read ");
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(Strings(reads.begin(), reads.begin() + 3),
            (Strings{"Calibration.i_cal", "Calibration.i_peak", "Motor.id"}));
}

// In the first case step 15 writes 1500, the current reads 150 per mille of 10000 mA, which is
// 1500 mA, and the ramp ends. The last case starts at that same current, so equality is enough to
// stop before any write. With a peak of 10 mA, 1500 per mille is only 15 mA, far below 60000, so
// there it is the guard that prevents the ramp.
INSTANTIATE_TEST_SUITE_P(
    Cases, RampTest,
    ::testing::Values(
        // id per mille = ud / 10 with i_peak 10000: the current in mA is ud.
        RampCase{"reaches_i_cal", 1500, 10000,
                 [](const FakeHost& h) { return canopen::Value(h.whole("Motor.ud") / 10); }, 15},
        RampCase{"never_reaches_i_cal", 1500, 10000,
                 [](const FakeHost&) { return canopen::Value(std::int64_t{0}); }, 320},
        RampCase{"guard_999_still_ramps", 60000, 100,
                 [](const FakeHost&) { return canopen::Value(std::int64_t{999}); }, 320},
        RampCase{"guard_1000_writes_nothing", 1500, 10000,
                 [](const FakeHost&) { return canopen::Value(std::int64_t{1000}); }, 0},
        RampCase{"guard_above_1000_writes_nothing", 60000, 10,
                 [](const FakeHost&) { return canopen::Value(std::int64_t{1500}); }, 0},
        RampCase{"current_already_there", 1500, 10000,
                 [](const FakeHost&) { return canopen::Value(std::int64_t{150}); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationSteps, RampThatNeverReachesEndsOn32000AfterSixteenSeconds) {
  FakeHost host;
  // Reads take no time here, so the elapsed time comes from the sleeps alone: 320 steps of 0.05 s
  // make 16 s. The comparison allows a small tolerance because the sum is in floating point.
  host.read_time = 0;
  host.formula("Motor.id", [](const FakeHost&) { return canopen::Value(std::int64_t{0}); });
  ramp_current(host, [](double) {});
  EXPECT_EQ(host.writes_to("Motor.ud").back(), "32000");
  EXPECT_EQ(host.whole("Motor.ud"), 32000);
  EXPECT_NEAR(host.elapsed(), 16.0, 1e-6);
  // The guard once, then per step a fresh reading; the 321st fresh reading
  // is taken before the counter test ends the ramp.
  EXPECT_EQ(host.count("read Motor.id"), 1u + 321u);
}

TEST(CalibrationSteps, ValueTextWholeNumbersPlainRealsWithAPoint) {
  EXPECT_EQ(value_text(std::int64_t{-3}), "-3");
  EXPECT_EQ(value_text(std::uint64_t{2048}), "2048");
  EXPECT_EQ(value_text(150.0), "150.0");
  // This value is 102300 / 1024, which a double holds exactly, so the expected text has no
  // rounding in it.
  EXPECT_EQ(value_text(99.90234375), "99.90234375");
}

}  // namespace
}  // namespace vantle::calibration
