// A program's output or a file's text as lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vantle::test {

/// The lines of `text`, without their line breaks, "\r\n" as well as "\n".
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vantle::test
