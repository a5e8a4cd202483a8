// What the bus trace tests share: scratch files and their lines read back,
// and a matcher for a line's form.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::can::trace_test {

// gtest's regular expressions are POSIX ones on Linux and a small subset
// without brackets or counts on Windows; std::regex reads these alike.
MATCHER_P(MatchesPattern, pattern, std::string("matches ") + pattern) {
  return std::regex_match(arg, std::regex(pattern));
}

inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "trace_" + std::to_string(getpid()) + "_" + name;
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A fresh file, removed again at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& name) : path_(temp_path(name)) {
    std::remove(path_.c_str());
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantle::can::trace_test
