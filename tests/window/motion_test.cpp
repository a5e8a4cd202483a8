// The quick motion tests from the window: the test selector and Go, on the
// simulated drive, with the virtual clock.
#include <functional>
#include <optional>
#include <utility>

#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;
using NamedWrite = std::pair<std::string, std::int64_t>;
using NamedWrites = std::vector<NamedWrite>;

// Drives the window's test selector and Go button against a simulated bus and checks what comes
// out: log lines, dialogs, the objects the drive accepted, and lastMode. A typical test starts the
// window, picks a mode with select, enters a value with go, and compares named_writes with the
// expected list. The write list keeps growing, so it is cleared just before the step under test.
// Time is virtual: it moves through run_for, or while a handler waits for the drive. Tests preset
// lastMode to a foreign value to see whether a handler changed it.
class MotionTest : public WindowTest {
 protected:
  // Brings the window up on a bus holding node 3 alone, then drops whatever the start-up wrote, so
  // a test begins with an empty write list. The bus has to be chosen before start. The reference
  // belongs to the current fixture set-up and must be fetched again after a TearDown and SetUp.
  sim::SimNode& start_on_node_3() {
    use_bus("sim:3");
    start();
    auto& sim = sim_node(3);
    sim.clear_writes();
    return sim;
  }

  /// The node's accepted downloads by object name, oldest first.
  static NamedWrites named_writes(const sim::SimNode& sim) {
    // The writes carry only index and subindex, so the names come from the node's own dictionary.
    // Its entry also gives the type needed to turn the raw bytes into a number.
    NamedWrites out;
    for (const auto& w : sim.writes()) {
      const auto* v = sim.dictionary().find(w.index, w.subindex);
      out.emplace_back(v ? v->full_name : "?", to_int64(canopen::decode(v->type, w.data)));
    }
    return out;
  }

  Strings select(int index) {
    // SetSelection on a wxChoice sends no event by itself, so the handler runs only through the
    // command sent on the next line, inside the log capture.
    frame_->choice_test->SetSelection(index);
    return logged([&] { send_command(frame_->choice_test, wxEVT_CHOICE); });
  }

  Strings go(const std::string& value) {
    // ChangeValue, unlike SetValue, raises no text event, so what is logged comes from the button
    // press alone.
    frame_->text_testvalue->ChangeValue(value);
    return logged([&] { send_command(frame_->button_6, wxEVT_BUTTON); });
  }

  /// Runs `action` with standard error captured; returns what it wrote.
  template <typename F>
  std::string errors_of(F&& action) {
    ::testing::internal::CaptureStderr();
    // The action runs at once, between the two capture calls. GoogleTest allows one stderr capture
    // at a time, so the action must not call errors_of itself.
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  /// Lets the drive run for `s` seconds with a window that keeps up.
  void run_for(double s) {
    // One step is 10 ms, so 0.2 s makes 20 steps. The cast cuts off fractions, so time below one
    // step is lost. Pending events are handled after each step, which lets the window react before
    // the clock moves on.
    for (int i = 0; i < static_cast<int>(s * 100); ++i) {
      clock_->advance(seconds(0.01));
      wxTheApp->ProcessPendingEvents();
    }
  }
};

TEST_F(MotionTest, SelectingATestWritesTheEnableSequenceAndTheModeInOrder) {
  // The selector index is not the number the drive gets: index 1 (torque) writes mode 4, index 3
  // (position) writes mode 1. Control words 128, 6 and 15 are the CiA 402 steps fault reset,
  // shutdown and enable operation. Position adds 47, which is 15 plus bit 5 (32), so that a new
  // set-point takes effect immediately.
  struct Case {
    int index;
    const char* log;
    NamedWrites writes;
  } cases[] = {
      {1,
       "Setting Mode = TORQUE",
       {{"ControlWord", 128}, {"ControlWord", 6}, {"ControlWord", 15}, {"SetModeOfOperation", 4}}},
      {2,
       "Setting Mode = VELOCITY",
       {{"ControlWord", 128}, {"ControlWord", 6}, {"ControlWord", 15}, {"SetModeOfOperation", 3}}},
      {3,
       "Setting Mode = POSITION",
       {{"ControlWord", 128},
        {"ControlWord", 6},
        {"ControlWord", 15},
        {"SetModeOfOperation", 1},
        {"ControlWord", 47},
        {"ProfileVelocity", 130000}}},
      {4,
       "Setting Mode = HOMING",
       {{"ControlWord", 128}, {"ControlWord", 6}, {"ControlWord", 15}, {"SetModeOfOperation", 6}}},
      // Idle takes the mode away and leaves the drive enabled.
      {0, "Setting Mode = IDLE", {{"SetModeOfOperation", 0}}},
  };
  auto& sim = start_on_node_3();
  // The cases share one window and one drive, so order matters. Idle comes last and writes no
  // control word, which is why the status check after the loop still finds the drive enabled.
  for (const auto& c : cases) {
    sim.clear_writes();
    // Both presets are markers: 2 shows whether selecting touched lastMode, and "7" shows whether
    // it touched the value box.
    frame_->lastMode = 2;
    frame_->text_testvalue->ChangeValue("7");
    const auto log = select(c.index);
    if (c.index == 0) {
      EXPECT_EQ(log, (Strings{c.log}));
      EXPECT_EQ(frame_->lastMode, 0);
    } else {
      EXPECT_EQ(log, (Strings{"Going OpEnabled", c.log}));
      EXPECT_EQ(frame_->lastMode, 2) << "only Go changes lastMode";
    }
    EXPECT_EQ(named_writes(sim), c.writes) << c.log;
    // Homing starts from offset 0; the other tests leave the box alone.
    EXPECT_EQ(frame_->text_testvalue->GetValue(), c.index == 4 ? "0" : "7") << c.log;
  }
  // The enable sequence left the drive in operation enabled.
  EXPECT_EQ(to_int64(sim.value("StatusWord")) & 0x6F, 0x27);
}

TEST_F(MotionTest, WithNoActiveNodeBothHandlersRefuse) {
  // A bus with no nodes makes start itself open a dialog, which has to be expected here. It leaves
  // the window without an active node.
  use_bus("sim:");
  wxTEST_DIALOG(start(), ExpectMessage("No Vantles Found! \nDebug:\nPower Connection\nCAN "
                                       "Connection\n\nVerify Connection and Retry"));
  frame_->choice_test->SetSelection(2);
  // Declared outside because wxTEST_DIALOG runs its code in a block of its own, and the captured
  // lines are needed afterwards.
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->choice_test, wxEVT_CHOICE); }),
                ExpectMessage("No active node!"));
  EXPECT_EQ(log, (Strings{"No active node!"}));
  // The selector handler falls back to idle (0) when it refuses, so the selector does not show a
  // mode that no drive is in.
  EXPECT_EQ(frame_->choice_test->GetSelection(), 0);

  frame_->choice_test->SetSelection(3);
  frame_->text_testvalue->ChangeValue("90");
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_6, wxEVT_BUTTON); }),
                ExpectMessage("No active node!"));
  EXPECT_EQ(log, (Strings{"No active node!"}));
  EXPECT_EQ(frame_->choice_test->GetSelection(), 3) << "Go leaves the selector alone";
}

TEST_F(MotionTest, GoRefusesAnEmptyBoxIdleAndTextThatIsNoWholeNumber) {
  auto& sim = start_on_node_3();
  // A real mode is selected first, so the empty box alone explains the refusal that follows. The
  // writes of that selection are then cleared, because the last line expects none from any of the
  // refused presses.
  select(2);
  sim.clear_writes();
  frame_->lastMode = 2;

  Strings log;
  wxTEST_DIALOG(log = go(""), ExpectMessage("No input value!"));
  EXPECT_EQ(log, (Strings{"No input value!"}));
  EXPECT_EQ(frame_->lastMode, 2);

  // Not a whole number: an error on standard error, no dialog, and the mode
  // is not even looked at.
  for (const char* text : {"1.5", "12abc", "   ", "abc", "1__0"}) {
    for (int index : {2, 0}) {
      frame_->choice_test->SetSelection(index);
      // Each text is tried with velocity and with idle selected. The same error for both shows
      // that the text is checked before the mode. A box of blanks counts as bad text, not as
      // empty, and "1__0" fails although a single underscore between digits is accepted elsewhere.
      std::string err;
      err = errors_of([&] { log = go(text); });
      EXPECT_TRUE(log.empty()) << text;
      EXPECT_NE(err.find("not a whole number"), std::string::npos) << text << ": " << err;
      EXPECT_EQ(frame_->lastMode, 2) << text;
    }
  }

  frame_->choice_test->SetSelection(0);
  wxTEST_DIALOG(log = go("5"), ExpectMessage("No mode selected!"));
  EXPECT_EQ(log, (Strings{"No mode selected!"}));
  // With a valid number and idle selected, Go still sets lastMode to 0 before refusing; the
  // earlier refusals left it at 2.
  EXPECT_EQ(frame_->lastMode, 0);
  EXPECT_TRUE(sim.writes().empty());
}

// The share is taken from the rating times the gear ratio, here 1922.485 mNm. Typing 1000 gives
// 1000 / 1922.485 = 52.02 %, sent as 520 per mille. Typing 5000 is cut to the full 1922.485 mNm,
// so the log shows the clamped value and the drive gets 1000. Negative values mirror this.
TEST_F(MotionTest, TorqueCommandsAreClampedToTheRatingAndLoggedWithTheirShare) {
  struct Case {
    const char* typed;
    const char* log;
    std::int64_t target_torque;  // per mille, as the drive got it
  } cases[] = {
      {"1000", "Set TargetTorque = 1000 mNm (52.02% max)", 520},
      {"5000", "Set TargetTorque = 1922.4852071005917 mNm (100.0% max)", 1000},
      {"-5000", "Set TargetTorque = -1922.4852071005917 mNm (-100.0% max)", -1000},
      {"0", "Set TargetTorque = 0 mNm (0.0% max)", 0},
      {"-1_000", "Set TargetTorque = -1000 mNm (-52.02% max)", -520},
  };
  auto& sim = start_on_node_3();
  // Each expected figure in the table rests on this rating, so another value stops the test here.
  ASSERT_EQ(to_int64(sim.value("RatedTorque")), 100);
  select(1);
  for (const auto& c : cases) {
    sim.clear_writes();
    // Reset in each round, so that a 1 left by the previous round cannot pass for this one's
    // result.
    frame_->lastMode = 0;
    EXPECT_EQ(go(c.typed), (Strings{c.log}));
    EXPECT_EQ(named_writes(sim), (NamedWrites{{"TargetTorque", c.target_torque}})) << c.typed;
    EXPECT_EQ(frame_->lastMode, 1);
  }
}

TEST_F(MotionTest, ATorqueTestWithNoRatingWritesNoTarget) {
  auto& sim = start_on_node_3();
  select(1);
  // The rating is changed inside the simulated node, after the mode was selected. With a rating of
  // 0 there is no maximum to take a share of, so Go reports on standard error and neither writes a
  // target nor touches lastMode.
  sim.set_value("RatedTorque", std::int64_t{0});
  sim.clear_writes();
  frame_->lastMode = 3;
  std::string err;
  Strings log;
  err = errors_of([&] { log = go("1000"); });
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(sim.writes().empty());
  EXPECT_EQ(frame_->lastMode, 3);
}

TEST_F(MotionTest, AVelocityTestOf100RpmShows100OnceTheDriveHasSettled) {
  auto& sim = start_on_node_3();
  send_command(frame_->Plus, wxEVT_BUTTON);
  select(2);
  sim.clear_writes();
  EXPECT_EQ(go("100"), (Strings{"Set TargetVelocity = 100 RPM"}));
  // 100 RPM at the output is 131241.657 counts/s at the motor, rounded to 131242. Converted back
  // for the readout, that is 100.0003 RPM, which shows as 100.
  EXPECT_EQ(named_writes(sim), (NamedWrites{{"TargetVelocity", 131242}}));
  EXPECT_EQ(frame_->lastMode, 2);
  // The target does not take effect at once; the drive needs simulated time to reach it, and the
  // label needs pending events to be handled.
  run_for(3);
  EXPECT_EQ(to_int64(sim.value("VelocityFeedback")), 131242);
  EXPECT_EQ(frame_->Vrpm->GetLabel(), "100");

  // A following scan idles the node before it looks for nodes.
  sim.clear_writes();
  const auto log = logged([&] { send_command(frame_->button_1, wxEVT_BUTTON); });
  EXPECT_TRUE(in_order(log, {"Idling...", "Found node 3!"}));
  // Calling front on an empty vector is undefined, so the test has to stop here if nothing was
  // written.
  ASSERT_FALSE(sim.writes().empty());
  EXPECT_EQ(named_writes(sim).front(), (NamedWrite{"SetModeOfOperation", 0}));
  EXPECT_EQ(frame_->lastMode, 0);
}

TEST_F(MotionTest, OverheatingDuringAVelocityTestStopsIt) {
  auto& sim = start_on_node_3();
  send_command(frame_->Plus, wxEVT_BUTTON);
  select(2);
  go("100");
  run_for(1);
  // Makes sure the motor is turning before the heat is applied; otherwise the standstill checked
  // at the end would prove nothing.
  ASSERT_GT(to_int64(sim.value("VelocityFeedback")), 0);
  sim_drive(3).force_temperature(101);
  sim.clear_writes();
  Strings log;
  // No button is pressed here: the stop has to come from what the window does on its own while 0.2
  // s, or 20 steps, go by.
  log = logged([&] { run_for(0.2); });
  EXPECT_TRUE(contains(log, "Vantle Overheating - Stopping test..."));
  ASSERT_FALSE(sim.writes().empty());
  EXPECT_EQ(named_writes(sim).front(), (NamedWrite{"SetModeOfOperation", 0}));
  EXPECT_EQ(frame_->lastMode, 0);
  EXPECT_EQ(frame_->button_6->GetLabel(), "Go");
  // With its mode taken away the drive coasts to a stop.
  sim_drive(3).force_temperature(std::nullopt);
  run_for(5);
  EXPECT_EQ(to_int64(sim.value("VelocityFeedback")), 0);
}

TEST_F(MotionTest, APositionTestMovesByTheTypedAngleWithTheSetPointHandshake) {
  auto& sim = start_on_node_3();
  select(3);
  run_for(0.1);
  // The move is relative, so the expected target is built from the position read just before Go.
  // 19686.2485 counts are sent as 19686.
  const auto before = to_int64(sim.value("PositionFeedback"));
  sim.clear_writes();
  EXPECT_EQ(go("90"), (Strings{"Set TargetPosition += 90 degrees"}));
  // 90 degrees at the output are 19686.248520710058 counts at the motor.
  EXPECT_EQ(
      named_writes(sim),
      (NamedWrites{{"TargetPosition", before + 19686}, {"ControlWord", 63}, {"ControlWord", 47}}));
  EXPECT_EQ(frame_->lastMode, 3);
  run_for(2);  // 19686 counts at 130000 counts/s
  EXPECT_EQ(to_int64(sim.value("PositionFeedback")), before + 19686);
}

TEST_F(MotionTest, ASetPointTheDriveNeverAcknowledgesEndsInADialog) {
  auto& sim = start_on_node_3();
  select(3);
  // A value other than position's 3, so that the check at the end can tell a test that did not
  // start.
  frame_->lastMode = 1;
  sim_drive(3).stall_bit12(true);
  sim.clear_writes();
  // The handler waits on the virtual clock, so the time spent inside go can be measured exactly
  // and costs no real second.
  const auto start = clock_->now();
  Strings log;
  wxTEST_DIALOG(log = go("90"),
                ExpectMessage("Position test stopped: the node did not acknowledge the new "
                              "set-point within 1 s."));
  // The target line is logged before the wait begins, so it appears even though the move is then
  // given up.
  EXPECT_EQ(log, (Strings{"Set TargetPosition += 90 degrees",
                          "Position test stopped: the node did not acknowledge the new set-point "
                          "within 1 s."}));
  const auto waited = clock_->now() - start;
  EXPECT_GE(waited, seconds(1.0));
  EXPECT_LT(waited, seconds(1.1));
  // The new set-point bit is taken back, and the test did not start.
  EXPECT_EQ(named_writes(sim),
            (NamedWrites{{"TargetPosition", to_int64(sim.value("TargetPosition"))},
                         {"ControlWord", 63},
                         {"ControlWord", 47}}));
  EXPECT_EQ(frame_->lastMode, 1);
}

TEST_F(MotionTest, AnAcknowledgeThatNeverClearsStopsBeforeTheNewSetPoint) {
  auto& sim = start_on_node_3();
  select(3);
  // A set-point announced and acknowledged, then the drive stops answering
  // the handshake: bit 12 stays set.
  frame_->node->write("ControlWord", std::int64_t{63});
  // 4096 is bit 12, the set-point acknowledge. It has to be set before the stall below, because
  // the stall freezes it in that state.
  ASSERT_NE(to_int64(sim.value("StatusWord")) & 4096, 0);
  sim_drive(3).stall_bit12(true);
  // Dropping bit 4 (63 to 47) would normally make the drive clear its acknowledge; while stalled
  // it does not.
  frame_->node->write("ControlWord", std::int64_t{47});
  sim.clear_writes();
  Strings log;
  wxTEST_DIALOG(log = go("90"),
                ExpectMessage("Position test stopped: the node still acknowledged its previous "
                              "set-point after 1 s."));
  EXPECT_EQ(log.size(), 2u);
  // The target is written before the wait, but 63 must not appear: with the old acknowledge still
  // standing, the drive could not signal that it took a new set-point.
  const auto writes = named_writes(sim);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes.front().first, "TargetPosition");
  EXPECT_EQ(writes.back(), (NamedWrite{"ControlWord", 47}));
}

TEST_F(MotionTest, AfterAPositionWaitRanOutTheNextGoStartsANewSetPoint) {
  // The drive acknowledges too late, or not at all while it is stalled;
  // afterwards it answers at once again.
  struct Case {
    const char* what;
    std::function<void(sim::VantleDrive&)> slow;
    std::function<void(sim::VantleDrive&)> well;
  } cases[] = {
      {"acknowledge delayed past the limit",
       [](sim::VantleDrive& d) { d.delay_set_point_ack(seconds(1.5)); },
       [](sim::VantleDrive& d) { d.delay_set_point_ack(Duration::zero()); }},
      {"acknowledge withheld", [](sim::VantleDrive& d) { d.stall_bit12(true); },
       [](sim::VantleDrive& d) { d.stall_bit12(false); }},
  };
  // Each round needs a fresh window and drive, so the fixture is torn down and set up by hand at
  // the end. The final SetUp leaves a fixture for the TearDown that GoogleTest calls itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& sim = start_on_node_3();
    select(3);
    c.slow(sim_drive(3));
    wxTEST_DIALOG(go("90"), ExpectMessage("Position test stopped: the node did not acknowledge "
                                          "the new set-point within 1 s."));
    run_for(1);  // a late acknowledge comes now, and goes with bit 4
    c.well(sim_drive(3));
    // Read only after the late acknowledge has had its time, since the abandoned move may have
    // shifted the motor.
    const auto before = to_int64(sim.value("PositionFeedback"));
    sim.clear_writes();
    EXPECT_EQ(go("90"), (Strings{"Set TargetPosition += 90 degrees"}));
    EXPECT_EQ(named_writes(sim),
              (NamedWrites{
                  {"TargetPosition", before + 19686}, {"ControlWord", 63}, {"ControlWord", 47}}));
    EXPECT_EQ(frame_->lastMode, 3);
    TearDown();
    SetUp();
  }
}

TEST_F(MotionTest, HomingAppliesTheOffsetAndTakesBit4BackOnceAttained) {
  auto& sim = start_on_node_3();
  select(4);
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "0");
  sim.clear_writes();
  EXPECT_TRUE(go("500").empty()) << "homing logs nothing";
  // Bit 4 starts the homing run (15 | 16 = 31) and 15 takes it back. Both writes and the position
  // of 500 are there as soon as go returns, without run_for, so the handler itself waits for the
  // drive.
  EXPECT_EQ(named_writes(sim),
            (NamedWrites{{"HomingOffset", 500}, {"ControlWord", 15 | 16}, {"ControlWord", 15}}));
  EXPECT_EQ(to_int64(sim.value("PositionFeedback")), 500);
  EXPECT_EQ(frame_->lastMode, 4);
}

TEST_F(MotionTest, HomingThatNeverAttainsEndsInADialogAfterHalfAMinute) {
  auto& sim = start_on_node_3();
  select(4);
  // In homing mode bit 12 means homing attained, so the same stall that withholds a set-point
  // acknowledge keeps this run from finishing.
  sim_drive(3).stall_bit12(true);
  sim.clear_writes();
  const auto start = clock_->now();
  Strings log;
  wxTEST_DIALOG(
      log = go("0"),
      ExpectMessage("Homing stopped: the node did not report homing attained within 30 s."));
  EXPECT_GE(clock_->now() - start, seconds(30));
  EXPECT_LT(clock_->now() - start, seconds(30.5));
  // The start bit is taken back: the homing run stops.
  EXPECT_EQ(named_writes(sim),
            (NamedWrites{{"HomingOffset", 0}, {"ControlWord", 31}, {"ControlWord", 15}}));
  EXPECT_EQ(frame_->lastMode, 0);

  // And the next Go starts homing afresh.
  sim_drive(3).stall_bit12(false);
  // The homing mode is not selected again: the drive is still in it, and Go needs only the offset
  // and a fresh rise of bit 4.
  sim.clear_writes();
  EXPECT_TRUE(go("500").empty());
  EXPECT_EQ(named_writes(sim),
            (NamedWrites{{"HomingOffset", 500}, {"ControlWord", 31}, {"ControlWord", 15}}));
  EXPECT_EQ(to_int64(sim.value("PositionFeedback")), 500);
  EXPECT_EQ(frame_->lastMode, 4);
}

TEST_F(MotionTest, AFailedTransferEndsTheHandlerAndKeepsEarlierWrites) {
  auto& sim = start_on_node_3();
  frame_->lastMode = 1;
  // The enable sequence goes through and the mode write that follows it fails, so the failure
  // falls in the middle of the handler.
  sim.ignore_object(0x6060);  // SetModeOfOperation goes unanswered
  sim.clear_writes();
  frame_->choice_test->SetSelection(2);
  std::string err;
  const auto log =
      logged([&] { err = errors_of([&] { send_command(frame_->choice_test, wxEVT_CHOICE); }); });
  // The mode line is logged before its write is tried, so it appears although the drive never took
  // the mode.
  EXPECT_EQ(log, (Strings{"Going OpEnabled", "Setting Mode = VELOCITY"}));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(named_writes(sim),
            (NamedWrites{{"ControlWord", 128}, {"ControlWord", 6}, {"ControlWord", 15}}));
  EXPECT_EQ(frame_->lastMode, 1);
}

}  // namespace
}  // namespace vantle::test
