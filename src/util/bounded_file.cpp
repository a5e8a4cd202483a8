#include "util/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantle {

namespace {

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

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileReadError::FileReadError(Kind kind, std::string path, int error, std::size_t limit)
    : std::runtime_error(path + ": " + reason_for(kind, error, limit)),
      kind_(kind),
      path_(std::move(path)),
      error_(error),
      limit_(limit),
      reason_(reason_for(kind, error, limit)) {}

std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
    return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string read_bounded_file(const std::string& path, std::size_t limit) {
  using Kind = FileReadError::Kind;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    throw FileReadError(Kind::CannotOpen, path, errno, limit);
  const Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw FileReadError(Kind::ReadFailed, path, errno, limit);
  if (S_ISDIR(st.st_mode))
    throw FileReadError(Kind::NotARegularFile, path, EISDIR, limit);
  // Devices and FIFOs may never end, or end only when someone else says so.
  if (!S_ISREG(st.st_mode))
    throw FileReadError(Kind::NotARegularFile, path, 0, limit);
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit)
    throw FileReadError(Kind::TooLarge, path, 0, limit);

  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  // Read to the end, not to the size seen: the file may grow meanwhile, and
  // one byte past the limit is enough to know it is too large.
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "does not exist" : std::string(std::strerror(errno));
  if (S_ISREG(st.st_mode))
    return std::nullopt;
  if (S_ISDIR(st.st_mode))
    return "is a folder";
  if (S_ISFIFO(st.st_mode))
    return "is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return "is a device";
  if (S_ISSOCK(st.st_mode))
    return "is a socket";
  return "is not a regular file";
}

}  // namespace vantle
