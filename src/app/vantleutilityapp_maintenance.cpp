// Device maintenance: loading a configuration script into the selected node
// and updating its firmware through the external flashing programs.
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <string>

#include "app/firmware_update.hpp"
#include "app/log.hpp"
#include "app/readouts.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_client.hpp"
#include "link/bus_choice.hpp"
#include "operations/upload.hpp"
#include "runner/entry.hpp"
#include "util/data_folder.hpp"
#include "util/decimal.hpp"

using vantle::app::log_line;
using namespace vantle::app;
namespace canopen = vantle::canopen;

namespace {

constexpr double kResetWait = 0.5;
constexpr double kBootloaderWait = 0.2;

constexpr const char* kNoNodeSelected =
    "No node selected!\n\nScan the bus and choose a node first.";
constexpr const char* kWindowsOnly = "To update firmware, please run this program under Windows.";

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
  // written, and the window would be left without a connection: refuse.
  const auto channel = canopen_runner::runner_channel(os, port);
  if (!channel) {
    refuse("Configuration upload is not available on this system.");
    return;
  }

  select_idle();
  suspend_monitor();
  wxFileDialog dialog(this, "Open CANopen CSV file",
                      os == "windows" ? "../config" : vantle::data_path("config/"), wxEmptyString,
                      "CSV files (*.csv)|*.csv", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) {
    resume_monitor();
    return;
  }
  show_busy("Updating configuration...");
  const std::string path = dialog.GetPath().utf8_string();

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
  show_status("Ready");
  resume_monitor();
}

// ---- Firmware update ---------------------------------------------------------------

std::optional<std::string> MyFrame::run_flashing_program(const std::vector<std::string>& argv) {
  vantle::ProgramOutcome outcome;
  try {
    outcome = run_program(argv, kFlashingProgramLimit);
  } catch (const vantle::ProgramStartError& e) {
    log_line(e.what());
    return flashing_start_failure(e.reason());
  }
  log_line(outcome.timed_out ? argv.front() + " was stopped at its time limit"
                             : flashing_status_line(argv.front(), outcome));
  return flashing_failure(outcome);
}

void MyFrame::reboot_and_set_up(int id) {
  if (!node)
    throw canopen::Error("no node selected");
  log_line("Rebooting vantle");
  network->reset_node(id);
  wait(kResetWait);
  configure_Vantle();
  resume_monitor();
}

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

  network->send_message(static_cast<std::uint32_t>(*id), bootloader_entry_data(*code));
  wait(kBootloaderWait);
  std::string version = kUnreadBootloaderVersion;
  try {
    if (!node)
      throw canopen::Error("no node object");
    version = get_version(static_cast<std::uint32_t>(read_int(*node, "MfgSoftwareVersion")));
  } catch (const std::exception&) {
    // An unreadable version is taken for the first bootloader's.
  }
  log_line("Found bootloader version: " + version);
  const bool first = is_first_bootloader(version);
  if (first && os != "windows") {
    log_line(kWindowsOnly);
    wxMessageDialog info(nullptr, kWindowsOnly, "Info", wxOK | wxICON_INFORMATION);
    info.ShowModal();
    // The entry frame has put the node into its bootloader, where no scan
    // finds it: restart it as a cancel does.
    reboot_and_set_up(*id);
    return;
  }

  wxFileDialog dialog(this, "Select firmware file",
                      os == "windows" ? "../firmware" : vantle::data_path("firmware/"),
                      wxEmptyString, "BIN files (*.bin;*.ebin)|*.bin;*.ebin",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) {
    reboot_and_set_up(*id);
    return;
  }
  show_busy("Updating firmware... (about 30 seconds)");
  const std::string image = dialog.GetPath().utf8_string();

  network->disconnect();
  can_port();
  scan_vantles();
  // A program that failed ends the sequence: the next step must not work on
  // a half-erased or half-written flash.
  bool failed = false;
  for (const auto& argv : flashing_commands(first, port, node_text, image, script_interpreter)) {
    if (const auto failure = run_flashing_program(argv)) {
      failed = true;
      wxMessageDialog error(nullptr,
                            wxString::FromUTF8(flashing_failure_message(argv.front(), *failure)),
                            wxMessageBoxCaptionStr, wxOK | wxICON_ERROR);
      error.ShowModal();
      break;
    }
  }
  scan_vantles();
  wait(kResetWait);
  if (failed) {
    // A node left in its bootloader has no monitor objects to set up: the
    // window still ends on the failure and gets its monitor back.
    try {
      configure_Vantle();
    } catch (const std::exception& e) {
      log_line(e.what());
    }
    show_status(kFirmwareUpdateFailed);
  } else {
    configure_Vantle();
    show_status("Ready");
  }
  resume_monitor();
}
