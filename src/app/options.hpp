// The utility's command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/bus_choice.hpp"

namespace vantle::app {

/// Environment variable holding the support page address, for when
/// --support-url is not given.
inline constexpr const char* kSupportUrlVariable = "VANTLE_SUPPORT_URL";
/// The controller firmware's bootloader-entry code, for when
/// --bootloader-code is not given.
inline constexpr const char* kBootloaderCodeVariable = "VANTLE_BOOTLOADER_CODE";
/// The command that runs the flashing script, for when
/// --script-interpreter is not given.
inline constexpr const char* kScriptInterpreterVariable = "VANTLE_SCRIPT_INTERPRETER";

/// The script interpreter command where no setting names one: "python" on
/// Windows (the launcher python.org installs), "python3" elsewhere.
std::string default_script_interpreter(const std::string& os);

/// A bootloader-entry code as typed: decimal or 0x-prefixed hexadecimal, 0
/// to 0xFFFF; nullopt for anything else.
std::optional<std::uint16_t> parse_bootloader_code(const std::string& text);

/// Reads an environment variable; nullptr when unset.
using Environment = std::function<const char*(const char*)>;

struct Options {
  std::optional<link::BusChoice> bus;  ///< --simulate: overrides VANTLE_CAN_BUS
  std::string support_url;             ///< empty when neither option nor variable gives one
  /// The two data bytes of the bootloader-entry frame, as a number sent low
  /// byte first; nullopt when no setting gives one.
  std::optional<std::uint16_t> bootloader_code;
  /// The command, split at blanks, that runs the flashing script; empty
  /// when no setting gives one (the system's default then applies).
  std::string script_interpreter;
  /// --quit-after-start: close the window as soon as start-up has finished,
  /// for scripted checks of an installation.
  bool quit_after_start = false;
  bool help = false;
  bool version = false;  ///< --version: print the version line and end
};

/// The bootloader-entry code in force: the option's or the variable's, else
/// the one the devices on `bus` are known to take (the simulated
/// controllers' own, with --simulate or VANTLE_CAN_BUS=sim); nullopt when
/// none gives one.
std::optional<std::uint16_t> bootloader_code_in_force(const Options& options,
                                                      const link::BusChoice& bus);

/// Parses the arguments after the program name, with the settings that the
/// environment gives where no option does. Throws std::invalid_argument with
/// a message for the user.
Options parse_options(const std::vector<std::string>& args, const Environment& env);

/// The --help text.
std::string usage();

}  // namespace vantle::app
