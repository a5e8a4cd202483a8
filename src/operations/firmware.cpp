#include "operations/firmware.hpp"

#include "canopen/errors.hpp"
#include "operations/flashing_plan.hpp"
#include "operations/scan.hpp"
#include "util/stop_signals.hpp"

namespace vantle::operations {
namespace {

constexpr double kBootloaderWait = 0.2;
constexpr double kResetWait = 0.5;
constexpr const char* kWindowsOnly = "To update firmware, please run this program under Windows.";

/// Runs one flashing program and logs how it ended; what went wrong, for
/// the user, or nullopt when it ended with status 0.
std::optional<std::string> run_flashing_program(FirmwareHost& host,
                                                const std::vector<std::string>& argv) {
  ProgramOutcome outcome;
  try {
    outcome = host.run_program(argv, kFlashingProgramLimit);
  } catch (const ProgramStartError& e) {
    host.log(e.what());
    return flashing_start_failure(e.reason());
  }
  if (outcome.stopped) {
    host.log(argv.front() +
             " was stopped by a second stop signal: the node may be left in its "
             "bootloader");
    throw Interrupted(stop_signal());
  }
  host.log(outcome.timed_out ? argv.front() + " was stopped at its time limit"
                             : flashing_status_line(argv.front(), outcome));
  return flashing_failure(outcome);
}

/// Restarts node `id` (out of its bootloader), waits for it and sets it up
/// again.
void reboot_and_set_up(FirmwareHost& host, int id) {
  if (!host.node())
    throw canopen::Error("no node selected");
  host.log("Rebooting vantle");
  host.network().reset_node(id);
  host.sleep(kResetWait);
  host.set_up_node();
}

}  // namespace

std::string flash_stop_notice(int signal, int count) {
  return signal_name(signal) +
         (count == 1 ? ": finishing the flash, since stopping it part-way can leave the node in "
                       "its bootloader; a second signal stops it"
                     : ": stopping the flashing program; the node may be left in its bootloader");
}

Outcome update_firmware(FirmwareHost& host, const FirmwareRequest& request) {
  check_stop();
  // From the entry frame on, a first stop signal lets the update finish:
  // stopping a flash part-way can leave the node in its bootloader. A second
  // one stops the flashing program.
  const HardStopHold hold;
  host.network().send_message(static_cast<std::uint32_t>(request.node_id),
                              bootloader_entry_data(request.code));
  host.sleep(kBootloaderWait);
  std::string version = kUnreadBootloaderVersion;
  try {
    auto* node = host.node();
    if (!node)
      throw canopen::Error("no node object");
    version = firmware_version(*node);
  } catch (const std::exception&) {
    // An unreadable version is taken for the first bootloader's.
  }
  host.log("Found bootloader version: " + version);
  const bool first = is_first_bootloader(version);
  if (first && request.os != "windows") {
    host.log(kWindowsOnly);
    host.message(Severity::info, kWindowsOnly);
    // The entry frame has put the node into its bootloader, where no scan
    // finds it: restart it as a cancel does.
    reboot_and_set_up(host, request.node_id);
    return Outcome::failed(kWindowsOnly);
  }

  const auto image = host.choose_image();
  if (!image) {
    reboot_and_set_up(host, request.node_id);
    return {Ending::declined, kNoImageChosen, {}};
  }
  host.show_busy("Updating firmware... (about 30 seconds)");

  host.reconnect();
  host.rescan();
  // A program that failed ends the sequence: the next step must not work on
  // a half-erased or half-written flash.
  std::optional<Outcome> failed;
  for (const auto& argv :
       flashing_commands(first, request.port, request.node_text, *image, request.interpreter)) {
    if (const auto failure = run_flashing_program(host, argv)) {
      host.log("Firmware update of node " + std::to_string(request.node_id) + " with " + *image +
               " failed: " + argv.front() + " " + *failure);
      const std::string message = flashing_failure_message(argv.front(), *failure);
      host.message(Severity::error, message);
      failed = Outcome::failed(message);
      break;
    }
  }
  host.rescan();
  host.sleep(kResetWait);
  if (failed) {
    // A node left in its bootloader has no monitor objects to set up: the
    // update still ends on the failure.
    try {
      host.set_up_node();
    } catch (const std::exception& e) {
      host.log(e.what());
    }
    host.show_status(kFirmwareUpdateFailed);
    return *failed;
  }
  host.set_up_node();
  host.show_status("Ready");
  return Outcome::done();
}

}  // namespace vantle::operations
