// The configuration upload: a CSV script through the runner, then the
// node's parameters stored and the node restarted.
#pragma once

#include <memory>
#include <string>

#include "canopen/network.hpp"
#include "operations/host.hpp"

namespace vantle::operations {

/// The failure message of an upload, shown for a failed script and for a
/// failed store or reset.
extern const char* const kUploadFailed;
/// kUploadFailed, with a last line naming the log file when the process
/// has one that takes lines: "-Log file: PATH".
std::string upload_failed_message();
/// The refusal where the runner knows no channel for the port.
inline constexpr const char* kUploadUnavailable =
    "Configuration upload is not available on this system.";

struct UploadRequest {
  std::string port;     ///< the port name the runner opens ("can0")
  std::string channel;  ///< the channel the new network opens for `port`
  int node_id = 0;
  std::string eds_path;  ///< as the runner takes it; the node object opens its data_path()
  std::string script;    ///< the CSV script's path
};

struct UploadOutcome {
  bool script_ok = false;                     ///< the runner counted no error
  bool kept = false;                          ///< store-all and the reset both succeeded
  std::shared_ptr<canopen::RemoteNode> node;  ///< on the new network
};

/// "Writing OD entries", `network` disconnected, the script run by the
/// runner over a connection of its own; then "Establishing a new
/// network...", a new network on the request's channel in `network`, its
/// node object, "Saving OD entries" with store-all (1 s for the answer),
/// "Rebooting vantle" with an NMT reset, and 0.5 s. Whatever the script did,
/// the store and the reset are done. A failed script, store or reset logs
/// "Configuration file failed to upload..." and shows upload_failed_message() once.
/// A runner or connection that fails to open throws.
UploadOutcome upload_configuration(std::unique_ptr<canopen::Network>& network,
                                   const UploadRequest& request, Host& host);

}  // namespace vantle::operations
