// The window program started where no display can be opened: one line on
// standard error and exit status 1, not the toolkit's criticals and a trap.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;  // exit status; -1 when a signal ended it
  std::string err;
};

/// Runs vantle-utility with `display` as DISPLAY (unset when empty).
Outcome run_without_display(const std::string& display) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
      env_text.push_back(entry);
  }
  if (!display.empty())
    env_text.push_back("DISPLAY=" + display);
  std::vector<char*> env;
  for (auto& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = VANTLE_UTILITY_PATH, simulate = "--simulate";
  char* argv[] = {program.data(), simulate.data(), nullptr};

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Outcome run;
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  char buffer[4096];
  pollfd p{fds[0], POLLIN, 0};
  // A window that did start would never end: 20 s bound the wait.
  while (poll(&p, 1, 20'000) > 0) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    run.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // The status is taken by whichever waitpid reaps the program: one that ended
  // between the pipe's end and this check is reaped by the first.
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(NoDisplay, OneLineOnStandardErrorAndStatusOne) {
  struct Case {
    const char* what;
    std::string display;
    std::string says;
  } cases[] = {
      {"DISPLAY not set", "", "(DISPLAY is not set)"},
      {"a display nobody serves", ":64999", "(DISPLAY is \":64999\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = run_without_display(c.display);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vantle-utility: cannot open a display " + c.says +
                           ": the window needs a graphical desktop\n");
  }
}

}  // namespace
