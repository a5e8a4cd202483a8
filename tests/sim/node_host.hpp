// The calibration procedures' host over a simulated node: the node by SDO,
// the window's side kept in lists, the process clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/remote_node.hpp"
#include "operations/calibration/host.hpp"

namespace vantle::sim::test {

class NodeHost final : public calibration::ClockedHost {
 public:
  explicit NodeHost(canopen::RemoteNode& node) : node_(node) {}

  canopen::Value read(std::string_view name) override { return node_.read(name); }
  void write(std::string_view name, const canopen::Value& value) override {
    node_.write(name, value);
  }
  void log(const std::string& line) override { lines.push_back(line); }
  void show_busy(const std::string& text) override { status = text; }
  void show_status(const std::string& text) override { status = text; }
  calibration::Answer warn(const std::string& message) override {
    warnings.push_back(message);
    return answer;
  }
  void message(operations::Severity, const std::string& text) override { errors.push_back(text); }
  void idle_first() override {}
  void suspend_monitor() override {}
  void resume_monitor() override {}
  void sleep(double seconds) override {
    if (before_sleep)
      before_sleep();
    ClockedHost::sleep(seconds);
  }
  int selected_id() const override { return node_.id(); }
  std::vector<int> scan_list() const override { return {node_.id()}; }
  void select_position(std::size_t) override {}

  /// The log lines starting with `prefix`.
  std::vector<std::string> logged(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.starts_with(prefix))
        out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::string status;
  /// What every warning is answered with.
  calibration::Answer answer = calibration::Answer::yes;
  /// Runs before each sleep of a procedure: the user's hand, say.
  std::function<void()> before_sleep;

 private:
  canopen::RemoteNode& node_;
};

}  // namespace vantle::sim::test
