// The window's command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/bus_choice.hpp"
#include "operations/settings.hpp"

namespace vantle::app {

/// Environment variable holding the support page address, for when
/// --support-url is not given.
inline constexpr const char* kSupportUrlVariable = "VANTLE_SUPPORT_URL";
using operations::Environment;
using operations::kBootloaderCodeVariable;
using operations::kScriptInterpreterVariable;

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

/// Parses the arguments after the program name, with the settings that the
/// environment gives where no option does. Throws std::invalid_argument with
/// a message for the user.
Options parse_options(const std::vector<std::string>& args, const Environment& env);

/// The --help text.
std::string usage();

}  // namespace vantle::app
