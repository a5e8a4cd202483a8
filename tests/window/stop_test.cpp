// The window stopped by a signal: a procedure that energised the drive ends
// at its next step, every drive the window energised is left idle, and the
// process ends with 128 + the signal. The signals are real (raise()), caught
// by the window's own handlers.
#include <signal.h>

#include <thread>

#include "operations/safe_stop.hpp"
#include "util/stop_signals.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

class WindowStopTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    reset_stop_signals_for_test();
  }
  void TearDown() override {
    reset_stop_signals_for_test();
    WindowTest::TearDown();
  }

  /// Runs the posted stop: the signal watcher posts it from its own thread.
  Strings stop_runs() {
    Strings log;
    for (int i = 0; i < 500 && exit_status_ < 0; ++i) {
      const Strings more = logged([&] { wxTheApp->ProcessPendingEvents(); });
      log.insert(log.end(), more.begin(), more.end());
      if (exit_status_ < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The window destroyed itself on the way out.
    frame_ = nullptr;
    app().frame = nullptr;
    return log;
  }

  std::int64_t integer(int id, const char* name) { return to_int64(sim_node(id).value(name)); }

  void expect_left_idle(int id, const char* target) {
    EXPECT_EQ(integer(id, target), 0) << target;
    EXPECT_EQ(integer(id, "SetModeOfOperation"), 0);
    EXPECT_EQ(integer(id, "ControlWord"), 6);
  }
};

TEST_F(WindowStopTest, ASignalDuringAProcedureStopsItAndLeavesTheDriveIdle) {
  struct Case {
    const char* item;
    int signal;
    const char* target;
    const char* procedure;
  } cases[] = {
      {"Encoder Zero", SIGTERM, "Motor.ud", "Encoder Zero"},
      {"Current Sense Gainfactor", SIGHUP, "Motor.ud", "Current Sense Gainfactor"},
      {"Encoder Lag", SIGINT, "TargetTorque", "Encoder Lag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    use_bus("sim:3");
    start();
    // The signal comes once the procedure has energised the drive.
    bool raised = false;
    auto watch = clock_->start_timer(seconds(0.05), [&] {
      if (!raised && integer(3, "SetModeOfOperation") != 0 && integer(3, c.target) != 0) {
        raised = true;
        raise(c.signal);
      }
    });
    const int id = frame_->frame_menubar->FindMenuItem("Calibrate", c.item);
    Strings log = logged([&] { send_command(frame_, wxEVT_MENU, id); });
    watch.reset();
    ASSERT_TRUE(raised);
    const Strings end = stop_runs();
    log.insert(log.end(), end.begin(), end.end());
    EXPECT_EQ(exit_status_, 128 + c.signal);
    EXPECT_TRUE(in_order(log, {"Stopped by " + signal_name(c.signal) + " during " + c.procedure,
                               "Leaving node 3 idle", "Setting Mode = IDLE", "Closing Frame..."}));
    expect_left_idle(3, c.target);
    exit_status_ = -1;
    reset_stop_signals_for_test();
    sim::remove_simulated_buses();
  }
}

TEST_F(WindowStopTest, ASignalWhileAQuickTestRunsLeavesTheDriveIdle) {
  use_bus("sim:3");
  start();
  frame_->choice_test->SetSelection(2);
  logged([&] { send_command(frame_->choice_test, wxEVT_CHOICE); });
  frame_->text_testvalue->ChangeValue("100");
  logged([&] { send_command(frame_->button_6, wxEVT_BUTTON); });
  ASSERT_EQ(integer(3, "SetModeOfOperation"), 3);
  ASSERT_NE(integer(3, "TargetVelocity"), 0);
  EXPECT_EQ(operations::energised_drives(), std::vector<int>{3});
  raise(SIGTERM);
  const Strings log = stop_runs();
  EXPECT_EQ(exit_status_, 128 + SIGTERM);
  EXPECT_TRUE(in_order(log, {"Stopped by SIGTERM", "Leaving node 3 idle", "Setting Mode = IDLE",
                             "Closing Frame..."}));
  expect_left_idle(3, "TargetVelocity");
}

}  // namespace
}  // namespace vantle::test
