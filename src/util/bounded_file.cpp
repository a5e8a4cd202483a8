/*
 * Reads whole regular files into memory under a byte limit, and words the reason when a path is
 * refused. Thin wrappers give both platforms the same calls, which report failure through a
 * negative or nonzero result and errno. A read opens the path first and then examines the open
 * descriptor, so the checks apply to the very object whose bytes follow, even if the path is
 * replaced meanwhile. The refusal query works from the path's status alone.
 */
#include "util/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/utf8_path.hpp"

#if defined(_WIN32)
#include <io.h>

#include "util/windows_text.hpp"
#else
#include <unistd.h>
#endif

namespace vantle {

namespace {

// The few file calls this unit makes, with UTF-8 paths on every system.
#if defined(_WIN32)
using FileStatus = struct _stat64;
int open_for_reading(const std::string& path) {
  // Without _O_BINARY the C runtime would turn CR LF into LF and stop at a Ctrl-Z, so the content
  // would differ from the bytes on disk. _O_NOINHERIT keeps the descriptor out of child processes.
  return ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int status_of(const std::string& path, FileStatus& st) {
  return ::_wstat64(widen(path).c_str(), &st);
}
int status_of(int fd, FileStatus& st) {
  return ::_fstat64(fd, &st);
}
long long read_some(int fd, char* buffer, std::size_t n) {
  // The narrowing loses nothing: the read loop asks for at most its 64 KiB buffer.
  return ::_read(fd, buffer, static_cast<unsigned>(n));
}
void close_file(int fd) {
  ::_close(fd);
}
#else
using FileStatus = struct stat;
// O_NOCTTY keeps a terminal named by the path from becoming the process's controlling terminal,
// and O_CLOEXEC closes the descriptor when another program is executed.
int open_for_reading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
int status_of(const std::string& path, FileStatus& st) {
  return ::stat(path.c_str(), &st);
}
int status_of(int fd, FileStatus& st) {
  return ::fstat(fd, &st);
}
long long read_some(int fd, char* buffer, std::size_t n) {
  return ::read(fd, buffer, n);
}
void close_file(int fd) {
  ::close(fd);
}
#endif

std::string reason_for(FileReadError::Kind kind, int error, std::size_t limit) {
  switch (kind) {
    case FileReadError::Kind::NotARegularFile:
      return error ? std::strerror(error) : "not a regular file";
    case FileReadError::Kind::TooLarge:
      return "larger than " + size_text(limit);
    case FileReadError::Kind::CannotOpen:
    case FileReadError::Kind::ReadFailed:
      break;
  }
  return std::strerror(error);
}

// Owns an open descriptor, so each throw after the open still closes it. Copying is deleted
// because two owners would close the same number twice. It must be given a valid descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close_file(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The base class is initialised first, so the message is built from the path before the path is
// moved into its member.
FileReadError::FileReadError(Kind kind, std::string path, int error, std::size_t limit)
    : std::runtime_error(path + ": " + reason_for(kind, error, limit)),
      kind_(kind),
      path_(std::move(path)),
      error_(error),
      limit_(limit),
      reason_(reason_for(kind, error, limit)) {}

// Uses a larger unit only when it divides exactly, so no rounding hides the true limit: 524288
// gives "512 KiB", but 1536 stays "1536 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
    return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string read_bounded_file(const std::string& path, std::size_t limit) {
  using Kind = FileReadError::Kind;
  const int fd = open_for_reading(path);
  if (fd < 0) {
    // Saved at once, because the folder check below may overwrite errno.
    const int error = errno;
    // Windows opens no folder for reading; it is refused as POSIX's fstat
    // below refuses it.
    std::error_code ec;
    if (std::filesystem::is_directory(utf8_path(path), ec))
      throw FileReadError(Kind::NotARegularFile, path, EISDIR, limit);
    throw FileReadError(Kind::CannotOpen, path, error, limit);
  }
  const Descriptor file(fd);
  FileStatus st{};
  if (status_of(fd, st) != 0)
    throw FileReadError(Kind::ReadFailed, path, errno, limit);
  if (S_ISDIR(st.st_mode))
    throw FileReadError(Kind::NotARegularFile, path, EISDIR, limit);
  // Devices and FIFOs may never end, or end only when someone else says so.
  if (!S_ISREG(st.st_mode))
    throw FileReadError(Kind::NotARegularFile, path, 0, limit);
  // Refuses by reported size before any memory is reserved. The loop below still counts, since the
  // reported size may be too small.
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit)
    throw FileReadError(Kind::TooLarge, path, 0, limit);

  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  // Read to the end, not to the size seen: the file may grow meanwhile, and
  // one byte past the limit is enough to know it is too large.
  char buffer[64 * 1024];
  for (;;) {
    // With a limit of 100 and 100 bytes read, this asks for 1 more: getting it proves the file too
    // large, getting none ends the read.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    const long long n = read_some(fd, buffer, want);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so the same read is simply
      // repeated.
      if (errno == EINTR)
        continue;
      throw FileReadError(Kind::ReadFailed, path, errno, limit);
    }
    if (n == 0)
      break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit)
      throw FileReadError(Kind::TooLarge, path, 0, limit);
  }
  return data;
}

std::optional<std::string> regular_file_refusal(const std::string& path) {
  FileStatus st{};
  // The status call follows links, so a symbolic link whose target is gone also counts as not
  // existing.
  if (status_of(path, st) != 0)
    return errno == ENOENT ? "does not exist" : std::string(std::strerror(errno));
  if (S_ISREG(st.st_mode))
    return std::nullopt;
  if (S_ISDIR(st.st_mode))
    return "is a folder";
  if (S_ISFIFO(st.st_mode))
    return "is a FIFO";
  if (S_ISCHR(st.st_mode))
    return "is a device";
#if !defined(_WIN32)
  if (S_ISBLK(st.st_mode))
    return "is a device";
  if (S_ISSOCK(st.st_mode))
    return "is a socket";
#endif
  return "is not a regular file";
}

}  // namespace vantle
