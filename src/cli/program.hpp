// vantle-cli as a program: the command line parsed, the bus connected, the
// command run, and its outcome turned into the exit status, the document and
// the log file's last line.
#pragma once

#include <string>
#include <vector>

#include "cli/request.hpp"

namespace vantle::cli {

/// Runs `request` and returns the exit status. Every output goes to the
/// process's standard output and standard error.
int run(const Request& request);

/// The program: parses `args` (after the program name) and runs them.
int main_with(const std::vector<std::string>& args);

}  // namespace vantle::cli
