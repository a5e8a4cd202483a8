/*
 * Builds the stamped lines of the log and appends them to a size-limited file that several
 * processes may share. Each write holds the object's mutex against other threads and the file's
 * own lock against other processes, and goes through rounds of open, lock, check that the file is
 * still the one at the path, check the size, then append. Methods ending in _locked expect that
 * mutex to be held; the destructor calls one without it, so no other thread may still use the
 * object then. The first failure is final: it is reported once, the file is closed, and later
 * writes return at once. A process-wide pointer lets code without a LogFile at hand log through
 * copy_to_log_file.
 */
#include "util/log_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include "util/utf8_path.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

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
  // The remainder after whole seconds: 12345 ms since the epoch gives 345, printed as ".345"; 7 ms
  // is padded to ".007".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds(1);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
  return text;
}

// Every part of `text` between '\n's becomes a line with `prefix` in front;
// a final '\n' ends the last line and starts none.
std::string prefixed_lines(const std::string& prefix, std::string_view text) {
  // "a\nb\n" gives two lines and "a\n\nb" three, the middle one only a prefix. Empty text still
  // gives one line holding just the prefix.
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

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

// A backslash alone does not call for quotes, so C:\x stays as it is, while "a b\c" is quoted and
// its backslash doubled. Bytes of 0x80 and above count as ordinary, which keeps UTF-8 text
// readable; the cast to unsigned matters, since a signed char would make them negative and so less
// than a blank.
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

// An empty result is not an error yet: open_locked() turns it into a failure at the first write.
fs::path default_log_path(const std::function<const char*(const char*)>& env) {
  const fs::path tail = fs::path("vantle-utility") / "vantle-utility.log";
#if defined(_WIN32)
  if (const char* local = env("LOCALAPPDATA"); local && *local && fs::path(local).is_absolute())
    return utf8_path(local) / tail;
  return {};
#endif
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

// The stream behind `errors` is kept as a plain pointer, so it must outlive this object.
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
  if (file_ < 0)
    return;
  close_file_locked();
  file_ = -1;
}

// Puts the verb into one sentence: "lock" gives "cannot lock the log file PATH: WHY".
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
  // The error_code form reports a failure through `ec` instead of throwing out of a logging call.
  fs::create_directories(path_.parent_path(), ec);
  if (ec) {
    fail_locked(cannot("make the folder of", ec.message()));
    return false;
  }
  return open_file_locked();
}

// Tries at least once, then pauses 1, 2, 4, 8, 16 and from then on 20 ms between tries. The last
// pause is cut to end at the deadline, and one more try follows it before the log is given up.
bool LogFile::lock_file_locked() {
  const auto deadline = std::chrono::steady_clock::now() + kLogFileLockWait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    std::string why;
    switch (try_lock_locked(why)) {
      case LockTry::locked:
        return true;
      case LockTry::failed:
        fail_locked(cannot("lock", why));
        return false;
      case LockTry::busy:
        break;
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

void LogFile::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (failed_)
    return;
  // Stamped once, before the wait for the file lock: all parts of one message share a time, and
  // lines of different processes can stand slightly out of time order.
  const std::string lines = prefixed_lines(
      time_stamp() + ' ' + program_ + '[' + std::to_string(process_id()) + "] ", text);
  for (int round = 0; round < kMaxOpenRounds; ++round) {
    if (file_ < 0 && !open_locked())
      return;
    if (!lock_file_locked())
      return;
    // Under the lock nobody sets the file aside; if somebody did before, the
    // line goes to the one now at the path.
    if (!names_path_locked()) {
      // Closing also drops the lock on the old file; the next round opens whatever is at the path
      // now.
      close_locked();
      continue;
    }
    std::string why;
    std::uintmax_t start = 0;
    if (!size_locked(start, why)) {
      fail_locked(cannot("read the size of", why));
      return;
    }
    // A message longer than the whole limit still goes into a file of its own.
    if (start > 0 && start + lines.size() > max_bytes_) {
      if (!set_aside_locked(why)) {
        fail_locked(cannot("set aside", why));
        return;
      }
      close_locked();
      continue;
    }
    const long long n = append_locked(lines, why);
    if (n == static_cast<long long>(lines.size())) {
      // Only the lock is given up; the file stays open for the next message, which is why each
      // round checks the path again.
      unlock_locked();
      return;
    }
    if (n < 0) {
      fail_locked(cannot("write", why));
      return;
    }
    // A full disk took part of it: the file keeps whole lines only. Under the
    // lock the file ends with what this write added, unless a writer that
    // takes no lock appended too, whose lines stay.
    std::uintmax_t now = 0;
    // If the file had 500 bytes and 30 were written, it is cut back to 500 only when its size is
    // now exactly 530. This must come before fail_locked(), which closes the file and releases the
    // lock.
    const bool taken_back = n > 0 && size_locked(now, why) &&
                            now == start + static_cast<std::uintmax_t>(n) && truncate_locked(start);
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

// Returns a shared copy, so a file replaced by another thread meanwhile lives until its last user
// is done, and copy_to_log_file() writes without holding the global mutex.
std::shared_ptr<LogFile> process_log_file() {
  std::lock_guard lock(g_process_mutex);
  return g_process_file;
}

void copy_to_log_file(std::string_view line) {
  if (auto file = process_log_file())
    file->write(line);
}

}  // namespace vantle
