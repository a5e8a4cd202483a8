// The log file shared: writers in one process and in several keep its bound,
// whole lines and the newest line in the current file, and wait for each
// other's lock with a bound.
#include <gtest/gtest.h>

#include "util/log_file.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/log_file_fixture.hpp"

namespace vantle {
namespace {

using namespace log_test;

// Two writers of one file, as two processes are: each LogFile has its own
// open file description, so their locks exclude each other. The window
// writes most; vantle-cli now and then, so that the file it opened is set
// aside by the other, often with room to spare by its own count.
TEST(LogFile, WritersSharingTheFileKeepItsBoundAndTheNewestLineInTheCurrentFile) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  const std::uintmax_t bound = 800;
  LogFile window("vantle-utility", path, bound);
  LogFile cli("vantle-cli", path, bound);
  std::vector<std::string> written;
  for (int i = 0; i < 150; ++i) {
    const bool by_cli = i % 5 == 4;
    written.push_back((by_cli ? "cli " : "window ") + std::to_string(i));
    (by_cli ? cli : window).write(written.back());
    ASSERT_LE(fs::file_size(path), bound) << "after " << written.back();
    const auto lines = lines_in(path);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(unstamped(lines.back(), by_cli ? "vantle-cli" : "vantle-utility"), written.back())
        << "the newest line is not at the end of the current file";
  }
  EXPECT_FALSE(window.failed());
  EXPECT_FALSE(cli.failed());
  ASSERT_TRUE(fs::exists(set_aside(path)));
  EXPECT_LE(fs::file_size(set_aside(path)), bound);
  // The set-aside file, then the current one: the latest lines, none lost.
  std::vector<std::string> kept;
  for (const auto& f : {set_aside(path), path}) {
    for (const auto& l : lines_in(f)) {
      std::smatch m;
      kept.push_back(std::regex_match(l, m, kStamped) ? m[3].str() : "<no time stamp: " + l + ">");
    }
  }
  ASSERT_GT(kept.size(), 10u);
  const std::vector<std::string> tail(written.end() - static_cast<long>(kept.size()),
                                      written.end());
  EXPECT_EQ(kept, tail);
}

TEST(LogFile, AWriterWhoseFileLeftThePathWritesToTheOneThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path)> change;
  };
  const Case cases[] = {
    {"set aside by hand", [](const fs::path& path) { fs::rename(path, set_aside(path)); }},
  // Windows keeps a file that a writer holds open where it is until the
  // writer lets go: it cannot be removed or replaced under the writer.
#if !defined(_WIN32)
    {"removed", [](const fs::path& path) { fs::remove(path); }},
    {"replaced by another file",
     [](const fs::path& path) {
       const auto other = path.parent_path() / "other";
       std::ofstream(other) << "kept\n";
       fs::rename(other, path);
     }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const auto path = scratch.path() / "vantle-utility.log";
    std::ostringstream errors;
    LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
    log.write("first");
    c.change(path);
    log.write("second");
    const auto lines = lines_in(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(unstamped(lines.back(), "vantle-cli"), "second");
    EXPECT_EQ(text_of(path).find("first"), std::string::npos);
    EXPECT_EQ(errors.str(), "");
  }
}

#if !defined(_WIN32)
TEST(LogFile, WaitsForAnotherWritersLockButNotForGood) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  std::ostringstream errors;
  LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
  log.write("first");
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);

  // Held for a moment, as by a writer writing a line: the line waits for it.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(kLogFileLockWait / 10);
    flock(other, LOCK_UN);
  });
  log.write("second");
  release.join();
  EXPECT_FALSE(log.failed());
  EXPECT_EQ(errors.str(), "");

  // Held for good, as by a writer stopped in a debugger: the file is given up.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const auto began = std::chrono::steady_clock::now();
  log.write("third");
  const auto took = std::chrono::steady_clock::now() - began;
  flock(other, LOCK_UN);
  close(other);
  EXPECT_LT(took, kLogFileLockWait + 10s);
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(count_lines(errors.str()), 1u) << errors.str();
  EXPECT_NE(errors.str().find("lock"), std::string::npos) << errors.str();
  log.write("fourth");
  std::vector<std::string> read;
  for (const auto& l : lines_in(path))
    read.push_back(unstamped(l, "vantle-cli"));
  EXPECT_EQ(read, (std::vector<std::string>{"first", "second"}));
}

std::string numbered(int writer, int n) {
  // Lengths vary so that the file is set aside at no fixed line.
  return "writer " + std::to_string(writer) + " line " + std::to_string(n) + " " +
         std::string(static_cast<std::size_t>(n % 50), writer == 0 ? 'a' : 'b');
}

// Two processes write at once and set the file aside in turn; then each
// writes one more line while the other waits.
TEST(LogFile, TwoProcessesKeepWholeLinesAndTheirNewestInTheCurrentFile) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  const std::uintmax_t bound = 4096;
  constexpr int kLines = 400;
  const char* const programs[] = {"vantle-utility", "vantle-cli"};
  auto writer = [&](int w) {
    return [&, w](Child& self) {
      LogFile log(programs[w], path, bound);
      for (int n = 0; n < kLines; ++n)
        log.write(numbered(w, n));
      if (!self.signal() || !self.await())
        return 2;
      log.write(numbered(w, kLines));
      if (!self.signal())
        return 2;
      return log.failed() ? 1 : 0;
    };
  };
  Child first(writer(0));
  Child second(writer(1));
  Child* const children[] = {&first, &second};
  for (auto* child : children)
    ASSERT_TRUE(child->await()) << "a writer did not finish its lines";
  for (int w = 0; w < 2; ++w) {
    ASSERT_TRUE(children[w]->signal());
    ASSERT_TRUE(children[w]->await());
    const auto lines = lines_in(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(unstamped(lines.back(), programs[w], children[w]->pid()), numbered(w, kLines));
  }
  for (auto* child : children)
    EXPECT_EQ(child->exit_code(), 0);

  ASSERT_TRUE(fs::exists(set_aside(path)));
  const std::regex numbered_text(R"(writer ([01]) line (\d+) (a*|b*))");
  int next[2] = {-1, -1};
  for (const auto& f : {set_aside(path), path}) {
    EXPECT_LE(fs::file_size(f), bound) << f;
    EXPECT_EQ(text_of(f).back(), '\n') << f;
    for (const auto& line : lines_in(f)) {
      std::smatch stamp;
      ASSERT_TRUE(std::regex_match(line, stamp, kStamped)) << line;
      const std::string text = stamp[3];
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, numbered_text)) << line;
      const int w = std::stoi(m[1]);
      const int n = std::stoi(m[2]);
      EXPECT_EQ(text, numbered(w, n)) << "torn: " << line;
      EXPECT_EQ(stamp[1].str(), programs[w]) << line;
      EXPECT_EQ(stamp[2].str(), std::to_string(children[w]->pid())) << line;
      // Both files together are the file's latest stretch: each writer's
      // lines follow one another there, none lost to a file set aside.
      if (next[w] >= 0) {
        EXPECT_EQ(n, next[w]) << line;
      }
      next[w] = n + 1;
    }
  }
  EXPECT_EQ(next[0], kLines + 1);
  EXPECT_EQ(next[1], kLines + 1);
}
#endif

}  // namespace
}  // namespace vantle
