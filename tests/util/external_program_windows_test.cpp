// run_program on Windows, with a child of our own (test_child.cpp): the
// command line it builds must split back into the same arguments, and a
// stopped program's children must end with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/portable.hpp"
#include "util/external_program.hpp"
#include "util/utf8_path.hpp"

namespace vantle {
namespace {

using std::chrono::milliseconds;

// Runs a helper child through run_program and checks the outcome it reports, together with what
// the processes leave in a scratch folder: a record of the arguments received, or a grandchild's
// process id. Those files are read only after run_program has returned. Reading in binary keeps
// line ends as they were written, so the comparison is exact.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExternalProgramWindows, EveryArgumentArrivesAsGiven) {
  const auto folder = test::make_scratch_folder("vantle-args");
  // Backslashes are special on a Windows command line only before a quote. "C:\Program Files\"
  // needs quotes for its blank, and its last backslash would then escape the closing quote unless
  // doubled.
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", ""},
      {"say \"hi\"", "C:\\Program Files\\", "end\\\\", "\\\"", "a\\b c"},
      {"firmware image \xC3\xA9t\xC3\xA9.bin", "0x8000", "can0,5", "tab\there"},
  };
  for (const auto& args : cases) {
    const auto record = folder / "record.txt";
    std::vector<std::string> argv = {VANTLE_TEST_CHILD, "record", record.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto outcome = run_program(argv, milliseconds(20'000));
    EXPECT_EQ(outcome, (ProgramOutcome{0, false, std::nullopt}));
    std::string expected;
    // Every argument ends in a line break, so a lost empty one shows: the first case expects
    // "plain\ntwo words\n\n".
    for (const auto& a : args)
      expected += a + '\n';
    EXPECT_EQ(read_file(record), expected) << args[0];
  }
  std::filesystem::remove_all(folder);
}

TEST(ExternalProgramWindows, ExitStatusTimeLimitAndAMissingProgram) {
  EXPECT_EQ(run_program({VANTLE_TEST_CHILD, "exit", "3"}, milliseconds(20'000)),
            (ProgramOutcome{3, false, std::nullopt}));
  EXPECT_EQ(run_program({VANTLE_TEST_CHILD, "sleep", "30000"}, milliseconds(300)),
            (ProgramOutcome{std::nullopt, true, std::nullopt}));
  EXPECT_THROW(run_program({"vantle-no-such-program", "x"}, milliseconds(1000)), ProgramStartError);
  EXPECT_FALSE(program_found("vantle-no-such-program"));
  EXPECT_TRUE(program_found(VANTLE_TEST_CHILD));
}

TEST(ExternalProgramWindows, AProgramEndedAtItsLimitTakesItsChildrenWithIt) {
  const auto folder = test::make_scratch_folder("vantle-job");
  const auto pid_file = folder / "grandchild.txt";
  const auto outcome = run_program({VANTLE_TEST_CHILD, "grandchild", pid_file.string(), "30000"},
                                   milliseconds(1500));
  EXPECT_TRUE(outcome.timed_out);
  DWORD pid = 0;
  std::ifstream(pid_file) >> pid;
  // The id stays 0 when the file is missing or empty, so the check below cannot pass without a
  // grandchild having been started.
  ASSERT_NE(pid, 0u) << "the child did not start its own";
  const HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // No handle means that no process with this id could be opened, which is taken as already ended.
  // Otherwise the handle becomes signalled when the process ends, and the wait allows 5 s for
  // that.
  if (grandchild) {
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0)
        << "the grandchild outlived the stopped program";
    CloseHandle(grandchild);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantle
