// The programs' log file: where it goes, what each line looks like, its bound
// with one older file kept when several writers share it, the kinds of path
// it refuses, and a file that cannot be written.
#include "util/log_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/portable.hpp"

// Forked writers, FIFOs, sockets and file-size limits: POSIX only.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scratch {
 public:
  Scratch() : path_(test::make_scratch_folder("vantle-log")) {}
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

#if !defined(_WIN32)
// A forked process the test steps through. Either side waits for the
// other's signal with a bound, so that a hang fails the test instead of
// stopping it; the child's exit code is its verdict.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
      throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      to_ = up[1];
      from_ = down[0];
      int code = 99;
      try {
        code = body(*this);
      } catch (...) {
      }
      _exit(code);
    }
    close(up[1]);
    close(down[0]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool signal() { return ::write(to_, "!", 1) == 1; }
  bool await(std::chrono::milliseconds bound = 10s) {
    pollfd p{from_, POLLIN, 0};
    char c;
    return poll(&p, 1, static_cast<int>(bound.count())) == 1 && ::read(from_, &c, 1) == 1;
  }
  /// The child's exit code; -1 when a signal ended it, or when it still ran
  /// after `bound` (and was killed).
  int exit_code(std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool exited_ = false;
};

#endif

std::vector<std::string> lines_in(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// "2026-12-18 01:36:31.115 vantle-cli[1234] " in front of the text.
const std::regex kStamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([^ \[]+)\[(\d+)\] (.*))");

// The text of a line that `program` wrote from process `pid`.
std::string unstamped(const std::string& line, const std::string& program = "vantle-utility",
                      long pid = test::process_id()) {
  std::smatch m;
  if (!std::regex_match(line, m, kStamped))
    return "<no time stamp: " + line + ">";
  if (m[1] != program || m[2] != std::to_string(pid))
    return "<not " + program + "[" + std::to_string(pid) + "]: " + line + ">";
  return m[3];
}

fs::path set_aside(const fs::path& path) {
  fs::path older = path;
  older += ".1";
  return older;
}

#if defined(_WIN32)
TEST(LogFilePath, IsUnderLocalAppData) {
  const auto path = default_log_path([](const char* name) -> const char* {
    return std::string(name) == "LOCALAPPDATA" ? "C:\\Users\\u\\AppData\\Local" : nullptr;
  });
  EXPECT_EQ(path.string(), "C:\\Users\\u\\AppData\\Local\\vantle-utility\\vantle-utility.log");
  EXPECT_EQ(default_log_path([](const char*) -> const char* { return nullptr; }), fs::path());
}
#else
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
#endif

TEST(LogFile, MadeByTheFirstLineWithTheLinesTimeStamped) {
  Scratch scratch;
  const auto path = scratch.path() / "state/vantle-utility/vantle-utility.log";
  std::ostringstream errors;
  LogFile log("vantle-utility", path, kLogFileMaxBytes, &errors);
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
  LogFile again("vantle-utility", path, kLogFileMaxBytes, &errors);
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
    LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
    for (int i = 0; i < 5; ++i)
      log.write("Booting...");
    EXPECT_TRUE(log.failed());
    const std::string said = errors.str();
    EXPECT_EQ(count_lines(said), 1u) << said;
    EXPECT_EQ(said.rfind("vantle-cli: ", 0), 0u) << said;
    EXPECT_NE(said.find("cannot"), std::string::npos) << said;
    EXPECT_NE(said.find(path.string()), std::string::npos) << said;
  }
}

TEST(ProcessLogFile, TakesTheLinesOnlyWhileOneIsSet) {
  Scratch scratch;
  const auto path = scratch.path() / "vantle-utility.log";
  copy_to_log_file("before");
  set_process_log_file(std::make_shared<LogFile>("vantle-utility", path));
  copy_to_log_file("Success!");
  set_process_log_file(nullptr);
  copy_to_log_file("after");
  const auto lines = lines_in(path);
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
    log.write("Found node 5!");
    return log.failed() ? 1 : 0;
  });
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
    const auto path = scratch.path() / ("case-" + std::to_string(n++) + ".log");
    LogFile log("vantle-cli", path);
    log.write(c.text);
    std::vector<std::string> read;
    for (const auto& l : lines_in(path))
      read.push_back(unstamped(l, "vantle-cli"));
    EXPECT_EQ(read, c.lines);
    EXPECT_EQ(count_lines(text_of(path)), c.lines.size());
  }
}

#if !defined(_WIN32)
// What is in a folder: each entry's kind, a link's target, a file's text.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    const auto st = entry.symlink_status();
    if (fs::is_symlink(st))
      out[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(st))
      out[name] = "file: " + text_of(entry.path());
    else if (fs::is_directory(st))
      out[name] = "folder";
    else
      out[name] = "other";
  }
  return out;
}

// Makes something at `at` in `scratch`; gives a descriptor to read from
// when what it made can be read, else -1.
using Make = std::function<int(const fs::path& at, const fs::path& scratch)>;

int make_regular(const fs::path& at, const fs::path&) {
  std::ofstream(at) << "kept\n";
  return -1;
}
int make_link_to_file(const fs::path& at, const fs::path& scratch) {
  std::ofstream(scratch / "target.log") << "kept\n";
  fs::create_symlink(scratch / "target.log", at);
  return -1;
}
int make_dangling_link(const fs::path& at, const fs::path& scratch) {
  fs::create_symlink(scratch / "nowhere.log", at);
  return -1;
}
int make_fifo(const fs::path& at, const fs::path&) {
  if (mkfifo(at.c_str(), 0644) != 0)
    throw std::runtime_error("mkfifo failed");
  return -1;
}
int make_fifo_with_reader(const fs::path& at, const fs::path& scratch) {
  make_fifo(at, scratch);
  return open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
int make_folder(const fs::path& at, const fs::path&) {
  fs::create_directory(at);
  return -1;
}
int make_socket(const fs::path& at, const fs::path&) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  if (!bound)
    throw std::runtime_error("bind failed");
  return -1;
}

// The log path holds something other than a regular file from the start, or
// gets it after the first line (the writer then opens the path again). The
// file is refused with one line on standard error, nothing is made or
// written through it, and nothing waits on it (a FIFO without a reader would
// block an open for writing for good).
TEST(LogFile, UsesOnlyARegularFileAtItsPathAndNeverWaitsOnAnother) {
  struct Case {
    const char* name;
    Make make;
    const char* refusal;  // nullptr: the file is used
  };
  const Case cases[] = {
      {"a regular file", make_regular, nullptr},
      {"a symbolic link to a regular file", make_link_to_file, "is a symbolic link"},
      {"a dangling symbolic link", make_dangling_link, "is a symbolic link"},
      {"a FIFO with no reader", make_fifo, "is a FIFO"},
      {"a FIFO with a reader", make_fifo_with_reader, "is a FIFO"},
      {"a folder", make_folder, "is a folder"},
      {"a socket", make_socket, "is a socket"},
  };
  for (const bool later : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (later ? ", put there after the first line" : ""));
      Scratch scratch;
      const auto path = scratch.path() / "vantle-utility.log";
      const auto prepared = scratch.path() / "prepared";
      const auto moved = scratch.path() / "moved.log";
      const auto said_file = scratch.path() / "errors.txt";
      const int reader = c.make(prepared, scratch.path());
      if (!later)
        fs::rename(prepared, path);
      auto before = snapshot(scratch.path());
      if (later) {
        before[path.filename().string()] = before.at("prepared");
        before.erase("prepared");
      }
      Child child([&](Child&) {
        std::ostringstream errors;
        bool failed = false;
        {
          LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
          if (later) {
            log.write("before");
            fs::rename(path, moved);
            fs::rename(prepared, path);
          }
          log.write("after");
          log.write("and more");
          failed = log.failed();
        }
        std::ofstream(said_file) << errors.str();
        return failed ? 1 : 0;
      });
      const int code = child.exit_code();
      ASSERT_NE(code, -1) << "the writer hung or died";
      const std::string said = text_of(said_file);
      auto after = snapshot(scratch.path());
      after.erase(said_file.filename().string());
      if (later) {
        const auto lines = lines_in(moved);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(unstamped(lines[0], "vantle-cli", child.pid()), "before");
        after.erase(moved.filename().string());
      }
      if (c.refusal) {
        EXPECT_EQ(code, 1);
        EXPECT_EQ(count_lines(said), 1u) << said;
        EXPECT_EQ(said.rfind("vantle-cli: ", 0), 0u) << said;
        EXPECT_NE(said.find(path.string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        EXPECT_EQ(after, before) << "made or written through the path";
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(said, "");
        const auto lines = lines_in(path);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "kept");
        EXPECT_EQ(unstamped(lines[1], "vantle-cli", child.pid()), "after");
        EXPECT_EQ(unstamped(lines[2], "vantle-cli", child.pid()), "and more");
      }
      if (reader >= 0) {
        char got[64];
        EXPECT_LE(read(reader, got, sizeof got), 0) << "written into the FIFO";
        close(reader);
      }
    }
  }
}

// Two writers of one file, as two processes are: each LogFile has its own
// open file description, so their locks exclude each other. The window
// writes most; vantle-cli now and then, so that the file it opened is set
// aside by the other, often with room to spare by its own count.
#endif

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

// A full disk, played by a file size limit in a child process: the message
// that does not fit leaves nothing of itself in the file.
TEST(LogFile, AMessageAFullDiskCutShortIsTakenBackAndTheFileGivenUp) {
  struct Case {
    const char* name;
    std::size_t room;
    std::string said;
  };
  const Case cases[] = {
      {"room for part of the message", 30, "cut short (a full disk?) and taken back"},
      {"no room at all", 0, std::strerror(EFBIG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const auto path = scratch.path() / "vantle-utility.log";
    const auto said_file = scratch.path() / "errors.txt";
    {
      LogFile earlier("vantle-utility", path);
      earlier.write("Booting...");
      earlier.write("Found node 5!");
    }
    const std::string before = text_of(path);
    Child child([&](Child&) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit usual{};
      getrlimit(RLIMIT_FSIZE, &usual);
      rlimit full = usual;
      full.rlim_cur = before.size() + c.room;
      if (setrlimit(RLIMIT_FSIZE, &full) != 0)
        return 2;
      std::ostringstream errors;
      bool failed = false;
      {
        LogFile log("vantle-cli", path, kLogFileMaxBytes, &errors);
        log.write("Calibrating gain...\nSelected node = 3");
        log.write("Done");
        failed = log.failed();
      }
      setrlimit(RLIMIT_FSIZE, &usual);
      std::ofstream(said_file) << errors.str();
      return failed ? 0 : 1;
    });
    ASSERT_EQ(child.exit_code(), 0);
    EXPECT_EQ(text_of(path), before);
    const std::string said = text_of(said_file);
    EXPECT_EQ(count_lines(said), 1u) << said;
    EXPECT_EQ(said.rfind("vantle-cli: ", 0), 0u) << said;
    EXPECT_NE(said.find(path.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}
#endif

TEST(StartLine, NamesTheProgramItsArgumentsAndTheBus) {
  struct Case {
    std::vector<std::string> args;
    const char* bus;
    const char* want;
  };
  const Case cases[] = {
      {{"--json", "calibrate", "gain", "--node", "3"},
       "sim",
       "vantle-cli 1.1.3 started: --json calibrate gain --node 3; bus: sim"},
      {{}, "sim", "vantle-cli 1.1.3 started with no arguments; bus: sim"},
      {{"upload", "my script.csv"},
       "can0",
       R"(vantle-cli 1.1.3 started: upload "my script.csv"; bus: can0)"},
      {{"", "it's", R"(say "hi")", R"(C:\dir)"},
       "",
       R"(vantle-cli 1.1.3 started: "" "it's" "say \"hi\"" C:\dir; bus: "")"},
      {{"two\nlines", "a\tb", "bell\a", R"(back\ slash)"},
       "sim",
       R"(vantle-cli 1.1.3 started: "two\nlines" "a\tb" "bell\x07" "back\\ slash"; bus: sim)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_line("vantle-cli", "1.1.3", c.args, c.bus), c.want);
}

// Reads arguments back by the rule the header gives.
std::vector<std::string> read_back(std::string_view words) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (words[i] != '"') {
      while (i < words.size() && words[i] != ' ')
        word += words[i++];
      out.push_back(word);
      continue;
    }
    for (++i; i < words.size() && words[i] != '"'; ++i) {
      if (words[i] != '\\') {
        word += words[i];
        continue;
      }
      switch (words[++i]) {
        case 'n':
          word += '\n';
          break;
        case 'r':
          word += '\r';
          break;
        case 't':
          word += '\t';
          break;
        case 'x':
          word += static_cast<char>(std::stoi(std::string(words.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        default:
          word += words[i];
      }
    }
    ++i;  // the closing quote
    out.push_back(word);
  }
  return out;
}

TEST(StartLine, ReadsBackAsTheArgumentsWereAndStaysOneLine) {
  const std::vector<std::string> args{
      "",           " ",     "my file.csv", "it's",      "\"",
      R"(a\b)",     R"(\")", "\"\\\"",      "x; bus: y", "3;",
      "two\nlines", "cr\r",  "\x01\x7f",    "--node=3",  "\xc3\xa9t\xc3\xa9"};
  const std::string line = start_line("vantle-utility", "1.1.3", args, "sim");
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const std::string head = "vantle-utility 1.1.3 started: ";
  const std::string tail = "; bus: sim";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  ASSERT_GE(line.size(), head.size() + tail.size());
  ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_EQ(read_back(std::string_view(line).substr(head.size(),
                                                    line.size() - head.size() - tail.size())),
            args)
      << line;
}

}  // namespace
}  // namespace vantle
