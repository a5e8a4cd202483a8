// The program's log: plain lines on standard output, no level, no time stamp;
// the same lines, time-stamped, in the process's log file (util/log_file.hpp).
#pragma once

#include <string>

namespace vantle::app {

/// Writes `line` and a line break to standard output and flushes, so the log
/// stays in order with the output of external programs and survives an
/// immediate process exit; then to the log file, if the process has one. GUI
/// thread only.
void log_line(const std::string& line);

}  // namespace vantle::app
