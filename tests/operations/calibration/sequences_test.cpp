// The full-calibration sequences over an in-memory node that passes every
// check unless a test puts one fault in.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "canopen/errors.hpp"
#include "operations/calibration/fake_host.hpp"
#include "operations/calibration/procedures.hpp"

namespace vantle::calibration {
namespace {

using operations::Ending;
using operations::Outcome;
using testing::FakeHost;
using Strings = std::vector<std::string>;

/// The first log line of each procedure, in calibrate_all's order.
const Strings kHeaders{"Testing magnetic encoder...", "Event handler 'calibrate_ibias'",
                       "Event handler 'calibrate_igainfactor'",
                       "Event handler 'calibrate_enczero'"};

enum class Fault { none, spread, bias, gain, jump };

/// A node on which the four procedures find everything in range: the shaft
/// follows the imposed angle (24 counts per approach), the channels read 2048
/// at rest and peak 400 counts above their bias at their own angle, and the
/// current follows the voltage command. `fault` makes exactly one procedure
/// warn, once.
void good_node(FakeHost& host, Fault fault) {
  host.set("Calibration.i_cal", 1500);
  host.set("Calibration.i_peak", 10000);
  host.set("Encoder.RawPosition", 1000);
  host.formula("Motor.id",
               [](const FakeHost& h) { return canopen::Value(h.whole("Motor.ud") / 10); });
  const std::int64_t per_approach = fault == Fault::jump ? 23 : 24;
  host.formula("PositionFeedback", [per_approach](const FakeHost& h) {
    return canopen::Value(h.whole("Theta_e") * per_approach / 4096);
  });
  // The peaks sit on the channel's bias as the node holds it.
  const std::int64_t alpha_signal = fault == Fault::gain ? 440 : 400;
  host.formula("Alpha.Filtered", [alpha_signal](const FakeHost& h) {
    return canopen::Value(h.whole("Theta_e") == 32767 ? (h.whole("Alpha.Bias") + alpha_signal) * 16
                                                      : 32768);
  });
  host.formula("Beta.Filtered", [](const FakeHost& h) {
    return canopen::Value(h.whole("Theta_e") == -16384 ? (h.whole("Beta.Bias") + 400) * 16 : 32768);
  });
  if (fault == Fault::spread)
    host.script("PositionFeedback", {std::int64_t{0}, std::int64_t{9}});
  if (fault == Fault::bias)
    host.script("Alpha.Filtered", {std::int64_t{2089 * 16}});
}

/// The procedure headers in the log, in order.
Strings headers(const FakeHost& host) {
  Strings out;
  for (const auto& line : host.only("log ")) {
    if (std::find(kHeaders.begin(), kHeaders.end(), line) != kHeaders.end())
      out.push_back(line);
  }
  return out;
}

TEST(CalibrateAll, EverythingInRangeRunsAllFourAndEndsReady) {
  FakeHost host;
  host.selected = 3;
  good_node(host, Fault::none);
  EXPECT_EQ(calibrate_all(host), Outcome::done());
  EXPECT_EQ(host.only("log ").front(), "Running full calibration for Vantle 3");
  EXPECT_EQ(headers(host), kHeaders);
  EXPECT_TRUE(host.only("warn ").empty());
  EXPECT_EQ(host.count("log Ending calibration..."), 0u);
  EXPECT_EQ(host.only("status ").back(), "Ready");
  EXPECT_EQ(host.only("status ").size(), 4u);
  // Everything measured was stored.
  EXPECT_EQ(host.writes_to("Save.Single"),
            (Strings{"3147779", "3148035", "3147782", "3148038", "3150082", "3150081"}));
}

TEST(CalibrateAll, NoStopsAfterTheProcedureYesGoesOn) {
  struct Case {
    Fault fault;
    std::size_t procedure;  // index in kHeaders of the one that warns
  } cases[] = {{Fault::spread, 0}, {Fault::bias, 1}, {Fault::gain, 2}, {Fault::jump, 3}};
  for (const auto& c : cases) {
    for (const Answer answer : {Answer::no, Answer::yes}) {
      SCOPED_TRACE(kHeaders[c.procedure] + (answer == Answer::no ? " No" : " Yes"));
      FakeHost host;
      host.selected = 3;
      good_node(host, c.fault);
      host.answers = {answer};
      const Outcome outcome = calibrate_all(host);
      ASSERT_EQ(host.only("warn ").size(), 1u);
      // The question asked is the outcome's, whatever the answer.
      EXPECT_EQ(outcome.question, host.only("warn ").front());
      EXPECT_EQ(outcome.ending, answer == Answer::no ? Ending::declined : Ending::done);
      if (answer == Answer::no) {
        EXPECT_EQ(headers(host), Strings(kHeaders.begin(), kHeaders.begin() + c.procedure + 1));
        EXPECT_EQ(host.only("log ").back(), "Ending calibration...");
        EXPECT_EQ(host.count("log Ending calibration..."), 1u);
      } else {
        EXPECT_EQ(headers(host), kHeaders);
        EXPECT_EQ(host.count("log Ending calibration..."), 0u);
      }
    }
  }
}

TEST(CalibrateAll, AStopAfterTheEncoderTestKeepsItsBusyText) {
  FakeHost host;
  good_node(host, Fault::spread);
  host.answers = {Answer::no};
  calibrate_all(host);
  EXPECT_EQ(host.only("busy "), Strings{"Testing magnetic encoder..."});
  EXPECT_TRUE(host.only("status ").empty());
}

TEST(CalibrateAll, AStopAfterTheGainFactorLeavesItUnstored) {
  FakeHost host;
  good_node(host, Fault::gain);
  host.answers = {Answer::no};
  calibrate_all(host);
  EXPECT_EQ(host.writes_to("Save.Single"), (Strings{"3147779", "3148035"}));
  EXPECT_EQ(host.whole("Beta.Gainfactor"), 4506);  // 4096 × 440 / 400 = 4505.6
}

TEST(CalibrateAll, AYesOnTheBiasLeavesMode12UntilTheGainFactorStarts) {
  FakeHost host;
  good_node(host, Fault::bias);
  host.answers = {Answer::yes};
  calibrate_all(host);
  const Strings actions = host.actions();
  const auto gain =
      std::find(actions.begin(), actions.end(), "log Event handler 'calibrate_igainfactor'");
  ASSERT_NE(gain, actions.end());
  // The last mode written before it is the bias procedure's 12.
  const auto mode =
      std::find_if(std::make_reverse_iterator(gain), actions.rend(),
                   [](const auto& e) { return e.starts_with("write SetModeOfOperation="); });
  ASSERT_NE(mode, actions.rend());
  EXPECT_EQ(*mode, "write SetModeOfOperation=12");
}

TEST(CalibrateAllVantles, EachNodeInTurnThenTheStartingOneAgain) {
  FakeHost host;
  host.scan = {3, 5};
  host.selected = 5;
  good_node(host, Fault::bias);  // the first node's bias warns, answered No
  host.answers = {Answer::no};
  const std::vector<NodeOutcome> outcomes = calibrate_all_vantles(host);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].node, 3);
  EXPECT_EQ(outcomes[0].outcome, Outcome::declined(host.only("warn ").at(0)));
  EXPECT_EQ(outcomes[1].node, 5);
  EXPECT_EQ(outcomes[1].outcome, Outcome::done());

  const Strings logs = host.only("log ");
  ASSERT_GE(logs.size(), 4u);
  EXPECT_EQ(Strings(logs.begin(), logs.begin() + 4),
            (Strings{"[3, 5]", "3", "Running full calibration for Vantle 3",
                     "Event handler 'calibrate_ibias'"}));
  const auto five = std::find(logs.begin(), logs.end(), "5");
  ASSERT_NE(five, logs.end());
  EXPECT_EQ(*(five + 1), "Running full calibration for Vantle 5");
  // No encoder test; all three of each node ran despite the No.
  const Strings three(kHeaders.begin() + 1, kHeaders.end());
  Strings six = three;
  six.insert(six.end(), three.begin(), three.end());
  EXPECT_EQ(headers(host), six);
  EXPECT_EQ(host.only("warn ").size(), 1u);
  EXPECT_EQ(host.count("log Ending calibration..."), 0u);
  EXPECT_EQ(host.only("select "), (Strings{"0", "1", "1"}));
  EXPECT_EQ(host.selected, 5);
}

// A procedure that cannot do its work stops the sequence as a No does, and
// its failure is the sequence's outcome.
TEST(CalibrateAll, AFailureStopsTheSequenceAndIsItsOutcome) {
  FakeHost host;
  host.selected = 3;
  good_node(host, Fault::none);
  host.set("Calibration.poles", 0);
  const Outcome outcome = calibrate_all(host);
  EXPECT_EQ(outcome, Outcome::failed("Encoder Zero cannot be computed: Calibration.poles is 0"));
  EXPECT_EQ(host.only("log ").back(), "Ending calibration...");
}

TEST(CalibrateAllVantles, RepeatedIdsAreSelectedAtTheirFirstPosition) {
  FakeHost host;
  host.scan = {7, 3, 7};
  host.selected = 3;
  good_node(host, Fault::none);
  calibrate_all_vantles(host);
  EXPECT_EQ(host.only("log ").front(), "[7, 3, 7]");
  EXPECT_EQ(host.only("select "), (Strings{"0", "1", "0", "1"}));
  EXPECT_EQ(host.selected, 3);
}

TEST(CalibrateAllVantles, AStartingNodeNoLongerListedStaysUnselected) {
  struct Case {
    int starting;
  } cases[] = {{9}, {0}};
  for (const auto& c : cases) {
    FakeHost host;
    host.scan = {3, 5};
    host.selected = c.starting;
    good_node(host, Fault::none);
    calibrate_all_vantles(host);
    EXPECT_EQ(host.only("select "), (Strings{"0", "1"}));
    EXPECT_EQ(host.only("log ").back(), "Vantle " + std::to_string(c.starting) +
                                            " is no longer on the bus; Vantle 5 stays selected");
    EXPECT_EQ(host.selected, 5);
  }
}

TEST(CalibrateAllVantles, ADeviceFailureEndsTheWholeSequence) {
  FakeHost host;
  host.scan = {3, 5};
  host.selected = 5;
  good_node(host, Fault::none);
  host.failing = {"Calibration.poles"};
  EXPECT_THROW(calibrate_all_vantles(host), canopen::Error);
  EXPECT_EQ(host.only("select "), Strings{"0"});  // node 5 never reached, nor reselected
  EXPECT_EQ(host.events.back(), "read Calibration.poles");
}

}  // namespace
}  // namespace vantle::calibration
