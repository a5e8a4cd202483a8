// vantle-cli: the window's procedures from the command line.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/program.hpp"
#include "util/log_file.hpp"
#include "util/program_arguments.hpp"

int main(int argc, char** argv) {
#if !defined(_WIN32)
  // A reader of standard output that goes away ends a write with an error,
  // not the process, so that the bus is left as a command leaves it.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  vantle::use_binary_standard_streams();
  // The same log file as the window's: one place for every line either wrote.
  vantle::set_process_log_file(std::make_shared<vantle::LogFile>(
      "vantle-cli", vantle::default_log_path([](const char* name) { return std::getenv(name); })));
  const std::vector<std::string> args = vantle::utf8_arguments(argc, argv);
  return vantle::cli::main_with(std::vector<std::string>(args.begin() + 1, args.end()));
}
