// A front end in memory for the shared procedures: everything they show,
// log and wait for, in one transcript, with waits on the process clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/firmware.hpp"
#include "util/clock.hpp"
#include "util/real_text.hpp"

namespace vantle::operations::testing {

class FakeHost : public FirmwareHost {
 public:
  /// Everything in order: "log TEXT", "busy TEXT", "status TEXT",
  /// "message TEXT", "error TEXT", "info TEXT", "sleep SECONDS", and for the
  /// firmware update "choose", "reconnect", "rescan", "set-up", "run PROGRAM".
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
  void message(const std::string& text) override { events.push_back("message " + text); }
  void error_box(const std::string& text) override { events.push_back("error " + text); }
  void info_box(const std::string& text) override { events.push_back("info " + text); }
  void sleep(double seconds) override {
    events.push_back("sleep " + format_real(seconds));
    clock().sleep_for(vantle::seconds(seconds));
  }

  // The firmware update's front end: the network and node the test gives,
  // the rest recorded and answered as the test sets.
  canopen::Network* network_ = nullptr;
  std::shared_ptr<canopen::RemoteNode> node_;
  std::optional<std::string> image;
  /// The outcome of each flashing program, by the order they run.
  std::function<ProgramOutcome(const std::vector<std::string>&)> program =
      [](const std::vector<std::string>&) {
        return ProgramOutcome{0, false, std::nullopt};
      };
  /// Runs at set_up_node() (throw there for a node that does not answer).
  std::function<void()> set_up = [] {};
  std::vector<std::vector<std::string>> programs;
  /// The time limit each program was given.
  std::vector<std::chrono::milliseconds> limits;

  canopen::Network& network() override { return *network_; }
  canopen::RemoteNode* node() override { return node_.get(); }
  std::optional<std::string> choose_image() override {
    events.push_back("choose");
    return image;
  }
  void reconnect() override { events.push_back("reconnect"); }
  void rescan() override { events.push_back("rescan"); }
  void set_up_node() override {
    events.push_back("set-up");
    set_up();
  }
  ProgramOutcome run_program(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) override {
    events.push_back("run " + argv.front());
    programs.push_back(argv);
    limits.push_back(limit);
    return program(argv);
  }
};

}  // namespace vantle::operations::testing
