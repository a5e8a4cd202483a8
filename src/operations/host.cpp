/*
 * Logs a refusal before showing it, and folds text of several lines into the single line the log
 * takes.
 */
#include "operations/host.hpp"

#include <sstream>

namespace vantle::operations {

void Host::refuse(const std::string& text) {
  log(one_line(text));
  message(Severity::warning, text);
}

std::string one_line(const std::string& text) {
  std::string line;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part);) {
    if (part.find_first_not_of(" \t") == std::string::npos)
      continue;
    // A part that already ends in a blank gets no second one.
    if (!line.empty() && line.back() != ' ')
      line += ' ';
    line += part;
  }
  return line;
}

}  // namespace vantle::operations
