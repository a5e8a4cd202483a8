// Runs a program as a child process and reads its standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
// windows.h after winsock2.h, which refuses to follow it.
#include <windows.h>

#include "util/windows_command_line.hpp"
#include "util/windows_text.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace vantle::test {

#if defined(_WIN32)

/// Windows: the child reads nothing of ours and writes its standard output
/// into a pipe we read; stop() ends it at once (Windows has no request to
/// stop that a console program without a window must honour).
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&out_, &write_end, &inherit, 0))
      throw std::runtime_error("pipe failed");
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    HANDLE error_file = nullptr;
    if (!stderr_path.empty())
      error_file = CreateFileW(vantle::widen(stderr_path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write_end;
    start.hStdError = error_file && error_file != INVALID_HANDLE_VALUE
                          ? error_file
                          : GetStdHandle(STD_ERROR_HANDLE);
    std::vector<std::wstring> wide;
    for (const auto& a : argv)
      wide.push_back(vantle::widen(a));
    std::wstring line = vantle::windows_command_line(wide);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &start, &process);
    CloseHandle(write_end);
    if (error_file && error_file != INVALID_HANDLE_VALUE)
      CloseHandle(error_file);
    if (!started) {
      close_output();
      throw std::runtime_error("cannot start " + argv[0]);
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = static_cast<long>(process.dwProcessId);
  }
  ~ChildProcess() {
    stop();
    close_output();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long pid() const { return process_ ? pid_ : -1; }

  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!out_)
      throw std::runtime_error("child output closed");
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        return line;
      }
      DWORD waiting = 0;
      if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &waiting, nullptr))
        throw std::runtime_error("child output ended");
      if (waiting == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
          throw std::runtime_error("no output line from the child in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      char buf[256];
      DWORD n = 0;
      if (!ReadFile(out_, buf, sizeof buf, &n, nullptr) || n == 0)
        throw std::runtime_error("child output ended");
      buffer_.append(buf, n);
    }
  }

  void close_output() {
    if (out_)
      CloseHandle(out_);
    out_ = nullptr;
  }

  int stop() {
    if (!process_)
      return status_;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_, 1);
    return wait();
  }

  int wait() {
    if (!process_)
      return status_;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    CloseHandle(process_);
    process_ = nullptr;
    return status_;
  }

 private:
  HANDLE process_ = nullptr;
  long pid_ = -1;
  HANDLE out_ = nullptr;
  int status_ = -1;
  std::string buffer_;
};

#else

/// Waits for `pid` to end and returns its exit status (-1 when a signal
/// ended it); with `terminate`, sends SIGTERM first. A child that outlives
/// 2 s after that is killed.
inline int reap(pid_t pid, bool terminate) {
  if (terminate)
    kill(pid, SIGTERM);
  int st = 0;
  const auto kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > kill_at) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class ChildProcess {
 public:
  /// With `stderr_path`, the child's standard error goes to that file
  /// (created or emptied); otherwise it shares ours.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path = {}) {
    int fds[2];
    if (pipe(fds) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // argv[0] without a slash is looked up on PATH.
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      close(out_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~ChildProcess() {
    stop();
    close_output();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The child's process ID while it runs, -1 once it has ended.
  pid_t pid() const { return pid_; }

  /// The next line of output; throws after `timeout` or at end of output.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (out_ < 0)
      throw std::runtime_error("child output closed");
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no output line from the child in time");
      }
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0)
        throw std::runtime_error("child output ended");
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  /// Closes our end of the child's standard output, as a reader that goes
  /// away does; read_line() fails from then on.
  void close_output() {
    if (out_ >= 0)
      close(out_);
    out_ = -1;
  }

  /// Ends the child as reap() does; returns its exit status.
  int stop() {
    if (pid_ <= 0)
      return status_;
    status_ = reap(pid_, true);
    pid_ = -1;
    return status_;
  }

  /// Waits for the child to end by itself; returns its exit status as stop().
  int wait() {
    if (pid_ <= 0)
      return status_;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
};

#endif

/// The port a server child announces on its first line of output
/// ("vantle-sim listening on 127.0.0.1:29536"). Throws when the line does not
/// end in one.
inline std::uint16_t announced_port(ChildProcess& child) {
  const std::string line = child.read_line();
  const auto colon = line.rfind(':');
  std::size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(line.substr(colon == std::string::npos ? line.size() : colon + 1), &used);
  } catch (const std::exception&) {
  }
  if (colon == std::string::npos || port < 1 || port > 65535 || used != line.size() - colon - 1)
    throw std::runtime_error("no port in \"" + line + "\"");
  return static_cast<std::uint16_t>(port);
}

}  // namespace vantle::test
