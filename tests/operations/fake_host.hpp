// A front end in memory for the shared procedures (recording_host.hpp), with
// what the firmware update adds: "choose", "reconnect", "rescan", "set-up",
// "run PROGRAM" in the transcript.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/firmware.hpp"
#include "operations/recording_host.hpp"
#include "util/clock.hpp"
#include "util/real_text.hpp"

namespace vantle::operations::testing {

class FakeHost : public RecordingHost, public FirmwareHost {
 public:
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
