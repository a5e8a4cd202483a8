// What the procedures that the window and vantle-cli share need from their
// front end: the log, the status, messages for the user, and waits. The
// calibration and the firmware update add what they need on top
// (calibration/host.hpp, firmware.hpp); a front end implements them all in
// one class.
#pragma once

#include <string>

namespace vantle::operations {

/// How much a message matters. The window shows info in a box captioned
/// "Info", a warning in its plain message box and an error with the error
/// icon; vantle-cli prints each as it is.
enum class Severity {
  info,     ///< worth knowing; nothing went wrong with the node
  warning,  ///< the procedure could not do its work; correct it and try again
  error,    ///< the node may be left unusable (a flash that failed part-way)
};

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
  /// A message the user must see (the window's modal box), nothing in the
  /// log.
  virtual void message(Severity severity, const std::string& text) = 0;
  /// Blocks for `seconds` of the process clock; a stop signal ends the
  /// procedure here (Interrupted).
  virtual void sleep(double seconds) = 0;

  /// A refusal: `text` in the log as one line, then as a warning.
  void refuse(const std::string& text);
};

/// A message's text as one log line: its lines joined by blanks, blank
/// lines left out.
std::string one_line(const std::string& text);

}  // namespace vantle::operations
