// The window's log file: where it goes, what each line looks like, its bound
// with one older file kept, and a file that cannot be written.
#include "util/log_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string name = (fs::temp_directory_path() / "vantle-log-XXXXXX").string();
    if (!mkdtemp(name.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> lines_in(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// "2024-12-15 10:34:56.123 " in front of the line as the window wrote it.
const std::regex kStamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");

std::string unstamped(const std::string& line) {
  std::smatch m;
  return std::regex_match(line, m, kStamped) ? m[1].str() : "<no time stamp: " + line + ">";
}

TEST(LogFilePath, FollowsXdgStateHomeElseHome) {
  struct Case {
    const char* state;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/s/state", "/home/u", "/s/state/vantle-utility/vantle-utility.log"},
      {nullptr, "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      {"", "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      // The XDG rule: a relative value is ignored.
      {"state", "/home/u", "/home/u/.local/state/vantle-utility/vantle-utility.log"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto path = default_log_path([&](const char* name) -> const char* {
      return std::string(name) == "XDG_STATE_HOME" ? c.state
             : std::string(name) == "HOME"         ? c.home
                                                   : nullptr;
    });
    EXPECT_EQ(path.string(), c.want) << (c.state ? c.state : "(unset)");
  }
}

TEST(LogFile, MadeByTheFirstLineWithTheLinesTimeStamped) {
  Scratch scratch;
  const auto path = scratch.path() / "state/vantle-utility/vantle-utility.log";
  std::ostringstream errors;
  LogFile log(path, kLogFileMaxBytes, &errors);
  EXPECT_FALSE(fs::exists(path.parent_path())) << "made before anything was logged";
  const std::vector<std::string> lines{"Establishing a new network...", "Booting...", "",
                                       "Selected node = 3"};
  for (const auto& l : lines)
    log.write(l);
  std::vector<std::string> read;
  for (const auto& l : lines_in(path))
    read.push_back(unstamped(l));
  EXPECT_EQ(read, lines);
  EXPECT_EQ(errors.str(), "");
  // A second run appends to what the first left.
  LogFile again(path, kLogFileMaxBytes, &errors);
  again.write("Closing Frame...");
  EXPECT_EQ(lines_in(path).size(), lines.size() + 1);
  EXPECT_EQ(unstamped(lines_in(path).back()), "Closing Frame...");
}

TEST(LogFile, KeepsOneOlderFileAndNoFilePastItsBound) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  const std::uintmax_t bound = 400;
  LogFile log(path, bound);
  std::vector<std::string> written;
  for (int i = 0; i < 100; ++i) {
    written.push_back("line " + std::to_string(i));
    log.write(written.back());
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
  for (const auto& f : {older, path}) {
    for (const auto& l : lines_in(f))
      kept.push_back(unstamped(l));
  }
  ASSERT_GT(kept.size(), 10u);
  const std::vector<std::string> tail(written.end() - static_cast<long>(kept.size()),
                                      written.end());
  EXPECT_EQ(kept, tail);
  // What was set aside is a full file's worth, not a line or two.
  EXPECT_GT(fs::file_size(older), bound / 2);
}

TEST(LogFile, ThatCannotBeWrittenCostsOneLineOnTheErrorStream) {
  Scratch scratch;
  std::ofstream(scratch.path() / "a-file") << "not a folder";
  fs::create_directories(scratch.path() / "taken/vantle-utility.log");
  const std::map<std::string, fs::path> cases{
      {"folder under a file", scratch.path() / "a-file/vantle-utility/vantle-utility.log"},
      {"a folder in the file's place", scratch.path() / "taken/vantle-utility.log"},
      {"no folder at all", fs::path()},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::ostringstream errors;
    LogFile log(path, kLogFileMaxBytes, &errors);
    for (int i = 0; i < 5; ++i)
      log.write("Booting...");
    EXPECT_TRUE(log.failed());
    const std::string said = errors.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("cannot"), std::string::npos) << said;
    EXPECT_NE(said.find(path.string()), std::string::npos) << said;
  }
}

TEST(ProcessLogFile, TakesTheLinesOnlyWhileOneIsSet) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  copy_to_log_file("before");
  set_process_log_file(std::make_shared<LogFile>(path));
  copy_to_log_file("Success!");
  set_process_log_file(nullptr);
  copy_to_log_file("after");
  const auto lines = lines_in(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(unstamped(lines[0]), "Success!");
}

}  // namespace
}  // namespace vantle
