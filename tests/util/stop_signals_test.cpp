// Stop signals in this process: noted, not fatal at the first; stop points
// throw once one has come, except under a hold; a running program is stopped
// by the second signal under a hold and left alone by the first.
#include "util/stop_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "util/external_program.hpp"

namespace vantle {
namespace {

using namespace std::chrono_literals;

class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    install_stop_signals([this](int signal, int count) {
      last_signal_ = signal;
      last_count_ = count;
    });
    reset_stop_signals_for_test();
  }
  void TearDown() override {
    install_stop_signals();
    reset_stop_signals_for_test();
  }
  /// Waits for the watcher thread to pass on `count` signals.
  void await_notice(int count) {
    for (int i = 0; i < 500 && last_count_ < count; ++i)
      std::this_thread::sleep_for(10ms);
  }
  std::atomic<int> last_signal_{0};
  std::atomic<int> last_count_{0};
};

TEST_F(StopSignals, TheFirstSignalIsNotedAndEveryStopPointAfterItThrows) {
  EXPECT_NO_THROW(check_stop());
  raise(SIGTERM);
  EXPECT_EQ(stop_signal(), SIGTERM);
  EXPECT_EQ(stop_signals_received(), 1);
  for (int i = 0; i < 2; ++i) {
    try {
      check_stop();
      ADD_FAILURE() << "no Interrupted";
    } catch (const Interrupted& e) {
      EXPECT_EQ(e.signal(), SIGTERM);
      EXPECT_STREQ(e.what(), "stopped by SIGTERM");
    }
  }
  await_notice(1);
  EXPECT_EQ(last_signal_, SIGTERM);
  EXPECT_EQ(last_count_, 1);
}

TEST_F(StopSignals, UnderAHoldStopPointsLetTheWorkGoOnAndTheSecondSignalIsNotFatal) {
  {
    const HardStopHold hold;
    raise(SIGINT);
    EXPECT_NO_THROW(check_stop());
    raise(SIGHUP);  // without the hold, this would end the test program
    EXPECT_EQ(stop_signals_received(), 2);
    EXPECT_EQ(stop_signal(), SIGINT);
    EXPECT_NO_THROW(check_stop());
  }
  EXPECT_THROW(check_stop(), Interrupted);
  await_notice(2);
  EXPECT_EQ(last_count_, 2);
}

TEST_F(StopSignals, ARunningProgramIsStoppedByTheSecondSignalAndNotByTheFirst) {
  const std::string marker = ::testing::TempDir() + "stop_signals_marker";
  struct Case {
    int signals;
    bool finished;
  } cases[] = {{1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    reset_stop_signals_for_test();
    std::remove(marker.c_str());
    const HardStopHold hold;
    std::thread signaller([&c] {
      std::this_thread::sleep_for(200ms);
      for (int i = 0; i < c.signals; ++i)
        raise(SIGINT);
    });
    const ProgramOutcome outcome =
        run_program({"sh", "-c", "sleep 1; echo done > \"$0\"", marker}, std::chrono::seconds(20));
    signaller.join();
    EXPECT_EQ(outcome.stopped, !c.finished);
    EXPECT_EQ(std::ifstream(marker).good(), c.finished);
    if (c.finished) {
      EXPECT_EQ(outcome.exit_status, 0);
    }
  }
}

}  // namespace
}  // namespace vantle
