// Real child processes through the system's own programs (sh, sleep).
#include "util/external_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

using std::chrono::milliseconds;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExternalProgram, ArgumentsArriveOneByOneWithNoShellInBetween) {
  const std::string out = ::testing::TempDir() + "external_program_args.txt";
  std::remove(out.c_str());
  // Each argument on a line of its own: blanks, quotes and shell syntax stay
  // in their argument.
  const auto outcome =
      run_program({"sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"", out,
                   "a b", "c;d", "$(x)", "'q'"},
                  milliseconds(10'000));
  EXPECT_EQ(outcome, (ProgramOutcome{0, false, std::nullopt}));
  EXPECT_EQ(read_file(out), "a b\nc;d\n$(x)\n'q'\n");
}

TEST(ExternalProgram, TheExitStatusIsReported) {
  EXPECT_EQ(run_program({"sh", "-c", "exit 3"}, milliseconds(10'000)),
            (ProgramOutcome{3, false, std::nullopt}));
}

TEST(ExternalProgram, AProgramThatCannotStartIsAnErrorNamingIt) {
  using ::testing::Property;
  ASSERT_THAT(
      [] {
        run_program({"vantle-no-such-program", "x"}, milliseconds(1000));
      },
      ::testing::Throws<ProgramStartError>(::testing::AllOf(
          Property("program", &ProgramStartError::program, "vantle-no-such-program"),
          Property("what", &ProgramStartError::what,
                   ::testing::HasSubstr("vantle-no-such-program")))));
  EXPECT_THROW(run_program({}, milliseconds(1000)), std::invalid_argument);
}

TEST(ExternalProgram, AProgramThatOutlivesItsLimitIsEnded) {
  EXPECT_EQ(run_program({"sleep", "30"}, milliseconds(200)),
            (ProgramOutcome{std::nullopt, true, std::nullopt}));
  // One that ignores the request to stop is killed after the grace period.
  EXPECT_EQ(run_program({"sh", "-c", "trap '' TERM; exec sleep 30"}, milliseconds(200)),
            (ProgramOutcome{std::nullopt, true, std::nullopt}));
}

TEST(ExternalProgram, ASignalThatEndsTheProgramIsReported) {
  EXPECT_EQ(run_program({"sh", "-c", "kill -9 $$"}, milliseconds(10'000)),
            (ProgramOutcome{std::nullopt, false, 9}));
}

/// Whether process `pid` still runs: gone, or a zombie nobody has reaped
/// yet, counts as ended.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ExternalProgram, AStoppedProgramTakesTheProgramsItStartedWithIt) {
  // A flashing script whose own child writes on; the child ignores SIGTERM
  // in the second case, so only the kill that follows ends it.
  for (const char* trap : {"", "trap '' TERM; "}) {
    SCOPED_TRACE(*trap ? "child ignores SIGTERM" : "plain child");
    const std::string dir = ::testing::TempDir();
    const std::string out = dir + "external_program_child_out.txt";
    const std::string pid_file = dir + "external_program_child_pid.txt";
    std::remove(out.c_str());
    std::remove(pid_file.c_str());
    const std::string child =
        std::string(trap) + "while :; do echo x >> '" + out + "'; sleep 0.02; done";
    const std::string script = "sh -c \"" + child + "\" & echo $! > '" + pid_file + "'; wait";
    EXPECT_EQ(run_program({"sh", "-c", script}, milliseconds(300)),
              (ProgramOutcome{std::nullopt, true, std::nullopt}));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // A killed process is gone within moments of the signal.
    for (int i = 0; i < 50 && still_running(pid); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(still_running(pid)) << "the script's child outlived the stop";
    const auto size_after_stop = read_file(out).size();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(read_file(out).size(), size_after_stop) << "the child still writes";
  }
}

}  // namespace
}  // namespace vantle
