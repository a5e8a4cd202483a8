// The log file on POSIX systems: a descriptor opened for appending, an
// advisory lock (flock) on it, and rename() to set it aside.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/log_file.hpp"

namespace vantle {
namespace {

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

int fd_of(std::intptr_t file) {
  return static_cast<int>(file);
}

}  // namespace

bool LogFile::open_file_locked() {
  // No following a link, and no waiting on a FIFO: only a regular file of
  // this name is the log.
  const int fd = ::open(path_.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    const int error = errno;
    struct stat at {};
    if (::lstat(path_.c_str(), &at) == 0 && !S_ISREG(at.st_mode))
      fail_locked(cannot("open", not_regular(at.st_mode)));
    else
      fail_locked(cannot("open", std::strerror(error)));
    return false;
  }
  file_ = fd;
  struct stat own {};
  if (::fstat(fd, &own) != 0) {
    fail_locked(cannot("open", std::strerror(errno)));
    return false;
  }
  if (!S_ISREG(own.st_mode)) {
    fail_locked(cannot("open", not_regular(own.st_mode)));
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

LogFile::LockTry LogFile::try_lock_locked(std::string& why) {
  for (;;) {
    if (::flock(fd_of(file_), LOCK_EX | LOCK_NB) == 0)
      return LockTry::locked;
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return LockTry::busy;
    why = std::strerror(errno);
    return LockTry::failed;
  }
}

void LogFile::unlock_locked() {
  ::flock(fd_of(file_), LOCK_UN);
}

bool LogFile::names_path_locked() const {
  struct stat at {};
  struct stat own {};
  return ::lstat(path_.c_str(), &at) == 0 && ::fstat(fd_of(file_), &own) == 0 &&
         at.st_dev == own.st_dev && at.st_ino == own.st_ino;
}

bool LogFile::size_locked(std::uintmax_t& size, std::string& why) const {
  struct stat own {};
  if (::fstat(fd_of(file_), &own) != 0) {
    why = std::strerror(errno);
    return false;
  }
  size = static_cast<std::uintmax_t>(own.st_size);
  return true;
}

bool LogFile::set_aside_locked(std::string& why) {
  std::filesystem::path older = path_;
  older += ".1";
  if (std::rename(path_.c_str(), older.c_str()) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

long long LogFile::append_locked(const std::string& lines, std::string& why) {
  ssize_t n;
  do {
    n = ::write(fd_of(file_), lines.data(), lines.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    why = std::strerror(errno);
  return n;
}

bool LogFile::truncate_locked(std::uintmax_t size) {
  return ::ftruncate(fd_of(file_), static_cast<off_t>(size)) == 0;
}

void LogFile::close_file_locked() {
  // Released on the open file description itself, not only when its last
  // descriptor closes (a child between fork and exec holds one too).
  ::flock(fd_of(file_), LOCK_UN);
  ::close(fd_of(file_));
}

}  // namespace vantle
