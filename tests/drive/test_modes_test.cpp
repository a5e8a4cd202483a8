// The test selector's modes, the mode read back from a node and the value box.
#include "drive/test_modes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vantle::drive {
namespace {

TEST(TestModes, TheSelectorsTable) {
  struct Case {
    const char* label;
    int drive_mode;
    const char* log_line;
    Command command;
    bool logs_read_back;
  } cases[] = {
      {"Idle", 0, "Setting Mode = IDLE", Command::none, false},
      {"Trq (mNm)", 4, "Setting Mode = TORQUE", Command::torque, false},
      {"Vel (RPM)", 3, "Setting Mode = VELOCITY", Command::speed, true},
      {"Pos (deg)", 1, "Setting Mode = POSITION", Command::move, true},
      {"Homing", 6, "Setting Mode = HOMING", Command::homing_offset, true},
  };
  ASSERT_EQ(kTestModes.size(), std::size(cases));
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const auto& c = cases[i];
    const TestMode* m = test_mode(i);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->label, c.label) << i;
    EXPECT_EQ(m->drive_mode, c.drive_mode) << i;
    EXPECT_EQ(m->log_line, c.log_line) << i;
    EXPECT_EQ(m->command, c.command) << i;
    EXPECT_EQ(m->logs_read_back, c.logs_read_back) << i;
  }
  for (int outside : {-1, 5, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    EXPECT_EQ(test_mode(outside), nullptr) << outside;
}

TEST(TestModes, ModeReadBackFromANode) {
  // The modes the selector shows; every other INTEGER8 mode, and anything a
  // wider read could give, leaves the selector alone.
  struct Shown {
    std::int64_t mode;
    int selector;
  } shown[] = {{0, 0}, {4, 1}, {3, 2}, {1, 3}, {6, 4}};
  for (std::int64_t mode = -128; mode <= 127; ++mode) {
    std::optional<int> want;
    for (const auto& s : shown) {
      if (s.mode == mode)
        want = s.selector;
    }
    EXPECT_EQ(selector_for_drive_mode(mode), want) << mode;
  }
  for (std::int64_t mode : {std::int64_t{256}, std::int64_t{4} + (std::int64_t{1} << 32),
                            std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(selector_for_drive_mode(mode), std::nullopt) << mode;
  }
}

TEST(TestModes, ValueBoxTakesWholeNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"100", 100}, {"  -90\t", -90}, {"+5000", 5000}, {"1_000", 1000}, {"-1_000_000", -1000000},
      {"0", 0},     {"-0", 0},        {"1.5", {}},     {"12abc", {}},   {"   ", {}},
      {"", {}},     {"1__0", {}},     {"_1", {}},      {"1_", {}},      {"+", {}},
      {"+-1", {}},  {"1 000", {}},    {"1e3", {}},     {"0x10", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_test_value(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vantle::drive
