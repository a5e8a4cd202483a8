// The window's log on disk: every line it writes to standard output also goes
// to a file the user can find after a launch from the desktop menu, where
// standard output goes nowhere.
//
//   $XDG_STATE_HOME/vantle-utility/vantle-utility.log   (~/.local/state/... when unset)
//
// Each line starts with the local date and time to the millisecond; standard
// output keeps the plain lines. The file is bounded: once the next line would
// take it past the limit it becomes vantle-utility.log.1 (replacing the one
// before) and a new file starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace vantle {

/// Bytes one log file holds before it is set aside for a new one.
inline constexpr std::uintmax_t kLogFileMaxBytes = 1024 * 1024;

/// Where the log goes: $XDG_STATE_HOME/vantle-utility/vantle-utility.log, or
/// $HOME/.local/state/vantle-utility/vantle-utility.log when XDG_STATE_HOME is
/// unset, empty or not absolute (the XDG rule). Empty when neither gives a
/// folder. `env` reads an environment variable (nullptr when unset).
std::filesystem::path default_log_path(const std::function<const char*(const char*)>& env);

/// One log file. The folder and the file are made by the first line, not
/// before, so a run that logs nothing leaves nothing. Each line goes out in
/// one write() on a descriptor opened for appending, so that two programs
/// sharing the file never split each other's lines. Any thread.
class LogFile {
 public:
  /// `errors` gets the one line that says the file cannot be written.
  explicit LogFile(std::filesystem::path path, std::uintmax_t max_bytes = kLogFileMaxBytes,
                   std::ostream* errors = nullptr);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// Appends "YYYY-MM-DD HH:MM:SS.mmm " and `line`. When the folder or the
  /// file cannot be made or written, says so once on `errors` (standard
  /// error by default) and writes nothing more.
  void write(std::string_view line);

  const std::filesystem::path& path() const { return path_; }
  /// Whether the file has failed, and the log goes to standard output only.
  bool failed() const;

 private:
  bool open_locked();
  bool rotate_locked();
  void fail_locked(const std::string& what, int error);

  const std::filesystem::path path_;
  const std::uintmax_t max_bytes_;
  std::ostream* const errors_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  bool failed_ = false;
};

/// The process's log file: the window installs one at start; the runner's
/// lines go there too when the window runs it. nullptr for none.
void set_process_log_file(std::shared_ptr<LogFile> file);
std::shared_ptr<LogFile> process_log_file();
/// Writes `line` to the process's log file, if it has one.
void copy_to_log_file(std::string_view line);

}  // namespace vantle
