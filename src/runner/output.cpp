#include "runner/output.hpp"

#include <iostream>

#include "runner/state.hpp"
#include "util/log_file.hpp"

namespace canopen_runner {

void printout(std::string_view text, bool override) {
  if (verbose || override)
    print_line(text);
}

void print_line(std::string_view text) {
  std::cout << text << std::endl;
  vantle::copy_to_log_file(text);
}

void diagnostic(std::string_view text) {
  std::cerr << text << std::endl;
  vantle::copy_to_log_file(text);
}

}  // namespace canopen_runner
