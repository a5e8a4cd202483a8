#include "app/log.hpp"

#include <iostream>

namespace vantle::app {

void log_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

}  // namespace vantle::app
