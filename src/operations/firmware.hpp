// The firmware update: the bootloader-entry frame, the bootloader's version,
// the flashing programs, and the node brought back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canopen/network.hpp"
#include "operations/host.hpp"
#include "operations/outcome.hpp"
#include "util/external_program.hpp"

namespace vantle::operations {

/// What the update needs from its front end besides the log and messages.
class FirmwareHost : public virtual Host {
 public:
  /// The network the selected node is on.
  virtual canopen::Network& network() = 0;
  /// The selected node's object; nullptr when there is none.
  virtual canopen::RemoteNode* node() = 0;
  /// The image to write: the window's file dialog, the command line's
  /// argument; nullopt when the user cancels.
  virtual std::optional<std::string> choose_image() = 0;
  /// Closes the connection and opens it again on the same port.
  virtual void reconnect() = 0;
  /// Scans the bus and selects the node again, as the Scan button does.
  virtual void rescan() = 0;
  /// Sets the selected node up again after its restart (the window: for
  /// the monitor). Throws when the node does not answer.
  virtual void set_up_node() = 0;
  /// Runs one external program within `limit`.
  virtual ProgramOutcome run_program(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds limit) = 0;
};

struct FirmwareRequest {
  std::uint16_t code = 0;  ///< the bootloader-entry code
  std::string os;          ///< as vantle::os_name() gives it
  int node_id = 0;
  std::string port;         ///< the port's text as shown ("can0")
  std::string node_text;    ///< the node's text as shown ("3")
  std::string interpreter;  ///< the command that runs the flashing script
};

/// The reason of an update whose image the user did not choose.
inline constexpr const char* kNoImageChosen = "no firmware image was chosen";

/// What a stop signal does to an update in progress, for the user: the
/// first (`count` 1) lets the flash finish, the second stops the flashing
/// program and may leave the node in its bootloader.
std::string flash_stop_notice(int signal, int count);

/// The update from the entry frame on: entry frame, 0.2 s, "Found
/// bootloader version: X". The first bootloader off Windows: the log line
/// and Info box, then the restart. Else the image (a cancel restarts the
/// node), the busy text, reconnect, rescan, the flashing programs in order
/// (the first that fails: its error box, no further program), rescan, 0.5 s,
/// set-up and status field 1 ("Ready" or "Firmware update failed"; a failed
/// set-up after a failed program is logged, not thrown). The restart is
/// "Rebooting vantle", an NMT reset, 0.5 s and set-up. Monitor and test
/// selector are the caller's. Done when every flashing program ended with
/// status 0; failed when one failed (none after it ran) or the first
/// bootloader was met off Windows; declined when no image was chosen.
Outcome update_firmware(FirmwareHost& host, const FirmwareRequest& request);

}  // namespace vantle::operations
