// What the procedures that the window and vantle-cli share need from their
// front end: the log, the status, the user's attention, and waits.
#pragma once

#include <string>

namespace vantle::operations {

class Host {
 public:
  virtual ~Host() = default;

  /// One plain line of the log.
  virtual void log(const std::string& line) = 0;
  /// A long step begins: the window's busy text (shown at once), the
  /// command line's progress.
  virtual void show_busy(const std::string& text) = 0;
  /// A status text, written only ("Ready").
  virtual void show_status(const std::string& text) = 0;
  /// A message the user must see: the window's plain message box (default
  /// caption, OK), nothing in the log.
  virtual void message(const std::string& text) = 0;
  /// The same with the error icon.
  virtual void error_box(const std::string& text) = 0;
  /// The same with the caption "Info".
  virtual void info_box(const std::string& text) = 0;
  /// Blocks for `seconds` of the process clock.
  virtual void sleep(double seconds) = 0;

  /// A refusal: `text` in the log as one line, then as a message.
  void refuse(const std::string& text);
};

/// A message's text as one log line: its lines joined by blanks, blank
/// lines left out.
std::string one_line(const std::string& text);

}  // namespace vantle::operations
