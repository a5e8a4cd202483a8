// The window as the shared procedures see it: the log, the status bar, its
// message boxes and file dialog, the connection and the node selector.
#pragma once

#include "operations/firmware.hpp"

class MyFrame;

namespace vantle::app {

class WindowHost final : public operations::FirmwareHost {
 public:
  explicit WindowHost(MyFrame& frame) : frame_(frame) {}

  void log(const std::string& line) override;
  void show_busy(const std::string& text) override;
  void show_status(const std::string& text) override;
  void message(const std::string& text) override;
  void error_box(const std::string& text) override;
  void info_box(const std::string& text) override;
  void sleep(double seconds) override;

  canopen::Network& network() override;
  canopen::RemoteNode* node() override;
  std::optional<std::string> choose_image() override;
  void reconnect() override;
  void rescan() override;
  void set_up_node() override;
  ProgramOutcome run_program(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) override;

 private:
  MyFrame& frame_;
};

}  // namespace vantle::app
