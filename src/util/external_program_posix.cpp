// Starting external programs on POSIX systems (external_program_windows.cpp
// is the Windows form).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/external_program.hpp"
#include "util/stop_signals.hpp"
extern char** environ;

namespace vantle {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waiting for a child is polled: no signal handler of ours can then clash
// with the toolkit's own SIGCHLD handling.
constexpr milliseconds kPoll{10};

}  // namespace

bool program_found(const std::string& program) {
  if (program.empty())
    return false;
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = folders.find(':', begin);
    std::string folder = folders.substr(begin, end - begin);
    if (folder.empty())
      folder = ".";
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos)
      return false;
    begin = end + 1;
  }
}

ProgramOutcome run_program(const std::vector<std::string>& argv, milliseconds limit,
                           ProgramOutput output) {
  if (argv.empty())
    throw std::invalid_argument("no program to run");
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A group of its own (its ID is the program's PID): a flashing script's
  // own children are stopped with it, not left writing to the device.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ProgramOutput::to_stderr)
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawnp reports a program it cannot find or execute through its
  // result (glibc runs exec in the child and passes the error back).
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw ProgramStartError(argv[0], std::strerror(rc));

  ProgramOutcome outcome;
  const auto deadline = steady_clock::now() + limit;
  std::optional<steady_clock::time_point> kill_at;
  bool reaped = false;
  // Stopping: at the time limit, or at the second stop signal (the first
  // lets a flash finish).
  auto stopping = [&outcome] { return outcome.timed_out || outcome.stopped; };
  for (;;) {
    if (!reaped) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        if (!stopping()) {
          if (WIFEXITED(status))
            outcome.exit_status = WEXITSTATUS(status);
          else if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
          return outcome;
        }
      } else if (done < 0 && errno != EINTR) {
        reaped = true;  // reaped elsewhere: nothing left to wait for
        if (!stopping())
          return outcome;
      }
    }
    // Being stopped: done once the group has no member left, or once the
    // rest of it has been killed.
    if (stopping() && reaped && kill(-pid, 0) != 0 && errno == ESRCH)
      return outcome;
    const auto now = steady_clock::now();
    if (!stopping() && (now >= deadline || stop_signals_received() >= 2)) {
      (now >= deadline ? outcome.timed_out : outcome.stopped) = true;
      kill(-pid, SIGTERM);
      kill_at = now + kProgramStopGrace;
    } else if (kill_at && now >= *kill_at) {
      kill(-pid, SIGKILL);
      kill_at.reset();
      if (!reaped)
        waitpid(pid, nullptr, 0);
      return outcome;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace vantle
