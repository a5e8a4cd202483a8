// The window as the shared procedures see it: the log, the status bar, its
// message boxes, warning and file dialogs, the connection, the selected node,
// the monitor and the node selector.
#pragma once

#include "canopen/remote_node.hpp"
#include "operations/calibration/host.hpp"
#include "operations/firmware.hpp"
#include "operations/safe_stop.hpp"

class MyFrame;

namespace vantle::app {

class WindowHost final : public operations::FirmwareHost, public calibration::CalibrationHost {
 public:
  explicit WindowHost(MyFrame& frame) : frame_(frame) {}

  // operations::Host
  void log(const std::string& line) override;
  void show_busy(const std::string& text) override;
  void show_status(const std::string& text) override;
  /// Info in a box captioned "Info", a warning in the plain message box, an
  /// error with the error icon.
  void message(operations::Severity severity, const std::string& text) override;
  void sleep(double seconds) override;

  // operations::FirmwareHost
  canopen::Network& network() override;
  canopen::RemoteNode* node() override;
  std::optional<std::string> choose_image() override;
  void reconnect() override;
  void rescan() override;
  void set_up_node() override;
  ProgramOutcome run_program(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) override;

  // calibration::CalibrationHost
  canopen::Value read(std::string_view name) override;
  void write(std::string_view name, const canopen::Value& value) override;
  calibration::Answer warn(const std::string& message) override;
  void idle_first() override;
  void suspend_monitor() override;
  void resume_monitor() override;
  int selected_id() const override;
  std::vector<int> scan_list() const override;
  void select_position(std::size_t position) override;
  void begin_procedure(const std::string& name) override;
  void end_procedure() override;
  TimePoint now() const override;

  /// The procedure a stop signal interrupted, or the one running when the
  /// stop comes in one of its yields, for the log's last lines; empty for
  /// none.
  std::string procedure_at_stop() const { return stops_.procedure(); }

 private:
  canopen::RemoteNode& selected() const;

  MyFrame& frame_;
  operations::StopPoints stops_;
};

}  // namespace vantle::app
