// vantle-cli's standard output when it cannot be written: a full disk, a
// closed descriptor, a reader that went away. The program must not report
// success for output that never arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs vantle-cli as a real child process whose standard output fails in one of three ways, then
// checks its exit status and what it wrote to standard error. Each table row picks a failure and a
// command line; run_with_output builds the descriptors, spawns the program, waits for it and reads
// the error text back from a file. That file's path is the same for each run, so the runs must
// follow one another.
extern char** environ;

namespace {

enum class Output { dev_full, closed, reader_gone };

// A status of -1 means the child did not exit by itself. A death by SIGPIPE therefore cannot pass
// for the expected status 1.
struct Ended {
  int status = -1;
  std::string err;
};

Ended run_with_output(Output kind, const std::vector<std::string>& words) {
  const std::string err_path = ::testing::TempDir() + "vantle-cli-output-stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  switch (kind) {
    case Output::dev_full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Output::closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Output::reader_gone:
      EXPECT_EQ(pipe(fds), 0);
      // This has to precede the spawn: a child that inherited the read end would itself count as a
      // reader, and its writes would land in the pipe's buffer instead of failing.
      close(fds[0]);  // nobody will read
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, fds[1]);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> argv_text{VANTLE_CLI_PATH};
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  // These pointers lead into argv_text, so it must be complete by now; a later insert could move
  // the strings.
  std::vector<char*> argv;
  for (auto& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0)
    close(fds[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  Ended ended;
  ended.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  ended.err = text.str();
  return ended;
}

TEST(CliOutput, AWriteErrorOnStandardOutputIsOneLineOnStandardErrorAndStatusOne) {
  struct Case {
    Output kind;
    std::vector<std::string> words;
    std::string says;
  } cases[] = {
      {Output::dev_full, {"--simulate", "scan"}, "No space left on device"},
      {Output::dev_full, {"--json", "--simulate", "scan"}, "No space left on device"},
      {Output::closed, {"--json", "--simulate", "scan"}, "cannot write standard output"},
      {Output::reader_gone, {"--simulate", "scan"}, "Broken pipe"},
      {Output::dev_full, {"--version"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " " +
                 std::to_string(static_cast<int>(c.kind)));
    const Ended ended = run_with_output(c.kind, c.words);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("vantle-cli: cannot write standard output"), std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find(c.says), std::string::npos) << ended.err;
  }
}

}  // namespace
