#include "util/log_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

namespace vantle {

namespace fs = std::filesystem;

namespace {

std::mutex g_process_mutex;
std::shared_ptr<LogFile> g_process_file;

// Rounds of "lock, find the file set aside or full, open the next one" one
// message may take before the file counts as failed; two or three do.
constexpr int kMaxOpenRounds = 8;
constexpr std::chrono::milliseconds kLongestLockPause{20};

std::string time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds(1);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
  return text;
}

// Every part of `text` between '\n's becomes a line with `prefix` in front;
// a final '\n' ends the last line and starts none.
std::string prefixed_lines(const std::string& prefix, std::string_view text) {
  std::string out;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    out += prefix;
    out.append(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    out += '\n';
    if (end == std::string_view::npos || end + 1 == text.size())
      return out;
    begin = end + 1;
  }
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode))
    return "a symbolic link";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  return nullptr;
}

std::string not_regular(mode_t mode) {
  const char* kind = kind_of(mode);
  return kind ? std::string("it is ") + kind + ", not a regular file" : "it is not a regular file";
}

bool needs_quotes(std::string_view word) {
  return word.empty() || std::any_of(word.begin(), word.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= ' ' || u == 0x7F || c == '"' || c == '\'';
         });
}

std::string quoted_if_needed(std::string_view word) {
  if (!needs_quotes(word))
    return std::string(word);
  std::string out = "\"";
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < ' ' || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

}  // namespace

fs::path default_log_path(const std::function<const char*(const char*)>& env) {
  const fs::path tail = fs::path("vantle-utility") / "vantle-utility.log";
  if (const char* state = env("XDG_STATE_HOME"); state && *state && fs::path(state).is_absolute())
    return fs::path(state) / tail;
  if (const char* home = env("HOME"); home && *home)
    return fs::path(home) / ".local" / "state" / tail;
  return {};
}

std::string start_line(std::string_view program, std::string_view version,
                       const std::vector<std::string>& args, std::string_view bus) {
  std::string line(program);
  line += ' ';
  line += version;
  if (args.empty()) {
    line += " started with no arguments";
  } else {
    line += " started:";
    for (const auto& arg : args)
      line += ' ' + quoted_if_needed(arg);
  }
  return line + "; bus: " + quoted_if_needed(bus);
}

LogFile::LogFile(std::string program, fs::path path, std::uintmax_t max_bytes, std::ostream* errors)
    : program_(std::move(program)),
      path_(std::move(path)),
      max_bytes_(max_bytes),
      errors_(errors ? errors : &std::cerr) {}

LogFile::~LogFile() {
  close_locked();
}

bool LogFile::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void LogFile::close_locked() {
  if (fd_ < 0)
    return;
  // Released on the open file description itself, not only when its last
  // descriptor closes (a child between fork and exec holds one too).
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::string LogFile::cannot(const std::string& what, const std::string& why) const {
  return "cannot " + what + " the log file " + path_.string() + ": " + why;
}

void LogFile::fail_locked(const std::string& why) {
  failed_ = true;
  close_locked();
  *errors_ << program_ << ": " << why << "; the log goes to standard output only" << std::endl;
}

bool LogFile::open_locked() {
  if (path_.empty()) {
    fail_locked(cannot("find a folder for", std::strerror(ENOENT)));
    return false;
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) {
    fail_locked(cannot("make the folder of", ec.message()));
    return false;
  }
  // No following a link, and no waiting on a FIFO: only a regular file of
  // this name is the log.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
               0644);
  if (fd_ < 0) {
    const int error = errno;
    struct stat at {};
    if (::lstat(path_.c_str(), &at) == 0 && !S_ISREG(at.st_mode))
      fail_locked(cannot("open", not_regular(at.st_mode)));
    else
      fail_locked(cannot("open", std::strerror(error)));
    return false;
  }
  struct stat own {};
  if (::fstat(fd_, &own) != 0) {
    fail_locked(cannot("open", std::strerror(errno)));
    return false;
  }
  if (!S_ISREG(own.st_mode)) {
    fail_locked(cannot("open", not_regular(own.st_mode)));
    return false;
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool LogFile::lock_file_locked() {
  const auto deadline = std::chrono::steady_clock::now() + kLogFileLockWait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
      return true;
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK) {
      fail_locked(cannot("lock", std::strerror(errno)));
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      fail_locked(cannot("lock", "another writer held it for over " +
                                     std::to_string(kLogFileLockWait.count()) + " ms"));
      return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestLockPause);
  }
}

bool LogFile::names_path_locked() const {
  struct stat at {};
  struct stat own {};
  return ::lstat(path_.c_str(), &at) == 0 && ::fstat(fd_, &own) == 0 && at.st_dev == own.st_dev &&
         at.st_ino == own.st_ino;
}

void LogFile::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (failed_)
    return;
  const std::string lines =
      prefixed_lines(time_stamp() + ' ' + program_ + '[' + std::to_string(::getpid()) + "] ", text);
  for (int round = 0; round < kMaxOpenRounds; ++round) {
    if (fd_ < 0 && !open_locked())
      return;
    if (!lock_file_locked())
      return;
    // Under the lock nobody sets the file aside; if somebody did before, the
    // line goes to the one now at the path.
    if (!names_path_locked()) {
      close_locked();
      continue;
    }
    struct stat own {};
    if (::fstat(fd_, &own) != 0) {
      fail_locked(cannot("read the size of", std::strerror(errno)));
      return;
    }
    const auto start = static_cast<std::uintmax_t>(own.st_size);
    // A message longer than the whole limit still goes into a file of its own.
    if (start > 0 && start + lines.size() > max_bytes_) {
      fs::path older = path_;
      older += ".1";
      if (std::rename(path_.c_str(), older.c_str()) != 0) {
        fail_locked(cannot("set aside", std::strerror(errno)));
        return;
      }
      close_locked();
      continue;
    }
    ssize_t n;
    do {
      n = ::write(fd_, lines.data(), lines.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(lines.size())) {
      ::flock(fd_, LOCK_UN);
      return;
    }
    if (n < 0) {
      fail_locked(cannot("write", std::strerror(errno)));
      return;
    }
    // A full disk took part of it: the file keeps whole lines only. Under the
    // lock the file ends with what this write added, unless a writer that
    // takes no lock appended too, whose lines stay.
    bool taken_back = false;
    if (n > 0 && ::fstat(fd_, &own) == 0 &&
        static_cast<std::uintmax_t>(own.st_size) == start + static_cast<std::uintmax_t>(n))
      taken_back = ::ftruncate(fd_, static_cast<off_t>(start)) == 0;
    fail_locked(cannot("write", taken_back ? "a line was cut short (a full disk?) and taken back"
                                           : "a line was cut short (a full disk?)"));
    return;
  }
  fail_locked(cannot("write", "other writers kept setting it aside"));
}

void set_process_log_file(std::shared_ptr<LogFile> file) {
  std::lock_guard lock(g_process_mutex);
  g_process_file = std::move(file);
}

std::shared_ptr<LogFile> process_log_file() {
  std::lock_guard lock(g_process_mutex);
  return g_process_file;
}

void copy_to_log_file(std::string_view line) {
  if (auto file = process_log_file())
    file->write(line);
}

}  // namespace vantle
