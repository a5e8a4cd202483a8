// What the log file tests share: a scratch folder, a forked process the test
// steps through, and the lines a log file holds read back.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/portable.hpp"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantle::log_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scratch {
 public:
  Scratch() : path_(test::make_scratch_folder("vantle-log")) {}
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

#if !defined(_WIN32)
// A forked process the test steps through. Either side waits for the
// other's signal with a bound, so that a hang fails the test instead of
// stopping it; the child's exit code is its verdict.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
      throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      to_ = up[1];
      from_ = down[0];
      int code = 99;
      try {
        code = body(*this);
      } catch (...) {
      }
      _exit(code);
    }
    close(up[1]);
    close(down[0]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool signal() { return ::write(to_, "!", 1) == 1; }
  bool await(std::chrono::milliseconds bound = 10s) {
    pollfd p{from_, POLLIN, 0};
    char c;
    return poll(&p, 1, static_cast<int>(bound.count())) == 1 && ::read(from_, &c, 1) == 1;
  }
  /// The child's exit code; -1 when a signal ended it, or when it still ran
  /// after `bound` (and was killed).
  int exit_code(std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool exited_ = false;
};

#endif

inline std::vector<std::string> lines_in(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

inline std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// "2026-12-18 01:36:31.115 vantle-cli[1234] " in front of the text.
inline const std::regex kStamped(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([^ \[]+)\[(\d+)\] (.*))");

// The text of a line that `program` wrote from process `pid`.
inline std::string unstamped(const std::string& line, const std::string& program = "vantle-utility",
                             long pid = test::process_id()) {
  std::smatch m;
  if (!std::regex_match(line, m, kStamped))
    return "<no time stamp: " + line + ">";
  if (m[1] != program || m[2] != std::to_string(pid))
    return "<not " + program + "[" + std::to_string(pid) + "]: " + line + ">";
  return m[3];
}

inline fs::path set_aside(const fs::path& path) {
  fs::path older = path;
  older += ".1";
  return older;
}

}  // namespace vantle::log_test
