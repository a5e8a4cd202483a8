#include "runner/output.hpp"

#include <iostream>

#include "runner/state.hpp"

namespace canopen_runner {

void printout(std::string_view text, bool override) {
  if (verbose || override)
    print_line(text);
}

void print_line(std::string_view text) {
  std::cout << text << std::endl;
}

void diagnostic(std::string_view text) {
  std::cerr << text << std::endl;
}

}  // namespace canopen_runner
