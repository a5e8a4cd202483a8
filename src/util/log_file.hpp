// The programs' log on disk: every line the window or vantle-cli writes to
// standard output also goes to a file the user can find after a launch from
// the desktop menu, where standard output goes nowhere.
//
//   $XDG_STATE_HOME/vantle-utility/vantle-utility.log   (~/.local/state/... when unset)
//   %LOCALAPPDATA%\vantle-utility\vantle-utility.log      (Windows)
//
// Each line reads "YYYY-MM-DD HH:MM:SS.mmm program[pid] text" (local time to
// the millisecond); standard output keeps the plain lines. Several processes
// append to the one file; an advisory lock (flock) on it covers each writer's
// size check, rotation and write. The file is bounded: once the next line
// would take it past the limit it becomes vantle-utility.log.1 (replacing the
// one before) and a new file starts; a writer whose file was set aside by
// another opens the new one before it writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

/// Bytes one log file holds before it is set aside for a new one.
inline constexpr std::uintmax_t kLogFileMaxBytes = 1024 * 1024;
/// How long a writer waits for another to release the file's lock before it
/// gives the file up (another writer holds it only for one line).
inline constexpr std::chrono::milliseconds kLogFileLockWait{1000};

/// Where the log goes: $XDG_STATE_HOME/vantle-utility/vantle-utility.log, or
/// $HOME/.local/state/vantle-utility/vantle-utility.log when XDG_STATE_HOME is
/// unset, empty or not absolute (the XDG rule). Empty when neither gives a
/// folder. `env` reads an environment variable (nullptr when unset).
std::filesystem::path default_log_path(const std::function<const char*(const char*)>& env);

/// A program's first log line: "vantle-cli 1.1.3 started: --json calibrate
/// gain --node 3; bus: sim", or "... started: (no arguments); bus: sim".
/// An argument (or bus) that is empty or holds a blank, a control character
/// or a quote (' or ") is written in double quotes, with \" for a double
/// quote, \\ for a backslash and \n, \r, \t or \xHH for a control character;
/// any other stands as it is. So the line splits back at blanks outside
/// quotes, and stays one line.
std::string start_line(std::string_view program, std::string_view version,
                       const std::vector<std::string>& args, std::string_view bus);

/// One log file. The folder and the file are made by the first line, not
/// before, so a run that logs nothing leaves nothing. Each message goes out in
/// one write() on a descriptor opened for appending, under the file's lock.
/// Only a regular file is used: a symbolic link, a FIFO, a folder or anything
/// else at the path is refused, without waiting on it. Any thread.
class LogFile {
 public:
  /// `program` names the writer on each line and in the one line on
  /// `errors` (standard error by default) that says the file cannot be used.
  LogFile(std::string program, std::filesystem::path path,
          std::uintmax_t max_bytes = kLogFileMaxBytes, std::ostream* errors = nullptr);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// Appends `text` as one line, or as one line per part when it holds '\n'
  /// (a final '\n' ends the last line and makes none), each with the time
  /// stamp, the program and its process id in front. When the file cannot be
  /// made, locked or written, says so once on `errors` and writes nothing
  /// more; a line a full disk cut short is first taken back, so that the file
  /// holds whole lines only.
  void write(std::string_view text);

  const std::filesystem::path& path() const { return path_; }
  /// Whether the file has failed, and the log goes to standard output only.
  bool failed() const;

 private:
  enum class LockTry { locked, busy, failed };

  void close_locked();
  std::string cannot(const std::string& what, const std::string& why) const;
  void fail_locked(const std::string& why);
  bool lock_file_locked();
  bool open_locked();

  // The file itself, one form per system (log_file_posix.cpp,
  // log_file_windows.cpp). Those that return false say why in `why`, or
  // fail the log themselves (open_file_locked).
  bool open_file_locked();
  LockTry try_lock_locked(std::string& why);
  void unlock_locked();
  bool names_path_locked() const;
  bool size_locked(std::uintmax_t& size, std::string& why) const;
  bool set_aside_locked(std::string& why);
  /// Bytes written, or -1 with `why`.
  long long append_locked(const std::string& lines, std::string& why);
  bool truncate_locked(std::uintmax_t size);
  void close_file_locked();

  const std::string program_;
  const std::filesystem::path path_;
  const std::uintmax_t max_bytes_;
  std::ostream* const errors_;
  mutable std::mutex mutex_;
  /// The open file: a descriptor, or a Windows HANDLE; -1 while none.
  std::intptr_t file_ = -1;
  bool failed_ = false;
};

/// The process's log file: the window installs one at start; the runner's
/// lines go there too when the window runs it. nullptr for none.
void set_process_log_file(std::shared_ptr<LogFile> file);
std::shared_ptr<LogFile> process_log_file();
/// Writes `line` to the process's log file, if it has one.
void copy_to_log_file(std::string_view line);

}  // namespace vantle
