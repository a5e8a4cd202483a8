// A bound on how much one kind of complaint may write to the log.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantle::can {

/// Keeps one kind of complaint from flooding the log: the first kFirstLines
/// are written in full, later ones only counted and summed up in one line at
/// most every kSummaryInterval. A server that sends garbage at full speed
/// would otherwise bury the log and hold up the thread that writes it.
/// Not thread-safe: one thread reports.
class LogThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int kFirstLines = 5;
  static constexpr std::chrono::seconds kSummaryInterval{10};

  /// `what` names the complaints in a summary, e.g. "bad frames from X".
  explicit LogThrottle(std::string what) : what_(std::move(what)) {}

  /// Takes one complaint at `now`; returns the line to write for it now, if
  /// any: the complaint itself, or a summary "N more WHAT" of those held back.
  std::optional<std::string> report(std::string line, TimePoint now);

  /// The summary of complaints held back since the last line, if any; for
  /// the end of the stream.
  std::optional<std::string> flush();

  /// report() with the present time, writing what it returns to standard
  /// error.
  void log(std::string line);

 private:
  std::string what_;
  int shown_ = 0;
  long long held_back_ = 0;
  TimePoint last_line_{};
};

}  // namespace vantle::can
