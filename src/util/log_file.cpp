#include "util/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace vantle {

namespace fs = std::filesystem;

namespace {

std::mutex g_process_mutex;
std::shared_ptr<LogFile> g_process_file;

std::string time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds(1);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d ", static_cast<int>(ms.count()));
  return text;
}

// One write() for the whole line; a short write (a full disk) counts as a
// failure, not a reason to write the rest later.
int write_whole(int fd, const std::string& text) {
  for (;;) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size()))
      return 0;
    if (n < 0 && errno == EINTR)
      continue;
    return n < 0 ? errno : ENOSPC;
  }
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

LogFile::LogFile(fs::path path, std::uintmax_t max_bytes, std::ostream* errors)
    : path_(std::move(path)), max_bytes_(max_bytes), errors_(errors ? errors : &std::cerr) {}

LogFile::~LogFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool LogFile::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void LogFile::fail_locked(const std::string& what, int error) {
  failed_ = true;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  *errors_ << "vantle-utility: cannot " << what << " the log file " << path_.string() << ": "
           << std::strerror(error) << "; the log goes to standard output only" << std::endl;
}

bool LogFile::open_locked() {
  if (path_.empty()) {
    fail_locked("find a folder for", ENOENT);
    return false;
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) {
    fail_locked("make the folder of", ec.value());
    return false;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    fail_locked("open", errno);
    return false;
  }
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return true;
}

bool LogFile::rotate_locked() {
  ::close(fd_);
  fd_ = -1;
  fs::path older = path_;
  older += ".1";
  if (std::rename(path_.c_str(), older.c_str()) != 0) {
    fail_locked("set aside", errno);
    return false;
  }
  return open_locked();
}

void LogFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (failed_)
    return;
  if (fd_ < 0 && !open_locked())
    return;
  std::string text = time_stamp();
  text.append(line);
  text += '\n';
  // A line longer than the whole limit still goes into a file of its own.
  if (size_ > 0 && size_ + text.size() > max_bytes_ && !rotate_locked())
    return;
  if (const int error = write_whole(fd_, text); error != 0) {
    fail_locked("write", error);
    return;
  }
  size_ += text.size();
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
