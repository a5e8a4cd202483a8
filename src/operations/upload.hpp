// The configuration upload: a CSV script through the runner, then the
// node's parameters stored and the node restarted.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "canopen/network.hpp"
#include "operations/host.hpp"
#include "operations/outcome.hpp"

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
  std::string port;     ///< the port name as shown ("can0")
  std::string channel;  ///< upload_channel(): the runner's and the new network's
  int node_id = 0;
  std::string eds_path;  ///< as the runner takes it; the node object opens its data_path()
  std::string script;    ///< the CSV script's path
};

/// The channel the runner opens for `port` on `os`, which the new network
/// opens too; where the runner knows none, kUploadUnavailable is refused
/// (host.refuse()) and nullopt returned, before anything is touched.
std::optional<std::string> upload_channel(const std::string& os, const std::string& port,
                                          Host& host);

struct UploadOutcome {
  /// Done when the script ran without an error and the store and the reset
  /// succeeded; failed otherwise, with upload_failed_message() as reason.
  Outcome outcome;
  bool script_ok = false;                     ///< the runner counted no error
  bool kept = false;                          ///< store-all and the reset both succeeded
  std::shared_ptr<canopen::RemoteNode> node;  ///< on the new network
};

/// "Updating configuration..." as busy text, "Writing OD entries", `network`
/// disconnected, the script run by the runner over a connection of its own
/// on the request's channel; then "Establishing a new
/// network...", a new network on the request's channel in `network`, its
/// node object, "Saving OD entries" with store-all (1 s for the answer),
/// "Rebooting vantle" with an NMT reset, and 0.5 s. Whatever the script did,
/// the store and the reset are done. A failed script, store or reset logs
/// "Configuration file failed to upload..." and shows upload_failed_message() once.
/// Status "Ready" at the end. A runner that fails is a failed script; a new
/// connection that fails to open throws. The caller adopts the node.
UploadOutcome upload_configuration(std::unique_ptr<canopen::Network>& network,
                                   const UploadRequest& request, Host& host);

}  // namespace vantle::operations
