// The firmware update's settings: the bootloader-entry code and the command
// that runs the flashing script, as the window and vantle-cli both take them
// (an option, else the environment, else the default below).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/bus_choice.hpp"

namespace vantle::operations {

/// The controller firmware's bootloader-entry code, for when
/// --bootloader-code is not given.
inline constexpr const char* kBootloaderCodeVariable = "VANTLE_BOOTLOADER_CODE";
/// The command that runs the flashing script, for when
/// --script-interpreter is not given.
inline constexpr const char* kScriptInterpreterVariable = "VANTLE_SCRIPT_INTERPRETER";

/// Reads an environment variable; nullptr when unset.
using Environment = std::function<const char*(const char*)>;

/// The script interpreter command where no setting names one: "python" on
/// Windows (the launcher python.org installs), "python3" elsewhere.
std::string default_script_interpreter(const std::string& os);

/// A bootloader-entry code as typed: decimal or 0x-prefixed hexadecimal, 0
/// to 0xFFFF; nullopt for anything else.
std::optional<std::uint16_t> parse_bootloader_code(const std::string& text);

struct FirmwareSettings {
  /// The two data bytes of the bootloader-entry frame, as a number sent low
  /// byte first; nullopt when nothing gives one.
  std::optional<std::uint16_t> bootloader_code;
  /// The command, split at blanks, that runs the flashing script.
  std::string script_interpreter;
};

/// The settings in force from what the option or the environment gave
/// (`code`, and `interpreter`, empty for none): the code given, else the one
/// the devices on `bus` are known to take (the simulated controllers' own);
/// the interpreter given, else the default on `os`.
FirmwareSettings firmware_settings_in_force(std::optional<std::uint16_t> code,
                                            const std::string& interpreter,
                                            const link::BusChoice& bus, const std::string& os);

}  // namespace vantle::operations
