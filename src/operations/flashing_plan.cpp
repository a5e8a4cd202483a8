/*
 * Plans the flashing programs and words their results, without running anything or keeping state.
 * The bootloader's version text settles which kind of command lines is built, and
 * update_firmware() runs those in order until one fails. Each program's outcome then comes back
 * here twice, once for the log line and once for the failure text shown to the user.
 */
#include "operations/flashing_plan.hpp"

#include <cstring>
#include <sstream>

#include "util/data_folder.hpp"

namespace vantle::operations {

bool is_first_bootloader(const std::string& version_text) {
  return version_text == kUnreadBootloaderVersion;
}

std::vector<std::string> command_words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  // Runs of whitespace count as one separator and quotes have no special meaning; a blank setting
  // gives an empty vector.
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

std::vector<std::vector<std::string>> flashing_commands(bool first_bootloader,
                                                        const std::string& port,
                                                        const std::string& node,
                                                        const std::string& image,
                                                        const std::string& interpreter) {
  if (first_bootloader) {
    // blhost gets port and node as a single argument: "can0" and "3" become "can0,3".
    const std::string where = port + "," + node;
    // The order matters: erase, then write, then reset. The caller stops at the first failure, so
    // a failed write is never followed by the reset.
    return {{"blhost", "-p", where, "flash-erase-all"},
            {"blhost", "-p", where, "write-memory", "0x8000", image},
            {"blhost", "-p", where, "reset"}};
  }
  // Only the interpreter setting is split into words. The image path is appended whole, so blanks
  // in it survive.
  auto script = command_words(interpreter);
  for (const auto& a : {vantle::data_path("flashv4"), port, node, image})
    script.push_back(a);
  return {script};
}

std::string flashing_status_line(const std::string& program, const ProgramOutcome& outcome) {
  if (outcome.exit_status)
    return program + " ended with status " + std::to_string(*outcome.exit_status);
  if (outcome.signal)
    return program + " ended with signal " + std::to_string(*outcome.signal);
  return program + " ended with a signal";
}

std::optional<std::string> flashing_failure(const ProgramOutcome& outcome) {
  // Tested first, so that the time limit is reported whatever status or signal the outcome also
  // holds.
  if (outcome.timed_out) {
    const auto minutes = kFlashingProgramLimit.count();
    return "was stopped after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  if (outcome.exit_status) {
    if (*outcome.exit_status == 0)
      return std::nullopt;
    return "ended with exit status " + std::to_string(*outcome.exit_status);
  }
  if (outcome.signal) {
#if defined(_WIN32)
    const char* name = nullptr;  // Windows ends no process by a signal
#else
    const char* name = strsignal(*outcome.signal);
#endif
    return "was killed by signal " + std::to_string(*outcome.signal) +
           (name ? " (" + std::string(name) + ")" : std::string());
  }
  return std::string("ended without an exit status");
}

std::string flashing_start_failure(const std::string& reason) {
  return "could not be started: " + reason;
}

std::string flashing_failure_message(const std::string& program, const std::string& what) {
  return "Firmware update failed: " + program + " " + what +
         ".\n\nNo further flashing program was run. The node may still be in its bootloader, "
         "where a scan does not find it: run the update again, or switch the node off and on.";
}

std::array<std::uint8_t, 2> bootloader_entry_data(std::uint16_t code) {
  // For example, 0x1234 gives {0x34, 0x12}.
  return {static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
}

}  // namespace vantle::operations
