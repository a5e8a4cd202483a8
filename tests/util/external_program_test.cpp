// Real child processes through the system's own programs (sh, sleep).
#include "util/external_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
  EXPECT_EQ(outcome, (ProgramOutcome{0, false}));
  EXPECT_EQ(read_file(out), "a b\nc;d\n$(x)\n'q'\n");
}

TEST(ExternalProgram, TheExitStatusIsReported) {
  EXPECT_EQ(run_program({"sh", "-c", "exit 3"}, milliseconds(10'000)), (ProgramOutcome{3, false}));
}

TEST(ExternalProgram, AProgramThatCannotStartIsAnErrorNamingIt) {
  try {
    run_program({"vantle-no-such-program", "x"}, milliseconds(1000));
    FAIL() << "no error";
  } catch (const ProgramStartError& e) {
    EXPECT_EQ(e.program(), "vantle-no-such-program");
    EXPECT_NE(std::string(e.what()).find("vantle-no-such-program"), std::string::npos);
  }
  EXPECT_THROW(run_program({}, milliseconds(1000)), std::invalid_argument);
}

TEST(ExternalProgram, AProgramThatOutlivesItsLimitIsEnded) {
  EXPECT_EQ(run_program({"sleep", "30"}, milliseconds(200)), (ProgramOutcome{std::nullopt, true}));
  // One that ignores the request to stop is killed after the grace period.
  EXPECT_EQ(run_program({"sh", "-c", "trap '' TERM; exec sleep 30"}, milliseconds(200)),
            (ProgramOutcome{std::nullopt, true}));
}

}  // namespace
}  // namespace vantle
