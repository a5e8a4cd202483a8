// Device maintenance: loading a configuration script into the selected node
// and updating its firmware through the external flashing programs.
#include <wx/filedlg.h>

#include <string>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "canopen/errors.hpp"
#include "operations/firmware.hpp"
#include "operations/upload.hpp"
#include "util/data_folder.hpp"
#include "util/decimal.hpp"

using vantle::app::log_line;
using namespace vantle::app;
namespace canopen = vantle::canopen;

namespace {

constexpr const char* kNoNodeSelected =
    "No node selected!\n\nScan the bus and choose a node first.";

/// The node ID of the node selector's entry; nullopt when it holds none.
std::optional<int> selected_node_id(const wxChoice& selector) {
  const auto id = vantle::parse_decimal(selector.GetStringSelection().utf8_string());
  if (!id || *id < 1 || *id > 127)
    return std::nullopt;
  return static_cast<int>(*id);
}

}  // namespace

// ---- Configuration upload --------------------------------------------------------

void MyFrame::file_to_v3(wxCommandEvent&) {
  // With no node there is nothing to load the script into: refuse before
  // the node, the monitor or the connection is touched.
  const auto id = selected_node_id(*choice_id);
  if (!id || !node || !network) {
    refuse(kNoNodeSelected);
    return;
  }
  const std::string port = choice_port->GetStringSelection().utf8_string();
  // The runner opens a connection only where it knows the adapter's channel
  // (SocketCAN on Linux, PCAN on Windows). Elsewhere the script could not be
  // written, and the window would be left without a connection: refused.
  const auto channel = vantle::operations::upload_channel(os, port, window_host_);
  if (!channel)
    return;

  select_idle();
  suspend_monitor();
  wxFileDialog dialog(this, "Open CANopen CSV file",
                      os == "windows" ? "../config" : vantle::data_path("config/"), wxEmptyString,
                      "CSV files (*.csv)|*.csv", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) {
    resume_monitor();
    return;
  }
  const std::string path = dialog.GetPath().utf8_string();

  try {
    const auto outcome = vantle::operations::upload_configuration(
        network, {port, *channel, *id, kEdsFile, path}, window_host_);
    node = outcome.node;
    if (outcome.kept) {
      configure_Vantle();
    } else {
      // The window comes back whatever became of the node.
      try {
        configure_Vantle();
      } catch (const std::exception& e) {
        log_line(e.what());
      }
    }
  } catch (const std::exception&) {
    // A connection that could not be opened again: the window still comes
    // back at "Ready" with its monitor as it was, and the failure is
    // reported as any handler's.
    show_status("Ready");
    try {
      resume_monitor();
    } catch (const std::exception& e) {
      log_line(e.what());
    }
    throw;
  }
  // The upload itself ended at "Ready".
  resume_monitor();
}

// ---- Firmware update ---------------------------------------------------------------

void MyFrame::browse_fw(wxCommandEvent&) {
  // Without the firmware's code no frame could make the node listen: say so
  // before anything is sent.
  const auto code = bootloader_code;
  if (!code) {
    refuse(std::string("No bootloader-entry code is set, so the firmware update cannot start.\n\n"
                       "Start the utility with --bootloader-code CODE or set ") +
           kBootloaderCodeVariable + ".");
    return;
  }

  suspend_monitor();
  select_idle();
  const std::string port = choice_port->GetStringSelection().utf8_string();
  const std::string node_text = choice_id->GetStringSelection().utf8_string();
  const auto id = selected_node_id(*choice_id);
  if (!id)
    throw canopen::Error("Firmware update: no node chosen in the node selector");
  if (!network)
    throw canopen::DeviceUnavailableError("Firmware update: CAN network is not connected");

  vantle::operations::update_firmware(window_host_,
                                      {*code, os, *id, port, node_text, script_interpreter});
  resume_monitor();
}
