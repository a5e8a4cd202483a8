// vantle-cli: the window's procedures from the command line.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "util/log_file.hpp"

int main(int argc, char** argv) {
  // A reader of standard output that goes away ends a write with an error,
  // not the process, so that the bus is left as a command leaves it.
  std::signal(SIGPIPE, SIG_IGN);
  // The same log file as the window's: one place for every line either wrote.
  vantle::set_process_log_file(std::make_shared<vantle::LogFile>(
      "vantle-cli", vantle::default_log_path([](const char* name) { return std::getenv(name); })));
  return vantle::cli::main_with(std::vector<std::string>(argv + 1, argv + argc));
}
