// Where the runner's lines go: progress and report lines on standard output,
// the diagnostic log on standard error. One line per call, flushed at once.
// Run from the window, each line also goes to the window's log file.
#pragma once

#include <functional>
#include <string_view>

namespace canopen_runner {

/// Prints `text` as one line on standard output when verbose mode is on or
/// `override` is set; otherwise prints nothing. Every runner message goes
/// through it except the value-parsing lines, the entry points' lines and the
/// executor's closing "Done", which use print_line.
void printout(std::string_view text, bool override = false);

/// Prints `text` as one line on standard output, whatever the mode.
void print_line(std::string_view text);

/// Where print_line() sends its lines instead of standard output (and the
/// log file): a host that runs the runner in-process and keeps standard
/// output for itself. Empty goes back to standard output.
void set_line_sink(std::function<void(std::string_view)> sink);

/// Writes one line to the runner's diagnostic log at the critical level. No
/// log destination is configured, so it goes as a plain line to standard
/// error.
void diagnostic(std::string_view text);

}  // namespace canopen_runner
