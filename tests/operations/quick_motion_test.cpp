// The quick tests' steps on a simulated drive, through a host in memory.
#include "operations/quick_motion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "canopen/errors.hpp"
#include "fake_host.hpp"
#include "sim/drive_fixture.hpp"

namespace vantle::operations::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::uint16_t kControlWordIndex = 0x6040;

class QuickTestTest : public sim::test::DriveTest {
 protected:
  /// The ControlWord values the drive accepted, oldest first.
  std::vector<std::int64_t> control_words() const {
    std::vector<std::int64_t> out;
    for (const auto& w : sim_->writes()) {
      if (w.index == kControlWordIndex)
        out.push_back(w.data.at(0) | w.data.at(1) << 8);
    }
    return out;
  }

  FakeHost host_;
};

TEST_F(QuickTestTest, AWaitThatRunsOutTakesBit4BackAndRefusesThroughTheHost) {
  struct Case {
    const char* what;
    int selector;
    std::function<void()> fault;
    const char* refusal;
    const char* poll;
    double limit;
  } cases[] = {
      {"new set-point never acknowledged", 3, [this] { drive_->stall_bit12(true); },
       "Position test stopped: the node did not acknowledge the new set-point within 1 s.", "0.01",
       drive::kSetPointAckLimit},
      {"previous acknowledge never clears", 3,
       [this] {
         write("ControlWord", drive::kPositionControl | drive::kControlBit4);
         ASSERT_NE(read("StatusWord") & drive::kStatusBit12, 0);
         drive_->stall_bit12(true);
         write("ControlWord", drive::kPositionControl);
       },
       "Position test stopped: the node still acknowledged its previous set-point after 1 s.",
       "0.01", drive::kSetPointAckLimit},
      {"homing never attained", 4, [this] { drive_->stall_bit12(true); },
       "Homing stopped: the node did not report homing attained within 30 s.", "0.1",
       drive::kHomingLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& mode = *drive::test_mode(c.selector);
    select_test_mode(*node_, mode, host_);
    c.fault();
    sim_->clear_writes();
    host_.events.clear();
    const auto start = clock_->now();

    EXPECT_EQ(run_test_command(*node_, mode, 90, host_), Outcome::failed(c.refusal));

    // The refusal is the last thing the user sees: one log line, one message.
    ASSERT_GE(host_.events.size(), 2u);
    EXPECT_EQ(host_.events[host_.events.size() - 2], std::string("log ") + c.refusal);
    EXPECT_EQ(host_.events.back(), std::string("warning ") + c.refusal);
    EXPECT_EQ(host_.only("warning ").size(), 1u);
    // Every wait went through the host, at the poll period, until the limit.
    const auto sleeps = host_.only("sleep ");
    EXPECT_FALSE(sleeps.empty());
    EXPECT_THAT(sleeps, Each(std::string(c.poll)));
    EXPECT_GE(clock_->now() - start, seconds(c.limit));
    // Bit 4 is down at the end, so that the next command raises it afresh.
    const auto words = control_words();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back() & drive::kControlBit4, 0);
    EXPECT_EQ(read("ControlWord") & drive::kControlBit4, 0);
    host_.events.clear();
    TearDown();
    SetUp();
  }
}

TEST_F(QuickTestTest, AnAcknowledgedMoveRaisesBit4OnceAndTakesItBack) {
  const auto& mode = *drive::test_mode(3);
  select_test_mode(*node_, mode, host_);
  sim_->clear_writes();
  host_.events.clear();
  EXPECT_EQ(run_test_command(*node_, mode, 90, host_), Outcome::done());
  EXPECT_THAT(host_.events, ElementsAre("log Set TargetPosition += 90 degrees"));
  EXPECT_THAT(control_words(),
              ElementsAre(drive::kPositionControl | drive::kControlBit4, drive::kPositionControl));
}

TEST_F(QuickTestTest, IdleHasNoCommandAndSendsNothing) {
  sim_->clear_writes();
  EXPECT_THROW(run_test_command(*node_, *drive::test_mode(0), 5, host_), std::invalid_argument);
  EXPECT_TRUE(sim_->writes().empty());
  EXPECT_TRUE(host_.events.empty());
}

}  // namespace
}  // namespace vantle::operations::testing

namespace vantle::operations::testing {
namespace {

// A reset drops the mode and the command: the test must not go on as if the
// drive were still following it.
TEST_F(QuickTestTest, ANodeResetWhileACommandWaitsEndsItWithTheNodeAndTheTest) {
  const drive::TestMode& homing = drive::kTestModes[4];
  select_test_mode(*node_, homing, host_);
  drive_->stall_bit12(true);
  auto reset = clock_->start_timer(
      seconds(0.5),
      [this] {
        const std::array<std::uint8_t, 2> frame{0x81, 3};
        network_->send_message(0, frame);
      },
      false);
  try {
    run_test_command(*node_, homing, 0, host_);
    ADD_FAILURE() << "no NodeResetError";
  } catch (const canopen::NodeResetError& e) {
    EXPECT_EQ(e.node(), 3);
    EXPECT_STREQ(e.what(), "Node 3 was reset during the Homing test");
  }
}

}  // namespace
}  // namespace vantle::operations::testing
