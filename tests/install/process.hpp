// Runs a command with its output (standard output and error together)
// captured, in a working directory and environment of the test's choosing,
// within a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

extern char** environ;

namespace vantle::test {

struct Command {
  std::vector<std::string> argv;  ///< argv[0] is looked up on PATH
  std::string cwd;                ///< empty: the test's own
  std::vector<std::string> env;   ///< NAME=VALUE settings over the test's environment
  std::chrono::seconds limit{60};
  /// Ends the command (SIGTERM) once its output so far satisfies this: for a
  /// program that waits on a dialog after saying what the test looks for.
  std::function<bool(const std::string& output)> enough;
};

struct Outcome {
  std::string output;
  int status = -1;           ///< exit status; -1 when a signal ended it
  bool timed_out = false;    ///< the limit passed first
  bool ended_by_us = false;  ///< `enough` was satisfied, or the limit passed
};

namespace detail {

inline std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& s : settings)
      replaced = replaced || s.starts_with(name);
    if (!replaced)
      env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace detail

inline Outcome run(const Command& c) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!c.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
  auto argv = c.argv;
  auto env = detail::environment_with(c.env);
  auto argv_p = detail::pointers(argv);
  auto env_p = detail::pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + c.argv.at(0) + ": " + std::strerror(rc));
  }

  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + c.limit;
  // Reads until the output ends. A program may leave a helper of its own
  // holding the pipe, so its exit also ends the reading, once what it wrote
  // has been taken.
  bool exited = false;
  int status = -1;
  for (;;) {
    if (c.enough && c.enough(out.output)) {
      out.ended_by_us = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.ended_by_us = out.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      break;  // end of output
    }
    if (exited)
      break;  // exited, and nothing more to read
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      exited = true;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
  }
  close(fds[0]);
  out.status = exited ? status : reap(pid, out.ended_by_us);
  return out;
}

/// The lines of `text`, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos)
      break;
    at = nl + 1;
  }
  return lines;
}

}  // namespace vantle::test
