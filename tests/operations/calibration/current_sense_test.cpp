// The current-sense bias and gain-factor procedures against an in-memory node.
#include <gtest/gtest.h>

#include "canopen/errors.hpp"
#include "operations/calibration/fake_host.hpp"
#include "operations/calibration/procedures.hpp"

namespace vantle::calibration {
namespace {

using operations::Ending;
using operations::Outcome;
using testing::FakeHost;
using Strings = std::vector<std::string>;

// The two {} marks are filled by bias_warning. The leading "warn " is part of the event as the
// fake host records it, so the finished string can be matched against the log as it stands. The
// message names 2007 and 2089 as the range, while the cases below expect both of those values to
// raise the warning and 2008 and 2088 to pass.
const char* const kBiasWarning =
    "warn iSense Bias out of bounds!\n\nAlpha Bias: {}\nBeta Bias: {}\nAcceptable Range: 2007 - "
    "2089\n\nDebugging steps:\n- Ensure proper configuration file has been loaded\n- Verify "
    "phase leads are properly connected\n\nWould you like to continue calibration?";

// Works on a copy of the template and fills it from left to right. Once alpha's digits have
// replaced the first mark, the same search finds beta's, so the order of the two replacements
// decides which bias is shown first.
std::string bias_warning(std::int64_t alpha, std::int64_t beta) {
  std::string s = kBiasWarning;
  s.replace(s.find("{}"), 2, std::to_string(alpha));
  s.replace(s.find("{}"), 2, std::to_string(beta));
  return s;
}

// Takes the factor as a whole number because the warning shows it rounded, e.g. 4551 for 4551.1.
// Like bias_warning it returns the complete event, prefix included.
std::string gain_warning(std::int64_t gain) {
  return "warn Beta Gainfactor out of bounds! \n\nGainfactor: " + std::to_string(gain) +
         "\nAcceptable Range: 3789 - 4403\n\nDebugging steps:\n- Ensure proper configuration "
         "file has been loaded\n- Verify phase leads are properly connected\n\nWould you like to "
         "continue calibration?";
}

// ---- calibrate_ibias ---------------------------------------------------------

TEST(CalibrateIbias, NormalRunInOrder) {
  FakeHost host;
  // Filtered carries 16 times the bias scale: 32776 / 16 = 2048.5 is stored as 2049, so a half
  // goes up and not to the even neighbour. 32759 / 16 = 2047.44 gives 2047.
  host.set("Alpha.Filtered", 32776);  // 2049
  host.set("Beta.Filtered", 32759);   // 2047
  EXPECT_EQ(calibrate_ibias(host), Outcome::done());
  // The whole list is compared, so an extra, missing or moved step fails the test. Both biases are
  // written before either Save.Single, and the return to mode 0 comes after the saves.
  EXPECT_EQ(host.actions(), (Strings{"log Event handler 'calibrate_ibias'",
                                     "idle-first",
                                     "suspend",
                                     "busy Calibrating ibias...",
                                     "log Going OpEnabled",
                                     "write ControlWord=128",
                                     "write ControlWord=6",
                                     "write ControlWord=15",
                                     "log Setting Mode = VOLTAGE MODE",
                                     "write SetModeOfOperation=12",
                                     "sleep 2.0",
                                     "log Previous Alpha iSense bias = 2048",
                                     "write Alpha.Bias=2049",
                                     "log New Alpha iSense bias = 2049",
                                     "log Previous Beta iSense bias = 2048",
                                     "write Beta.Bias=2047",
                                     "log New Beta iSense bias = 2047",
                                     "write Save.Single=3147779",
                                     "write Save.Single=3148035",
                                     "log Setting Mode = IDLE",
                                     "write SetModeOfOperation=0",
                                     "status Ready",
                                     "resume"}));
  // Each channel reads its old bias before its Filtered value, and both biases are read once more
  // at the end. The old value has to be read before the write, or the "Previous" line would show
  // the new one.
  EXPECT_EQ(host.only("read "), (Strings{"Alpha.Bias", "Alpha.Filtered", "Beta.Bias",
                                         "Beta.Filtered", "Alpha.Bias", "Beta.Bias"}));
}

// Walks both limits on both channels. Multiples of 16 give exact biases, and the odd values test
// the rounding: 32760 / 16 = 2047.5 becomes 2048, and 2007 * 16 + 7 still rounds down to 2007 and
// so warns.
TEST(CalibrateIbias, BiasRangeAndTheWarningText) {
  struct Case {
    std::int64_t alpha_filtered, beta_filtered;
    std::int64_t alpha, beta;  // the biases written
    bool warns;
  } cases[] = {
      {32776, 32760, 2049, 2048, false},
      {32759, 32767, 2047, 2048, false},
      {2008 * 16, 2088 * 16, 2008, 2088, false},
      {2007 * 16, 2048 * 16, 2007, 2048, true},
      {2089 * 16, 2048 * 16, 2089, 2048, true},
      {2048 * 16, 2089 * 16, 2048, 2089, true},  // Alpha in range, still shown first
      {2048 * 16, 2007 * 16 + 7, 2048, 2007, true},
  };
  for (const auto& c : cases) {
    // Names the failing case by its biases, since all the cases share the same expectations below.
    SCOPED_TRACE(std::to_string(c.alpha) + "/" + std::to_string(c.beta));
    FakeHost host;
    host.set("Alpha.Filtered", c.alpha_filtered);
    host.set("Beta.Filtered", c.beta_filtered);
    // Set for the cases in range too, where no question is asked and the answer has no effect.
    host.answers = {Answer::other};  // goes on as if in range
    EXPECT_EQ(calibrate_ibias(host), Outcome::done());
    // The biases are written whether or not they are in range; the warning does not hold the write
    // back.
    EXPECT_EQ(host.writes_to("Alpha.Bias"), Strings{std::to_string(c.alpha)});
    EXPECT_EQ(host.writes_to("Beta.Bias"), Strings{std::to_string(c.beta)});
    const Strings warnings = host.only("warn ");
    if (c.warns) {
      // Matches the full text with both numbers, so swapping alpha and beta or naming only the bad
      // channel would fail.
      EXPECT_EQ(host.count(bias_warning(c.alpha, c.beta)), 1u);
      EXPECT_EQ(host.count("log iSense Bias out of bounds!"), 1u);
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(host.count("log iSense Bias out of bounds!"), 0u);
    }
    // Either way the normal end follows.
    EXPECT_EQ(host.events.back(), "resume");
  }
}

// Both answers stop the procedure at the question and differ only in the ending they return.
// Answer::other is the one that carries on to the idle mode, the status and the resume, as the
// range test above shows.
TEST(CalibrateIbias, WarningAnsweredYesOrNoLeavesTheBiasesStoredAndMode12) {
  for (const auto& [answer, result] :
       {std::pair{Answer::yes, Ending::done}, {Answer::no, Ending::declined}}) {
    FakeHost host;
    host.set("Alpha.Filtered", 2089 * 16);
    host.answers = {answer};
    const Outcome outcome = calibrate_ibias(host);
    EXPECT_EQ(outcome.ending, result);
    // The outcome carries the question's text without the event prefix, which is put back here. If
    // no warning had been recorded, the right side would be empty and could not equal a string
    // starting with "warn ", so a missing warning fails as well.
    EXPECT_EQ("warn " + outcome.question,
              host.only("warn ").empty() ? "" : "warn " + host.only("warn ").back());
    const Strings actions = host.actions();
    EXPECT_TRUE(actions.back().starts_with("warn iSense Bias out of bounds!"));
    // Both saves come before the question, so declining does not undo them. Alpha's out-of-range
    // 2089 stays in the object.
    EXPECT_EQ(host.writes_to("Save.Single"), (Strings{"3147779", "3148035"}));
    EXPECT_EQ(host.whole("Alpha.Bias"), 2089);
    // The only mode write is the 12 from the start: the step back to 0 lies behind the question
    // and is not reached.
    EXPECT_EQ(host.writes_to("SetModeOfOperation"), Strings{"12"});
    EXPECT_EQ(host.count("log Setting Mode = IDLE"), 0u);
    EXPECT_TRUE(host.only("status ").empty());  // the busy text stays
    EXPECT_EQ(host.count("resume"), 0u);
  }
}

// ---- calibrate_igainfactor ---------------------------------------------------

/// A node whose Motor.id follows the voltage command (ud / 10 + 1 per mille)
/// with i_peak 9999 mA, and whose channels peak at 2448 at their own angle.
class GainFactor : public ::testing::Test {
 protected:
  GainFactor() {
    // The ramp's target in mA. Motor.id is in per mille of i_peak, so with 9999 one unit is 9.999
    // mA and the target is first passed at 151 units, or 1509.849 mA.
    host.set("Calibration.i_cal", 1500);
    host.set("Calibration.i_peak", 9999);
    // Shows up as iq in the progress line: 3 × 9.999 = 29.997 mA.
    host.set("CurrentFeedback", 3);
    host.set("Alpha.Raw", 2050);
    host.set("Beta.Raw", 2046);
    // A formula is worked out from the node's current objects, so Motor.id rises as the procedure
    // writes Motor.ud. The + 1 keeps the current above zero at ud = 0 and makes the products
    // uneven enough to show the rounding in the log.
    host.formula("Motor.id",
                 [](const FakeHost& h) { return canopen::Value(h.whole("Motor.ud") / 10 + 1); });
    // 39168 / 16 = 2448, which is 400 above the bias of 2048 on both channels. Equal signals give
    // 4096 × 400 / 400 = 4096, a factor inside the range.
    peaks(39168, 39168);  // 2448 each
  }
  // Each channel shows its peak only at its own Theta_e, 32767 for Alpha and -16384 for Beta, and
  // rests at 32768 (2048, no signal) elsewhere. Reading a channel at the wrong angle therefore
  // gives a wrong factor. Tests call this again to replace the peaks set by the constructor.
  void peaks(std::int64_t alpha_filtered, std::int64_t beta_filtered) {
    host.formula("Alpha.Filtered", [alpha_filtered](const FakeHost& h) {
      return canopen::Value(h.whole("Theta_e") == 32767 ? alpha_filtered : 32768);
    });
    host.formula("Beta.Filtered", [beta_filtered](const FakeHost& h) {
      return canopen::Value(h.whole("Theta_e") == -16384 ? beta_filtered : 32768);
    });
  }
  FakeHost host;
};

TEST_F(GainFactor, NormalRunInOrder) {
  EXPECT_EQ(calibrate_igainfactor(host), Outcome::done());
  Strings want{"log Event handler 'calibrate_igainfactor'",
               "idle-first",
               "suspend",
               "busy Calibrating igainfactor...",
               "write Alpha.Gainfactor=4096",
               "write Beta.Gainfactor=4096",
               "log Going OpEnabled",
               "write ControlWord=128",
               "write ControlWord=6",
               "write ControlWord=15",
               "log Setting Mode = VOLTAGE",
               "write SetModeOfOperation=12",
               "write Theta_e=32767"};
  // (ud/10 + 1) × 9.999 mA reaches 1500 at ud = 1500: 15 steps.
  for (int ud = 0; ud < 1500; ud += 100) {
    // Entry n is (10n + 1) × 9.999 rounded to two decimals, without trailing zeros but with at
    // least one decimal: 9.999 is logged as 10.0, 11 × 9.999 = 109.989 as 109.99 and 101 × 9.999 =
    // 1009.899 as 1009.9.
    const char* id[] = {"10.0",   "109.99",  "209.98",  "309.97",  "409.96",
                        "509.95", "609.94",  "709.93",  "809.92",  "909.91",
                        "1009.9", "1109.89", "1209.88", "1309.87", "1409.86"};
    // The line shows ud and id as they were before this step's write, so the first one has ud = 0
    // and the last one ud = 1400.
    want.push_back("log alpha = 2050, beta = 2046, id = " + std::string(id[ud / 100]) +
                   ", iq = 29.997, ud = " + std::to_string(ud));
    want.push_back("write Motor.ud=" + std::to_string(ud + 100));
    want.push_back("sleep 0.05");
  }
  // Both peaks are taken at the same 1509.849 mA, but the Alpha line shows it with two decimals
  // and the Beta line with three. The node goes to mode 0 before the new factor is written. The
  // factor is written as a real number (4096.0) and logged as a whole one.
  for (const char* s : {
           "sleep 1.0",
           "log Peak Alpha = 2448 at motor current = 1509.85 mA (theta_e = 3.14)",
           "write Theta_e=-16384",
           "sleep 1.0",
           "log Peak Beta = 2448 at motor current = 1509.849 mA (theta_e = -1.57)",
           "write SetModeOfOperation=0",
           "write Beta.Gainfactor=4096.0",
           "log New Beta Gainfactor = 4096",
           "write Save.Single=3147782",
           "write Save.Single=3148038",
           "status Ready",
           "resume",
       })
    want.push_back(s);
  EXPECT_EQ(host.actions(), want);

  // The progress line's readings, in field order, then the peaks' readings.
  const Strings reads = host.only("read ");
  const Strings step{"Motor.id", "Alpha.Raw",       "Beta.Raw",
                     "Motor.id", "CurrentFeedback", "Motor.ud"};
  // Skips the three reads made before the first progress line. Each step opens with a Motor.id
  // read of its own, ahead of the five that fill the fields.
  EXPECT_EQ(Strings(reads.begin() + 3, reads.begin() + 3 + static_cast<long>(step.size())), step);
  // The biases are read only after both peaks, and Beta.Gainfactor last of all, so the value
  // logged as new can be what the object holds and not what was sent.
  EXPECT_EQ(Strings(reads.end() - 10, reads.end()),
            (Strings{"Motor.id", "Alpha.Filtered", "Motor.id", "Theta_e", "Beta.Filtered",
                     "Motor.id", "Theta_e", "Alpha.Bias", "Beta.Bias", "Beta.Gainfactor"}));
}

// With both peaks at 0 the signals are minus the biases, so the factor is 4096 × alpha_bias /
// 8192, half of Alpha's bias: 8807 gives 4403.5. The stored value rounds halves to the even
// neighbour, so 4402.5 becomes 4402 and 3789.5 becomes 3790.
TEST_F(GainFactor, RealGainWrittenRoundedValueTestedAgainstTheRange) {
  // Peaks of 0 against large biases give the exact halves.
  struct Case {
    std::int64_t alpha_bias;
    const char* written;
    std::int64_t held;  // after the stack's rounding
    bool warns;
  } cases[] = {
      {8807, "4403.5", 4404, true},
      {8805, "4402.5", 4402, false},
      {7577, "3788.5", 3788, true},
      {7579, "3789.5", 3790, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    FakeHost& h = host;  // one node, each case over the last
    // Only the event log is emptied; the node's objects carry over from one case to the next, so
    // each case sets all the biases and peaks it depends on.
    h.events.clear();
    h.set("Alpha.Bias", c.alpha_bias);
    h.set("Beta.Bias", 8192);
    peaks(0, 0);
    h.answers = {Answer::other};
    EXPECT_EQ(calibrate_igainfactor(h), Outcome::done());
    // The first write is the reset to 4096 made before measuring, the second the unrounded result.
    EXPECT_EQ(h.writes_to("Beta.Gainfactor"), (Strings{"4096", c.written}));
    EXPECT_EQ(h.whole("Beta.Gainfactor"), c.held);
    EXPECT_EQ(h.count("log New Beta Gainfactor = " + std::to_string(c.held)), 1u);
    // The warning names the held value: 4403.5 is reported as 4404 and 3788.5 as 3788.
    EXPECT_EQ(h.count(gain_warning(c.held)), c.warns ? 1u : 0u);
    EXPECT_EQ(h.count("log Beta Gainfactor out of bounds!"), c.warns ? 1u : 0u);
    EXPECT_EQ(h.writes_to("Save.Single"), (Strings{"3147782", "3148038"}));
  }
}

TEST_F(GainFactor, WarningAnsweredYesOrNoLeavesTheGainsUnstoredAndTheNodeIdle) {
  // Beta's signal is 2408 - 2048 = 360 against Alpha's 400, which puts the factor above 4403.
  peaks(39168, 16 * 2408);  // 4096 × 400 / 360 = 4551.1
  for (const auto& [answer, result] :
       {std::pair{Answer::yes, Ending::done}, {Answer::no, Ending::declined}}) {
    host.events.clear();
    host.answers = {answer};
    EXPECT_EQ(calibrate_igainfactor(host).ending, result);
    EXPECT_EQ(host.actions().back(), gain_warning(4551));
    EXPECT_EQ(host.whole("Beta.Gainfactor"), 4551);
    EXPECT_EQ(host.whole("Alpha.Gainfactor"), 4096);
    // Unlike the bias procedure, this one asks before it saves. The new factor is in the object at
    // this point, but no Save.Single has been sent, and the node is already back in mode 0.
    EXPECT_TRUE(host.writes_to("Save.Single").empty());
    EXPECT_EQ(host.writes_to("SetModeOfOperation").back(), "0");
    EXPECT_TRUE(host.only("status ").empty());
    EXPECT_EQ(host.count("resume"), 0u);
  }
}

// Separates factors the object can hold from those it cannot. -4096 and 1638400 raise the warning
// and are never written, so the object keeps the 4096 from the reset; 16384 is out of range too
// but fits and is written.
TEST_F(GainFactor, AReversedOrWeakBetaChannelGoesToTheWarningBeforeAnyWrite) {
  // Biases 2048: Alpha's signal is +400 counts.
  struct Case {
    const char* what;
    std::int64_t beta_filtered;
    std::int64_t rounded;  // the factor the warning names
    std::int64_t held;     // Beta.Gainfactor afterwards
  } cases[] = {
      // Beta's signal -400: the channel is wired the wrong way round.
      {"reversed", 16 * 1648, -4096, 4096},
      // +1 count: nearly dead, a factor far beyond UNSIGNED16.
      {"weak", 16 * 2049, 1638400, 4096},
      // Out of range but a value the object holds: written as before.
      {"strong", 16 * 2148, 16384, 16384},
  };
  for (const auto& c : cases) {
    for (const auto& [answer, result] : {std::pair{Answer::yes, Ending::done},
                                         {Answer::no, Ending::declined},
                                         {Answer::other, Ending::done}}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(answer)));
      // A fresh node for every pair of case and answer, used instead of the fixture's own, so a
      // factor held from one run cannot pass for the result of the next.
      FakeHost h;
      h.set("Calibration.i_cal", 1500);
      h.set("Calibration.i_peak", 9999);
      h.formula("Motor.id",
                [](const FakeHost& f) { return canopen::Value(f.whole("Motor.ud") / 10 + 1); });
      const std::int64_t beta = c.beta_filtered;
      h.formula("Alpha.Filtered", [](const FakeHost& f) {
        return canopen::Value(std::int64_t{f.whole("Theta_e") == 32767 ? 39168 : 32768});
      });
      h.formula("Beta.Filtered", [beta](const FakeHost& f) {
        return canopen::Value(f.whole("Theta_e") == -16384 ? beta : std::int64_t{32768});
      });
      h.answers = {answer};
      Outcome got;
      // A factor the object cannot hold has to end in the warning, not in an exception from the
      // write. The result is assigned inside the macro, hence the separate declaration above.
      ASSERT_NO_THROW(got = calibrate_igainfactor(h));
      EXPECT_EQ(got.ending, result);
      EXPECT_EQ(h.count(gain_warning(c.rounded)), 1u);
      EXPECT_EQ(h.count("log Beta Gainfactor out of bounds!"), 1u);
      EXPECT_EQ(h.whole("Beta.Gainfactor"), c.held);
      // The "New" line gives what the object holds, so after a skipped write it shows 4096 while
      // the warning shows the computed factor.
      EXPECT_EQ(h.count("log New Beta Gainfactor = " + std::to_string(c.held)), 1u);
      // Stored only when the warning's answer lets the procedure go on.
      EXPECT_EQ(h.writes_to("Save.Single").size(), answer == Answer::other ? 2u : 0u);
    }
  }
}

TEST_F(GainFactor, PeakBetaEqualToItsBiasEndsWithAnErrorAndNothingMoreWritten) {
  // A Beta signal of 2048 - 2048 = 0 would be the divisor of the factor, so the procedure has to
  // stop before dividing.
  peaks(39168, 32768);  // Beta peaks at 2048, its bias
  host.answers.clear();
  const std::string text =
      "Beta Gainfactor cannot be computed: peak Beta equals the Beta bias (2048)";
  EXPECT_EQ(calibrate_igainfactor(host), Outcome::failed(text));
  const Strings actions = host.actions();
  ASSERT_GE(actions.size(), 3u);
  // The node is idled first, then the text is logged and shown. "warning " is a plain notice and
  // "warn " a question with an answer; the space in each prefix keeps the two apart when events
  // are filtered.
  EXPECT_EQ(Strings(actions.end() - 3, actions.end()),
            (Strings{"write SetModeOfOperation=0", "log " + text, "warning " + text}));
  EXPECT_EQ(host.writes_to("Beta.Gainfactor"), Strings{"4096"});
  EXPECT_EQ(host.whole("Beta.Gainfactor"), 4096);
  EXPECT_TRUE(host.writes_to("Save.Single").empty());
  EXPECT_TRUE(host.only("warn ").empty());
}

TEST_F(GainFactor, GuardAtOrAbove1000SkipsTheRampAndMeasuresAtOnce) {
  // Replaces the fixture's rising current with a constant 1200 per mille, i.e. 1200 × 9.999 =
  // 11998.8 mA, already far above the 1500 mA target before a voltage is applied.
  host.formula("Motor.id", [](const FakeHost&) { return canopen::Value(std::int64_t{1200}); });
  EXPECT_EQ(calibrate_igainfactor(host), Outcome::done());
  EXPECT_TRUE(host.writes_to("Motor.ud").empty());
  EXPECT_EQ(host.count("log Peak Alpha = 2448 at motor current = 11998.8 mA (theta_e = 3.14)"), 1u);
  EXPECT_EQ(host.writes_to("Save.Single"), (Strings{"3147782", "3148038"}));
}

TEST_F(GainFactor, RampThatNeverReachesGoesOnWithoutAMessage) {
  // The current never rises, so only the ramp's own limit ends it: 320 steps of 100 reach 32000.
  // The procedure then measures and finishes as usual.
  host.formula("Motor.id", [](const FakeHost&) { return canopen::Value(std::int64_t{0}); });
  EXPECT_EQ(calibrate_igainfactor(host), Outcome::done());
  const Strings ud = host.writes_to("Motor.ud");
  EXPECT_EQ(ud.size(), 320u);
  EXPECT_EQ(ud.back(), "32000");
  EXPECT_TRUE(host.only("warn ").empty());
  EXPECT_TRUE(host.only("warning ").empty());
  EXPECT_EQ(host.events.back(), "resume");
}

TEST_F(GainFactor, DeviceFailureEndsTheProcedureWhereItHappens) {
  // Alpha's half succeeds and the first read of Beta fails. The exception reaches the caller at
  // once: no later step is recorded, mode 12 stays set and "resume" is not sent.
  host.failing = {"Beta.Filtered"};
  EXPECT_THROW(calibrate_igainfactor(host), canopen::Error);
  EXPECT_EQ(host.events.back(), "read Beta.Filtered");
  EXPECT_EQ(host.writes_to("SetModeOfOperation"), Strings{"12"});
  EXPECT_EQ(host.count("resume"), 0u);
}

}  // namespace
}  // namespace vantle::calibration
