// The front end in memory that every fake host of the procedures' tests
// shares: everything they log, show and wait for, in one transcript, with
// waits on the process clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "operations/host.hpp"
#include "util/clock.hpp"
#include "util/real_text.hpp"

namespace vantle::operations::testing {

class RecordingHost : public virtual Host {
 public:
  /// Everything in order: "log TEXT", "busy TEXT", "status TEXT", "info
  /// TEXT", "warning TEXT", "error TEXT" (a message by its severity),
  /// "sleep SECONDS", and what the fake hosts built on this one add.
  std::vector<std::string> events;

  /// The events starting with `prefix`, prefix removed.
  std::vector<std::string> only(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.starts_with(prefix))
        out.push_back(e.substr(prefix.size()));
    }
    return out;
  }
  std::size_t count(std::string_view event) const {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }

  void log(const std::string& line) override { events.push_back("log " + line); }
  void show_busy(const std::string& text) override { events.push_back("busy " + text); }
  void show_status(const std::string& text) override { events.push_back("status " + text); }
  void message(Severity severity, const std::string& text) override {
    const char* word = severity == Severity::info      ? "info "
                       : severity == Severity::warning ? "warning "
                                                       : "error ";
    events.push_back(word + text);
  }
  void sleep(double seconds) override {
    events.push_back("sleep " + format_real(seconds));
    clock().sleep_for(vantle::seconds(seconds));
  }
};

}  // namespace vantle::operations::testing
