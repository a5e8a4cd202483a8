// The Calibrate menu from the window, on the simulated drive and its
// calibration physics, with the virtual clock (the 16 s ramps pass at once).
#include <cmath>

#include "util/real_text.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

/// Expects the calibration warning with exactly `text` and answers `answer`
/// (wxID_YES or wxID_NO).
class ExpectWarning : public wxExpectModal<wxMessageDialog> {
 public:
  // The base class holds the answer to give; the text is kept here for the comparison when the
  // dialog comes up.
  ExpectWarning(const wxString& text, int answer)
      : wxExpectModal<wxMessageDialog>(answer), text_(text) {
    Describe("warning \"" + text + "\"");
  }

 protected:
  // Runs in place of showing the dialog. The checks are non-fatal, so a wrong text is reported and
  // the handler still gets its answer and runs to its end.
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(dialog->GetMessage().utf8_string(), text_.utf8_string());
    EXPECT_EQ(dialog->GetTitle(), "Warning!");
    EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxYES_NO);
    return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
  }

 private:
  wxString text_;
};

class CalibrationTest : public WindowTest {
 protected:
  // Finds the item by its label, sends its menu event and returns the lines logged while the
  // handler ran. A missing label is reported as a failure here, but the event is still sent.
  Strings menu(const char* item) {
    const int id = frame_->frame_menubar->FindMenuItem("Calibrate", item);
    EXPECT_NE(id, wxNOT_FOUND) << item;
    return logged([&] { send_command(frame_, wxEVT_MENU, id); });
  }

  // Status bar fields count from 0, so this is the second one.
  std::string status() const { return frame_->frame_statusbar->GetStatusText(1).utf8_string(); }

  static std::int64_t integer(sim::SimNode& sim, const char* name) {
    return to_int64(sim.value(name));
  }

  /// Restarts node `id` and lets it boot: the values it shows afterwards are
  /// the ones it stored.
  void reset_node(int id) {
    frame_->network->reset_node(id);
    clock_->advance(seconds(0.1));
  }
};

// The truths are the constants the simulated drive is built from. The calibration has to find them
// by measuring, and the test then compares what the node stored with them.
TEST_F(CalibrationTest, CalibrateActiveVantleOnDefaultsStoresWhatTheDriveIsMadeOf) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  const auto truths = sim_drive(3).truths();
  send_command(frame_->Plus, wxEVT_BUTTON);
  // Selects a test and marks it as the last mode, so that the run has something to leave: "Setting
  // Mode = IDLE" must be logged, and both must be back at 0 afterwards.
  frame_->choice_test->SetSelection(2);
  frame_->lastMode = 2;

  // A dialog here would reach the hook installed in the test program's main, which reports a
  // failure and answers OK.
  const auto log = menu("Calibrate Active Vantle");  // no dialog may show
  EXPECT_TRUE(in_order(log, {"Running full calibration for Vantle 3", "Testing magnetic encoder...",
                             "Event handler 'calibrate_ibias'", "Setting Mode = IDLE",
                             "Turning off ADC Monitor", "Event handler 'calibrate_igainfactor'",
                             "Event handler 'calibrate_enczero'", "Turning on ADC Monitor"}));
  EXPECT_FALSE(contains(log, "Ending calibration..."));
  EXPECT_EQ(status(), "Ready");
  EXPECT_TRUE(frame_->ADC_ON);
  EXPECT_EQ(frame_->lastMode, 0);
  EXPECT_EQ(frame_->choice_test->GetSelection(), 0);

  // Without this reset the checks below could pass on working values that were never stored.
  reset_node(3);
  EXPECT_EQ(integer(sim, "Alpha.Bias"), std::llround(truths.current_sense.alpha.bias));
  EXPECT_EQ(integer(sim, "Beta.Bias"), std::llround(truths.current_sense.beta.bias));
  // Alpha stays at 4096, which is unity, and Beta gets the factor that is compared with the
  // drive's own, within one count.
  EXPECT_EQ(integer(sim, "Alpha.Gainfactor"), 4096);
  EXPECT_NEAR(static_cast<double>(integer(sim, "Beta.Gainfactor")),
              truths.current_sense.beta_gain_factor(), 1.0);
  // The electrical zero repeats once for each pair of poles, so it is only known within one such
  // cycle. With 8 poles the cycle would be 4096 * 2 / 8 = 1024, and a zero of 2500 would be
  // expected as 452.
  const double cycle = 4096.0 * 2 / truths.encoder.pole_count;
  EXPECT_NEAR(static_cast<double>(integer(sim, "Calibration.e_zero")),
              std::fmod(truths.encoder.electrical_zero, cycle), 1.0);
  EXPECT_EQ(integer(sim, "Calibration.e_polarity"), truths.encoder.polarity);
}

TEST_F(CalibrationTest, EncoderLagStoresTheMeanOfBothDirections) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  const auto truths = sim_drive(3).truths();
  const auto log = menu("Encoder Lag");
  // The log rounds each direction to a whole number, but the mean is taken from the unrounded
  // values. Lags of 10.25 and 12.25 would be logged as 10 and 12 with a factor of 11.25.
  const double mean = (truths.lag.forward + truths.lag.backward) / 2;
  EXPECT_TRUE(contains(log, "Lag_1: " + std::to_string(std::llround(truths.lag.forward)) +
                                ", Lag_2: " + std::to_string(std::llround(truths.lag.backward)) +
                                ", Setting LagFactor: " + format_real(mean)))
      << log.back();
  reset_node(3);
  // Compared exactly: the factor must come back from storage without any rounding.
  EXPECT_EQ(canopen::to_double(sim.value("EncoderConfig.LagFactor")), mean);
  EXPECT_EQ(integer(sim, "SetModeOfOperation"), 0);
}

TEST_F(CalibrationTest, AllActiveVantlesRunsOnEachNodeAndSelectsTheStartingOneAgain) {
  use_bus("sim:3,5");
  start();
  // Setting the selection sends no event, so the choice event follows by hand. Node 5 is the
  // second entry, while the run begins with node 3, so the selection has to move away and come
  // back.
  frame_->choice_id->SetSelection(1);
  logged([&] { send_command(frame_->choice_id, wxEVT_CHOICE); });
  ASSERT_EQ(frame_->getID(), 5);

  const auto log = menu("Calibrate All Active Vantles");
  // Guards the call to front() below, which is undefined on an empty list.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "[3, 5]");
  EXPECT_TRUE(in_order(
      log, {"[3, 5]", "3", "Running full calibration for Vantle 3",
            "Event handler 'calibrate_ibias'", "Event handler 'calibrate_igainfactor'",
            "Event handler 'calibrate_enczero'", "5", "Running full calibration for Vantle 5",
            "Event handler 'calibrate_ibias'", "Event handler 'calibrate_igainfactor'",
            "Event handler 'calibrate_enczero'", "Selected node = 5"}));
  // The encoder test belongs to the run on the single active node; the run over all nodes leaves
  // it out.
  EXPECT_FALSE(contains(log, "Testing magnetic encoder..."));
  EXPECT_EQ(frame_->getID(), 5);
  EXPECT_EQ(frame_->choice_id->GetSelection(), 1);
  // Each node is compared with its own drive, so a bias written to the wrong node shows up where
  // the two drives differ.
  for (int id : {3, 5}) {
    EXPECT_EQ(integer(sim_node(id), "Alpha.Bias"),
              std::llround(sim_drive(id).truths().current_sense.alpha.bias))
        << id;
  }
}

TEST_F(CalibrationTest, ABiasWarningLeavesTheBiasesStoredAndAnswersDecideTheSequence) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  auto truths = sim_drive(3).truths();
  // 11 above the upper bound of 2089 in the warning. The change is made on a copy and takes effect
  // only through set_truths.
  truths.current_sense.alpha.bias = 2100;
  sim_drive(3).set_truths(truths);
  const std::string warning =
      "iSense Bias out of bounds!\n\nAlpha Bias: 2100\nBeta Bias: " +
      std::to_string(std::llround(truths.current_sense.beta.bias)) +
      "\nAcceptable Range: 2007 - 2089\n\nDebugging steps:\n- Ensure proper configuration file "
      "has been loaded\n- Verify phase leads are properly connected\n\nWould you like to "
      "continue calibration?";

  // No: the sequence ends after the bias procedure.
  send_command(frame_->Plus, wxEVT_BUTTON);
  Strings log;
  // The macro runs the statement in a block of its own, which is why the log is declared before
  // it. It also fails the test if the expected dialog never comes.
  wxTEST_DIALOG(log = menu("Calibrate Active Vantle"), ExpectWarning(warning, wxID_NO));
  EXPECT_EQ(log.back(), "Ending calibration...");
  EXPECT_TRUE(contains(log, "iSense Bias out of bounds!"));
  EXPECT_FALSE(contains(log, "Event handler 'calibrate_igainfactor'"));
  // Answering No leaves things as the bias step had them: its status text, the monitor off and the
  // drive still in that step's mode.
  EXPECT_EQ(status(), "Calibrating ibias...");
  EXPECT_FALSE(frame_->ADC_ON) << "a warning leaves the monitor off";
  EXPECT_EQ(integer(sim, "SetModeOfOperation"), 12);
  reset_node(3);
  EXPECT_EQ(integer(sim, "Alpha.Bias"), 2100) << "stored before the range test";

  // Yes: the gain factor and the encoder zero still run.
  wxTEST_DIALOG(log = menu("Calibrate Active Vantle"), ExpectWarning(warning, wxID_YES));
  EXPECT_FALSE(contains(log, "Ending calibration..."));
  EXPECT_TRUE(in_order(log, {"iSense Bias out of bounds!", "Event handler 'calibrate_igainfactor'",
                             "Event handler 'calibrate_enczero'"}));
  EXPECT_EQ(status(), "Ready");
  EXPECT_FALSE(frame_->ADC_ON) << "the monitor was off when this run started";
}

/// Expects a calibration warning whose text starts with `start`, and answers
/// `answer`.
class ExpectWarningStarting : public wxExpectModal<wxMessageDialog> {
 public:
  // Only the start of the text is compared, so the digits of the measured factor after it are left
  // open.
  ExpectWarningStarting(const std::string& start, int answer)
      : wxExpectModal<wxMessageDialog>(answer), start_(start) {
    Describe("warning starting \"" + start + "\"");
  }

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    const std::string text = dialog->GetMessage().utf8_string();
    EXPECT_TRUE(text.starts_with(start_)) << text;
    // The range may stand anywhere in the text. Its bounds are 7.5 percent either side of 4096,
    // rounded: 3788.8 and 4403.2.
    EXPECT_NE(text.find("Acceptable Range: 3789 - 4403"), std::string::npos) << text;
    EXPECT_EQ(dialog->GetTitle(), "Warning!");
    return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
  }

 private:
  std::string start_;
};

TEST_F(CalibrationTest, AReversedBetaChannelGivesTheGainWarningAndTheAnswerDecides) {
  for (int answer : {wxID_NO, wxID_YES}) {
    SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
    use_bus("sim:3");
    start();
    auto truths = sim_drive(3).truths();
    // A negated gain makes the measured factor negative, which is why the expected text ends in a
    // minus sign.
    truths.current_sense.beta.gain = -truths.current_sense.beta.gain;  // leads swapped
    sim_drive(3).set_truths(truths);
    Strings log;
    ::testing::internal::CaptureStderr();
    wxTEST_DIALOG(
        log = menu("Calibrate Active Vantle"),
        ExpectWarningStarting("Beta Gainfactor out of bounds! \n\nGainfactor: -", answer));
    // Ends the capture begun before the dialog. GoogleTest allows one stderr capture at a time, so
    // this must happen before the next pass starts another.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_TRUE(
        in_order(log, {"Event handler 'calibrate_igainfactor'", "Beta Gainfactor out of bounds!"}));
    // No stops the sequence at the gain step and leaves its status text standing; Yes goes on to
    // the encoder zero and ends at "Ready".
    if (answer == wxID_NO) {
      EXPECT_EQ(log.back(), "Ending calibration...");
      EXPECT_FALSE(contains(log, "Event handler 'calibrate_enczero'"));
      EXPECT_EQ(status(), "Calibrating igainfactor...");
    } else {
      EXPECT_FALSE(contains(log, "Ending calibration..."));
      EXPECT_TRUE(contains(log, "Event handler 'calibrate_enczero'"));
      EXPECT_EQ(status(), "Ready");
    }
    // The factor could not be held, so Beta keeps unity, unstored.
    EXPECT_EQ(integer(sim_node(3), "Beta.Gainfactor"), 4096);
    // Gives the next answer a fresh window and drive. After the last pass the new set-up is the
    // one that GoogleTest's own TearDown takes down.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vantle::test
