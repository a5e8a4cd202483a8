/*
 * Routes the runner's lines: printout() filters by the verbose flag and hands on to print_line(),
 * which uses either the installed sink or standard output plus the log file; diagnostic() bypasses
 * the sink.
 */
#include "runner/output.hpp"

#include <iostream>

#include "runner/state.hpp"
#include "util/log_file.hpp"

namespace canopen_runner {
namespace {
// Built on first use, so it exists even for a call during static initialisation.
std::function<void(std::string_view)>& line_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void set_line_sink(std::function<void(std::string_view)> sink) {
  line_sink() = std::move(sink);
}

void printout(std::string_view text, bool override) {
  if (verbose || override)
    print_line(text);
}

void print_line(std::string_view text) {
  if (const auto& sink = line_sink()) {
    sink(text);
    return;
  }
  std::cout << text << std::endl;
  vantle::copy_to_log_file(text);
}

void diagnostic(std::string_view text) {
  std::cerr << text << std::endl;
  vantle::copy_to_log_file(text);
}

}  // namespace canopen_runner
