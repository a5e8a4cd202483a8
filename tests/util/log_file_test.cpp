// The programs' log file: where it goes, what each line looks like, its bound
// with one older file kept, and a file that cannot be written.
#include "util/log_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "util/log_file_fixture.hpp"

namespace vantle {
namespace {

using namespace log_test;

#if defined(_WIN32)
TEST(LogFilePath, IsUnderLocalAppData) {
  // The lookup is handed in as a function, so the test plays the environment without changing the
  // real one.
  const auto path = default_log_path([](const char* name) -> const char* {
    return std::string(name) == "LOCALAPPDATA" ? "C:\\Users\\u\\AppData\\Local" : nullptr;
  });
  EXPECT_EQ(path.string(), "C:\\Users\\u\\AppData\\Local\\vantle-utility\\vantle-utility.log");
  // With no variable set there is nowhere to put the file, and the answer is an empty path instead
  // of a guess.
  EXPECT_EQ(default_log_path([](const char*) -> const char* { return nullptr; }), fs::path());
}
#else
TEST(LogFilePath, FollowsXdgStateHomeElseHome) {
  struct Case {
    const char* state;
    const char* home;
    std::string want;
  };
  // An absolute XDG_STATE_HOME wins over HOME. Unset, empty and relative values all count as not
  // given and fall back to .local/state under HOME; with neither variable the path is empty.
  const Case cases[] = {
      {"/s/state", "/home/u", "/s/state/vantle-utility/vantle-utility.log"},
      {nullptr, "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      {"", "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      // The XDG rule: a relative value is ignored.
      {"state", "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Any other name gets nullptr, so a path built from some further variable would not match.
    const auto path = default_log_path([&](const char* name) -> const char* {
      return std::string(name) == "XDG_STATE_HOME" ? c.state
             : std::string(name) == "HOME"         ? c.home
                                                   : nullptr;
    });
    EXPECT_EQ(path.string(), c.want) << (c.state ? c.state : "(unset)");
  }
}
#endif

TEST(LogFile, MadeByTheFirstLineWithTheLinesTimeStamped) {
  Scratch scratch;
  // Neither "state" nor the folder below it exists yet, so the first write has to make both
  // levels.
  const auto path = scratch.path() / "state/vantle-utility/vantle-utility.log";
  std::ostringstream errors;
  LogFile log("vantle-utility", path, kLogFileMaxBytes, &errors);
  EXPECT_FALSE(fs::exists(path.parent_path())) << "made before anything was logged";
  // The empty string is there on purpose: it must still give a stamped line with nothing after the
  // stamp, not be skipped.
  const std::vector<std::string> lines{"Establishing a new network...", "Booting...", "",
                                       "Selected node = 3"};
  for (const auto& l : lines)
    log.write(l);
  // By default unstamped() expects "vantle-utility" and this process's id. On a mismatch it
  // returns a "<...>" text holding the whole line, so a wrong stamp shows up in the comparison
  // below.
  std::vector<std::string> read;
  for (const auto& l : lines_in(path))
    read.push_back(unstamped(l));
  EXPECT_EQ(read, lines);
  EXPECT_EQ(errors.str(), "");
  // A second run appends to what the first left.
  LogFile again("vantle-utility", path, kLogFileMaxBytes, &errors);
  // The first LogFile is still open here, so the count of 4 + 1 lines also shows that opening the
  // path a second time does not truncate it.
  again.write("Closing Frame...");
  EXPECT_EQ(lines_in(path).size(), lines.size() + 1);
  EXPECT_EQ(unstamped(lines_in(path).back()), "Closing Frame...");
}

TEST(LogFile, KeepsOneOlderFileAndNoFilePastItsBound) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  const std::uintmax_t bound = 800;
  LogFile log("vantle-utility", path, bound);
  std::vector<std::string> written;
  for (int i = 0; i < 100; ++i) {
    written.push_back("line " + std::to_string(i));
    log.write(written.back());
    // Checked after every write, because a file that ran over and was then set aside would no
    // longer show it at the end.
    ASSERT_LE(fs::file_size(path), bound) << "after " << written.back();
  }
  fs::path older = path;
  older += ".1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(older), bound);
  EXPECT_FALSE(fs::exists(path.string() + ".2"));
  // The older file, then the current one: the latest lines, none lost
  // between them, the last one last.
  std::vector<std::string> kept;
  // Older file first, so that the lines come out in the order they were written.
  for (const auto& f : {older, path}) {
    for (const auto& l : lines_in(f))
      kept.push_back(unstamped(l));
  }
  // Without a lower limit, two nearly empty files would pass the comparison with the tail.
  ASSERT_GT(kept.size(), 10u);
  const std::vector<std::string> tail(written.end() - static_cast<long>(kept.size()),
                                      written.end());
  EXPECT_EQ(kept, tail);
  // What was set aside is a full file's worth, not a line or two.
  EXPECT_GT(fs::file_size(older), bound / 2);
}

TEST(LogFile, ThatCannotBeWrittenCostsOneLineOnTheErrorStream) {
  Scratch scratch;
  // A regular file where a parent folder is needed, so the folders below it cannot be made.
  std::ofstream(scratch.path() / "a-file") << "not a folder";
  // Creates a folder at the very path the log file would have.
  fs::create_directories(scratch.path() / "taken/vantle-utility.log");
  const std::map<std::string, fs::path> cases{
      {"folder under a file", scratch.path() / "a-file/vantle-utility/vantle-utility.log"},
      {"a folder in the file's place", scratch.path() / "taken/vantle-utility.log"},
      {"no folder at all", fs::path()},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::ostringstream errors;
    LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
    // Five failed writes must give one line in total: the first failure is reported and the later
    // ones stay silent.
    for (int i = 0; i < 5; ++i)
      log.write("Booting...");
    EXPECT_TRUE(log.failed());
    const std::string said = errors.str();
    EXPECT_EQ(count_lines(said), 1u) << said;
    // rfind with position 0 matches only at the start, so this is a "starts with" check.
    EXPECT_EQ(said.rfind("vantle-cli: ", 0), 0u) << said;
    EXPECT_NE(said.find("cannot"), std::string::npos) << said;
    EXPECT_NE(said.find(path.string()), std::string::npos) << said;
  }
}

TEST(ProcessLogFile, TakesTheLinesOnlyWhileOneIsSet) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  copy_to_log_file("before");
  // The test keeps no pointer of its own to this LogFile; it reaches the file only through
  // copy_to_log_file.
  set_process_log_file(std::make_shared<LogFile>("vantle-utility", path));
  copy_to_log_file("Success!");
  // The setting belongs to the whole process. Left in place, it would outlast this test and its
  // scratch folder and take lines from later tests.
  set_process_log_file(nullptr);
  copy_to_log_file("after");
  const auto lines = lines_in(path);
  // "before" and "after" are dropped, not held back for the next file that is set.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(unstamped(lines[0]), "Success!");
}

#if !defined(_WIN32)
TEST(LogFile, NamesItsProgramAndTheWritingProcessOnEveryLine) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  LogFile log("vantle-cli", path);
  log.write("Booting...");
  // A process forked with the file open names itself, not its parent.
  Child child([&](Child&) {
    // The parent has already written a line, so a process id remembered from the first write or
    // the opening would be the parent's and fail the check below.
    log.write("Found node 5!");
    return log.failed() ? 1 : 0;
  });
  // Waits for the child to end before the parent writes again, which fixes the order of the three
  // lines.
  ASSERT_EQ(child.exit_code(), 0);
  log.write("Closing Frame...");
  const auto lines = lines_in(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(unstamped(lines[0], "vantle-cli"), "Booting...");
  EXPECT_EQ(unstamped(lines[1], "vantle-cli", child.pid()), "Found node 5!");
  EXPECT_EQ(unstamped(lines[2], "vantle-cli"), "Closing Frame...");
}
#endif

TEST(LogFile, GivesEachLineOfAMessageItsOwnTimeStampAndName) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A break ends a line and does not start another: one at the end adds nothing, while a second
  // one leaves an empty line. A message with no text still makes one stamped line.
  const Case cases[] = {
      {"Error (line 2): Invalid line format\nNumber of errors: 1",
       {"Error (line 2): Invalid line format", "Number of errors: 1"}},
      {"ends with a break\n", {"ends with a break"}},
      {"a\n\nb", {"a", "", "b"}},
      {"two breaks at the end\n\n", {"two breaks at the end", ""}},
      {"\n", {""}},
      {"", {""}},
  };
  Scratch scratch;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // LogFile appends, so each case needs its own file to be counted alone.
    const auto path = scratch.path() / ("case-" + std::to_string(n++) + ".log");
    LogFile log("vantle-cli", path);
    log.write(c.text);
    std::vector<std::string> read;
    for (const auto& l : lines_in(path))
      read.push_back(unstamped(l, "vantle-cli"));
    EXPECT_EQ(read, c.lines);
    // getline returns a last line whether or not a break ends it; counting the breaks shows that
    // the last line is finished too.
    EXPECT_EQ(count_lines(text_of(path)), c.lines.size());
  }
}

}  // namespace
}  // namespace vantle
