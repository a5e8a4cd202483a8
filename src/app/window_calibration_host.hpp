// The window as the calibration procedures see it: the selected node by SDO,
// the log, the status bar, the warning dialog, the monitor and the node list.
#pragma once

#include <string>

#include "calibration/host.hpp"
#include "canopen/remote_node.hpp"
#include "operations/safe_stop.hpp"

class MyFrame;

namespace vantle::app {

class WindowCalibrationHost final : public calibration::ClockedHost {
 public:
  explicit WindowCalibrationHost(MyFrame& frame) : frame_(frame) {}

  canopen::Value read(std::string_view name) override;
  void write(std::string_view name, const canopen::Value& value) override;
  void log(const std::string& line) override;
  void show_busy(const std::string& text) override;
  void show_status(const std::string& text) override;
  calibration::Answer warn(const std::string& message) override;
  void show_error(const std::string& message) override;
  void idle_first() override;
  void suspend_monitor() override;
  void resume_monitor() override;
  int selected_id() const override;
  std::vector<int> scan_list() const override;
  void select_position(std::size_t position) override;
  void begin_procedure(const std::string& name) override;
  void end_procedure() override;
  void sleep(double seconds) override;

  /// The procedure a stop signal interrupted, or the one running when the
  /// stop comes in one of its yields, for the log's last lines; empty for
  /// none.
  std::string procedure_at_stop() const { return stops_.procedure(); }

 private:
  canopen::RemoteNode& node() const;

  MyFrame& frame_;
  operations::StopPoints stops_;
};

}  // namespace vantle::app
