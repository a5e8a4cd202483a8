// The drives a program energised, followed through its writes and left idle
// on the way out; a simulated drive shows what it was left doing.
#include "operations/safe_stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "canopen/errors.hpp"
#include "operations/quick_motion.hpp"
#include "sim/drive_fixture.hpp"

namespace vantle::operations::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Follows a simulated drive through its writes: a watcher notes which nodes were put in a mode,
// and leave_drives_idle then brings those to rest. The tests energise the drive, check
// energised_drives(), and read back what the drive was left with. The watcher and the list of
// drives outlive a single test, so TearDown clears both.
class SafeStopTest : public sim::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    follow_energised_drives();
  }
  void TearDown() override {
    // The watcher goes before the list is emptied and the base class takes the drive down, so no
    // later write can add a node again.
    canopen::set_write_watcher({});
    forget_energised_drives();
    DriveTest::TearDown();
  }
  std::vector<std::string> leave_idle() {
    std::vector<std::string> log;
    leave_drives_idle([&log](const std::string& line) { log.push_back(line); });
    return log;
  }
};

TEST_F(SafeStopTest, ADriveLeftInAModeIsGivenZeroTargetsModeZeroAndShutdown) {
  struct Case {
    int mode;
    const char* target;
    std::int64_t value;
  } cases[] = {
      {drive::kTestModes[1].drive_mode, "TargetTorque", 300},
      {drive::kTestModes[2].drive_mode, "TargetVelocity", 131241},
      {12, "Motor.ud", 3600},
  };
  // The drive is not rebuilt between passes; each one starts from the idle state the previous one
  // checked, with the list of energised drives empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    enable(c.mode);
    write(c.target, c.value);
    EXPECT_THAT(energised_drives(), ElementsAre(3));
    EXPECT_THAT(leave_idle(), ElementsAre("Leaving node 3 idle", "Setting Mode = IDLE"));
    EXPECT_EQ(read(c.target), 0);
    EXPECT_EQ(read("SetModeOfOperation"), 0);
    EXPECT_EQ(read("ControlWord"), 6);
    EXPECT_TRUE(energised_drives().empty());
  }
}

TEST_F(SafeStopTest, ADriveThatWasPutBackInModeZeroIsLeftAlone) {
  enable(drive::kTestModes[2].drive_mode);
  write("TargetVelocity", 1000);
  write("SetModeOfOperation", 0);
  EXPECT_TRUE(energised_drives().empty());
  // The mode was already set back to 0, so from here on a single write by leave_idle() would be a
  // failure.
  sim_->clear_writes();
  EXPECT_TRUE(leave_idle().empty());
  EXPECT_TRUE(sim_->writes().empty());
}

TEST_F(SafeStopTest, ANodeThatDoesNotAnswerCostsOneLineAndOneTimeOut) {
  enable(drive::kTestModes[1].drive_mode);
  write("TargetTorque", 300);
  sim_->set_powered(false);
  const auto log = leave_idle();
  // The announcement and the failure are the whole log: after the first error no further step is
  // tried on this node.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[1], HasSubstr("Node 3 could not be left idle: "));
}

}  // namespace
}  // namespace vantle::operations::testing
