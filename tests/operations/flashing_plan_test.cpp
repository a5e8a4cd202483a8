// The flashing plan: version test, command lines, entry frame, how programs ended.
#include "operations/flashing_plan.hpp"

#include <gtest/gtest.h>

#include "operations/scan.hpp"

namespace vantle::operations {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// Checks the functions behind the firmware update without any bus or host: which version counts as
// the first bootloader, the argument lists for both flashing paths, the bytes of the entry frame
// and the words for how a program ended. Each test feeds in plain values and compares the results,
// so no state passes between them and their order does not matter.
TEST(FlashingPlan, OnlyVersionOneZeroZeroIsTheFirstBootloader) {
  EXPECT_TRUE(is_first_bootloader(kUnreadBootloaderVersion));
  EXPECT_TRUE(is_first_bootloader(get_version(0x01000000)));
  // Near misses, each differing in one field or more: 1.0.1, 1.1.0, 2.256.0, 0.0.0 and 16.0.0. An
  // all-zero word is therefore not taken for an unread version.
  for (std::uint32_t word : {0x01000001u, 0x01000100u, 0x02010000u, 0x00000000u, 0x10000000u})
    EXPECT_FALSE(is_first_bootloader(get_version(word))) << get_version(word);
}

TEST(FlashingPlan, CommandLinesOfBothPaths) {
  // The blank in the path must not split it: the image stays one argument. The same goes for the
  // semicolon in the script's case below.
  EXPECT_EQ(flashing_commands(true, "can0", "5", "/home/t/fw v2.bin", "python3"),
            (Lines{{"blhost", "-p", "can0,5", "flash-erase-all"},
                   {"blhost", "-p", "can0,5", "write-memory", "0x8000", "/home/t/fw v2.bin"},
                   {"blhost", "-p", "can0,5", "reset"}}));
  EXPECT_EQ(flashing_commands(false, "can1", "12", "/f/a;b.ebin", "python3"),
            (Lines{{"python3", "flashv4", "can1", "12", "/f/a;b.ebin"}}));
  // An interpreter command with arguments of its own, split at blanks only.
  EXPECT_EQ(flashing_commands(false, "can0", "3", "x.bin", "  py  -3 "),
            (Lines{{"py", "-3", "flashv4", "can0", "3", "x.bin"}}));
}

TEST(FlashingPlan, EntryFrameCarriesTheCodeLowByteFirst) {
  // 0xB007 is sent as 0x07, then 0xB0. The second check shows that a small code still fills both
  // bytes.
  EXPECT_EQ(bootloader_entry_data(0xB007), (std::array<std::uint8_t, 2>{0x07, 0xB0}));
  EXPECT_EQ(bootloader_entry_data(0x0001), (std::array<std::uint8_t, 2>{0x01, 0x00}));
}

TEST(FlashingPlan, HowAFlashingProgramEndedIsToldInWords) {
  // failure is empty only for exit status 0; a status, a signal or a time-out each give a text.
  struct Case {
    ProgramOutcome outcome;
    std::string status_line;
    std::optional<std::string> failure;
  } cases[] = {
    {{0, false, std::nullopt}, "blhost ended with status 0", std::nullopt},
    {{2, false, std::nullopt}, "blhost ended with status 2", "ended with exit status 2"},
#if defined(_WIN32)
    // Windows names no signal (and ends no program by one).
    {{std::nullopt, false, 15}, "blhost ended with signal 15", "was killed by signal 15"},
#else
    {{std::nullopt, false, 15},
     "blhost ended with signal 15",
     "was killed by signal 15 (Terminated)"},
#endif
    {{std::nullopt, true, std::nullopt},
     "blhost ended with a signal",
     "was stopped after 5 minutes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flashing_status_line("blhost", c.outcome), c.status_line);
    EXPECT_EQ(flashing_failure(c.outcome), c.failure) << c.status_line;
  }
  EXPECT_EQ(flashing_start_failure("Permission denied"), "could not be started: Permission denied");
  const std::string message = flashing_failure_message("python3", "ended with exit status 2");
  // The message adds the full stop and a blank line after the reason, so reasons are passed in
  // without a closing stop.
  EXPECT_TRUE(message.starts_with("Firmware update failed: python3 ended with exit status 2.\n\n"));
  EXPECT_NE(message.find("may still be in its bootloader"), std::string::npos);
}

}  // namespace
}  // namespace vantle::operations
