// The log file refused or given up: a path that holds anything but a regular
// file, and a disk too full for a message. Forked writers, FIFOs, sockets and
// file-size limits: POSIX only.
#include <gtest/gtest.h>

#include "util/log_file.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "util/log_file_fixture.hpp"

namespace vantle {
namespace {

using namespace log_test;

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

}  // namespace
}  // namespace vantle
#endif
