// vantle-cli's commands: each one connects as the window does and runs the
// window's procedures on the chosen node through a Session.
#pragma once

#include "cli/request.hpp"

namespace vantle::cli {

/// Runs `request` and returns the exit status. Every output goes to the
/// process's standard output and standard error.
int run(const Request& request);

/// The program: parses `args` (after the program name) and runs them.
int main_with(const std::vector<std::string>& args);

}  // namespace vantle::cli
