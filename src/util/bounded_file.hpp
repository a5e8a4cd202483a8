// Whole-file reads with a bound, for the files a user names (EDS files,
// configuration scripts): /dev/zero, a FIFO nobody writes to or a folder
// fails at once with a reason instead of filling memory or hanging.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantle {

/// Why a file could not be read, with the path and the data of the kind.
class FileReadError : public std::runtime_error {
 public:
  enum class Kind {
    CannotOpen,       // error(): the system's reason
    NotARegularFile,  // a folder (error() is EISDIR), FIFO, device or socket
    TooLarge,         // more than limit() bytes
    ReadFailed,       // error(): the system's reason
  };
  FileReadError(Kind kind, std::string path, int error, std::size_t limit);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  /// errno of the failing call; 0 when none failed.
  int error() const { return error_; }
  std::size_t limit() const { return limit_; }
  /// The reason without the path, e.g. "No such file or directory",
  /// "Is a directory", "not a regular file", "larger than 4 MiB".
  const std::string& reason() const { return reason_; }

 private:
  Kind kind_;
  std::string path_;
  int error_;
  std::size_t limit_;
  std::string reason_;
};

/// The content of the regular file at `path`, which may hold at most `limit`
/// bytes. Never waits for a writer: the file is opened non-blocking and
/// anything but a regular file is refused before a byte is read. Throws
/// FileReadError; what() is "PATH: REASON".
std::string read_bounded_file(const std::string& path, std::size_t limit);

/// Why `path` is not a regular file a program could be given, named for what
/// it is: "does not exist", "is a folder", "is a FIFO", "is a device", "is a
/// socket", or the system's reason when it cannot be looked at; nullopt for
/// a regular file (symbolic links followed). Nothing is opened.
std::optional<std::string> regular_file_refusal(const std::string& path);

/// A byte count as the limits are written: "4 MiB", "512 KiB" or "100 bytes".
std::string size_text(std::size_t bytes);

}  // namespace vantle
