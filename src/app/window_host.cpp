#include "app/window_host.hpp"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/errors.hpp"
#include "util/data_folder.hpp"
#include "util/stop_signals.hpp"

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

void WindowHost::message(const std::string& text) {
  show_message(wxString::FromUTF8(text));
}

void WindowHost::error_box(const std::string& text) {
  wxMessageDialog dialog(nullptr, wxString::FromUTF8(text), wxMessageBoxCaptionStr,
                         wxOK | wxICON_ERROR);
  dialog.ShowModal();
}

void WindowHost::info_box(const std::string& text) {
  wxMessageDialog dialog(nullptr, wxString::FromUTF8(text), "Info", wxOK | wxICON_INFORMATION);
  dialog.ShowModal();
}

void WindowHost::sleep(double seconds) {
  // A stop signal ends the procedure at its waits.
  check_stop();
  wait(seconds);
  check_stop();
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

}  // namespace vantle::app
