// Where vantle-cli's output goes: log lines on standard output as they
// happen (standard error while standard output carries CSV, nowhere with
// --json, whose document keeps them), every line in the window's log file,
// and progress on standard error only when it is a terminal.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::cli {

/// Writes `text` to standard output and flushes it. The first write that
/// fails keeps its reason (errno), which stdout_error() gives at the end.
void write_stdout(const std::string& text);
/// The reason of the first failed write to standard output; 0 for none.
int stdout_error();

class Console {
 public:
  enum class Lines { to_stdout, to_stderr, kept };

  /// `progress`: whether busy steps show a ticking line on standard error;
  /// the program passes whether standard error is a terminal.
  Console(Lines lines, bool progress);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// One log line.
  void log(const std::string& line);
  /// A message for the user (a dialog's text in the window): standard error,
  /// unless the document keeps it.
  void message(const std::string& text);
  /// One line of the command's own output on standard output (CSV rows).
  void print(const std::string& line);

  /// A long step begins: "TEXT 12 s" on standard error, redrawn every
  /// second, until done() or the next busy().
  void busy(const std::string& text);
  void done();

  /// Every log line so far, for the document.
  const std::vector<std::string>& lines() const { return kept_; }

 private:
  void clear_progress_locked();
  void draw_progress_locked();
  void stop_ticker();

  Lines lines_;
  bool progress_;
  std::vector<std::string> kept_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool ticking_ = false;
  std::string busy_text_;
  long elapsed_s_ = 0;
  bool drawn_ = false;
};

}  // namespace vantle::cli
