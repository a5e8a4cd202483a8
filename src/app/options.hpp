// The utility's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/bus_choice.hpp"

namespace vantle::app {

/// Environment variable holding the support page address, for when
/// --support-url is not given.
inline constexpr const char* kSupportUrlVariable = "VANTLE_SUPPORT_URL";

struct Options {
  std::optional<link::BusChoice> bus;  ///< --simulate: overrides VANTLE_CAN_BUS
  std::string support_url;             ///< empty when neither option nor variable gives one
  bool help = false;
};

/// Parses the arguments after the program name. Throws std::invalid_argument
/// with a message for the user. `env_support_url` is the value of
/// VANTLE_SUPPORT_URL (nullptr when unset).
Options parse_options(const std::vector<std::string>& args, const char* env_support_url);

/// The --help text.
std::string usage();

}  // namespace vantle::app
