#include "app/window_host.hpp"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/errors.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"

namespace vantle::app {

void WindowHost::log(const std::string& line) {
  log_line(line);
}

void WindowHost::show_busy(const std::string& text) {
  frame_.show_busy(wxString::FromUTF8(text));
}

void WindowHost::show_status(const std::string& text) {
  frame_.frame_statusbar->SetStatusText(wxString::FromUTF8(text), 1);
}

void WindowHost::message(operations::Severity severity, const std::string& text) {
  const wxString shown = wxString::FromUTF8(text);
  switch (severity) {
    case operations::Severity::info: {
      wxMessageDialog dialog(nullptr, shown, "Info", wxOK | wxICON_INFORMATION);
      dialog.ShowModal();
      return;
    }
    case operations::Severity::warning:
      show_message(shown);
      return;
    case operations::Severity::error: {
      wxMessageDialog dialog(nullptr, shown, wxMessageBoxCaptionStr, wxOK | wxICON_ERROR);
      dialog.ShowModal();
      return;
    }
  }
}

void WindowHost::sleep(double seconds) {
  // A stop signal, or a reset of the node a procedure works on, ends the
  // procedure at its waits.
  stops_.check();
  wait(seconds);
  stops_.check();
}

TimePoint WindowHost::now() const {
  return clock().now();
}

canopen::Network& WindowHost::network() {
  if (!frame_.network)
    throw canopen::DeviceUnavailableError("CAN network is not connected");
  return *frame_.network;
}

canopen::RemoteNode* WindowHost::node() {
  return frame_.node.get();
}

std::optional<std::string> WindowHost::choose_image() {
  wxFileDialog dialog(&frame_, "Select firmware file",
                      frame_.os == "windows" ? "../firmware" : data_path("firmware/"),
                      wxEmptyString, "BIN files (*.bin;*.ebin)|*.bin;*.ebin",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL)
    return std::nullopt;
  return dialog.GetPath().utf8_string();
}

void WindowHost::reconnect() {
  network().disconnect();
  frame_.can_port();
}

void WindowHost::rescan() {
  frame_.scan_vantles();
}

void WindowHost::set_up_node() {
  frame_.configure_Vantle();
}

ProgramOutcome WindowHost::run_program(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit) {
  return frame_.run_program(argv, limit);
}

canopen::RemoteNode& WindowHost::selected() const {
  // Without a selected node the first device access fails, as any failed
  // transfer does.
  if (!frame_.node)
    throw canopen::Error("no node selected");
  return *frame_.node;
}

canopen::Value WindowHost::read(std::string_view name) {
  stops_.check();
  canopen::Value value = selected().read(name);
  // An answer that came after the node's boot-up is a fresh node's.
  stops_.check();
  return value;
}

void WindowHost::write(std::string_view name, const canopen::Value& value) {
  stops_.check();
  selected().write(name, value);
}

void WindowHost::begin_procedure(const std::string& name) {
  stops_.begin(frame_.node.get(), name);
}

void WindowHost::end_procedure() {
  stops_.end();
}

calibration::Answer WindowHost::warn(const std::string& message) {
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

void WindowHost::idle_first() {
  frame_.select_idle();
}

void WindowHost::suspend_monitor() {
  frame_.suspend_monitor();
}

void WindowHost::resume_monitor() {
  frame_.resume_monitor();
}

int WindowHost::selected_id() const {
  return frame_.getID();
}

std::vector<int> WindowHost::scan_list() const {
  return MyApp::getNodes()->ids();
}

void WindowHost::select_position(std::size_t position) {
  frame_.choice_id->SetSelection(static_cast<int>(position));
  frame_.select_id();
}

}  // namespace vantle::app
