/*
 * Sends a line to standard output first, then to the log file.
 */
#include "app/log.hpp"

#include <iostream>

#include "util/log_file.hpp"

namespace vantle::app {

void log_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
  vantle::copy_to_log_file(line);
}

}  // namespace vantle::app
