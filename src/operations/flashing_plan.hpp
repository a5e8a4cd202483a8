// The flashing plan of a firmware update, decided without a front end: the
// bootloader's version test, the flashing programs' command lines, the entry
// frame's data, and how a program's end is told.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/external_program.hpp"

namespace vantle::operations {

/// The version text taken when the bootloader's version cannot be read: the
/// text of the version word 0x01000000.
inline constexpr const char* kUnreadBootloaderVersion = "1.0.0";

/// Longest a flashing program may run. An update takes about 30 seconds;
/// five minutes leaves room for a slow adapter and still ends a program that
/// hangs on a bus that no longer answers.
inline constexpr std::chrono::minutes kFlashingProgramLimit{5};

/// The first bootloader (version text "1.0.0"), which only the Windows tool
/// blhost can flash. The text always holds three plain decimal numbers.
bool is_first_bootloader(const std::string& version_text);

/// The interpreter setting as an argument vector: the words between blanks.
std::vector<std::string> command_words(const std::string& command);

/// The flashing programs' command lines, in the order they run: blhost's
/// erase, write and reset for the first bootloader, else the interpreter
/// running the flashv4 script. `port` and `node` are the selectors' texts as
/// shown, `image` the chosen file's full path.
std::vector<std::vector<std::string>> flashing_commands(bool first_bootloader,
                                                        const std::string& port,
                                                        const std::string& node,
                                                        const std::string& image,
                                                        const std::string& interpreter);

/// The log line for a flashing program that ended: "python3 ended with
/// status 0", "blhost ended with signal 9".
std::string flashing_status_line(const std::string& program, const ProgramOutcome& outcome);

/// What went wrong with a flashing program, as the user is told it after
/// its name ("ended with exit status 2", "was killed by signal 9 (Killed)",
/// "was stopped after 5 minutes"); nullopt when it ended with status 0.
std::optional<std::string> flashing_failure(const ProgramOutcome& outcome);
/// The same for a program that could not be started.
std::string flashing_start_failure(const std::string& reason);

/// The error box of a failed firmware update: the program, what happened,
/// and that the node may have been left in its bootloader.
std::string flashing_failure_message(const std::string& program, const std::string& what);

/// Status field 1 after an update whose flashing program failed.
inline constexpr const char* kFirmwareUpdateFailed = "Firmware update failed";

/// The bootloader-entry frame's two data bytes: the code, low byte first as
/// CANopen orders every number on the bus.
std::array<std::uint8_t, 2> bootloader_entry_data(std::uint16_t code);

}  // namespace vantle::operations
