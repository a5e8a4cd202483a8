#include "app/window_calibration_host.hpp"

#include <wx/msgdlg.h>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "canopen/errors.hpp"

namespace vantle::app {

canopen::RemoteNode& WindowCalibrationHost::node() const {
  // Without a selected node the first device access fails, as any failed
  // transfer does.
  if (!frame_.node)
    throw canopen::Error("no node selected");
  return *frame_.node;
}

canopen::Value WindowCalibrationHost::read(std::string_view name) {
  stops_.check();
  canopen::Value value = node().read(name);
  // An answer that came after the node's boot-up is a fresh node's.
  stops_.check();
  return value;
}

void WindowCalibrationHost::write(std::string_view name, const canopen::Value& value) {
  stops_.check();
  node().write(name, value);
}

void WindowCalibrationHost::sleep(double seconds) {
  stops_.check();
  ClockedHost::sleep(seconds);
  stops_.check();
}

void WindowCalibrationHost::begin_procedure(const std::string& name) {
  stops_.begin(frame_.node.get(), name);
}

void WindowCalibrationHost::end_procedure() {
  stops_.end();
}

void WindowCalibrationHost::log(const std::string& line) {
  log_line(line);
}

void WindowCalibrationHost::show_busy(const std::string& text) {
  frame_.show_busy(wxString::FromUTF8(text));
}

void WindowCalibrationHost::show_status(const std::string& text) {
  frame_.frame_statusbar->SetStatusText(wxString::FromUTF8(text), 1);
}

calibration::Answer WindowCalibrationHost::warn(const std::string& message) {
  wxMessageDialog dialog(nullptr, wxString::FromUTF8(message), "Warning!",
                         wxYES_NO | wxICON_WARNING);
  switch (dialog.ShowModal()) {
    case wxID_YES:
      return calibration::Answer::yes;
    case wxID_NO:
      return calibration::Answer::no;
    default:
      return calibration::Answer::other;
  }
}

void WindowCalibrationHost::show_error(const std::string& message) {
  show_message(wxString::FromUTF8(message));
}

void WindowCalibrationHost::idle_first() {
  frame_.select_idle();
}

void WindowCalibrationHost::suspend_monitor() {
  frame_.suspend_monitor();
}

void WindowCalibrationHost::resume_monitor() {
  frame_.resume_monitor();
}

int WindowCalibrationHost::selected_id() const {
  return frame_.getID();
}

std::vector<int> WindowCalibrationHost::scan_list() const {
  return MyApp::getNodes()->ids();
}

void WindowCalibrationHost::select_position(std::size_t position) {
  frame_.choice_id->SetSelection(static_cast<int>(position));
  frame_.select_id();
}

}  // namespace vantle::app
