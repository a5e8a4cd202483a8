#include "operations/upload.hpp"

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_client.hpp"
#include "link/bus_choice.hpp"
#include "runner/entry.hpp"
#include "util/data_folder.hpp"
#include "util/log_file.hpp"

namespace vantle::operations {

const char* const kUploadFailed =
    "Configuration file failed to upload...\n\nDebug:\n-Verify proper configuration file "
    "formatting\n-Verify correct version of config file\n-View terminal log for additional "
    "details";

std::string upload_failed_message() {
  std::string text = kUploadFailed;
  if (const auto file = process_log_file(); file && !file->failed())
    text += "\n-Log file: " + file->path().string();
  return text;
}

namespace {

constexpr const char* kUploadFailedLine = "Configuration file failed to upload...";
/// How long store-all may take to answer, seconds: the node writes its
/// whole parameter set to flash before it does.
constexpr double kStoreTimeout = 1.0;
constexpr double kResetWait = 0.5;

/// Sets the process-wide SDO timeout for one scope and puts the old one back
/// however the scope ends.
class SdoTimeoutScope {
 public:
  explicit SdoTimeoutScope(double seconds) : before_(canopen::sdo_timeout()) {
    canopen::set_sdo_timeout(seconds);
  }
  ~SdoTimeoutScope() { canopen::set_sdo_timeout(before_); }
  SdoTimeoutScope(const SdoTimeoutScope&) = delete;
  SdoTimeoutScope& operator=(const SdoTimeoutScope&) = delete;

 private:
  double before_;
};

void store_all(canopen::RemoteNode& node) {
  SdoTimeoutScope store_timeout(kStoreTimeout);
  node.write("Save.All", std::int64_t{canopen::cia301::kSaveSignature});
}

}  // namespace

std::optional<std::string> upload_channel(const std::string& os, const std::string& port,
                                          Host& host) {
  auto channel = canopen_runner::runner_channel(os, port);
  if (!channel)
    host.refuse(kUploadUnavailable);
  return channel;
}

UploadOutcome upload_configuration(std::unique_ptr<canopen::Network>& network,
                                   const UploadRequest& request, Host& host) {
  UploadOutcome outcome;
  host.show_busy("Updating configuration...");
  host.log("Writing OD entries");
  network->disconnect();
  try {
    outcome.script_ok = canopen_runner::start(request.port, request.channel, request.node_id,
                                              request.eds_path, request.script);
  } catch (const std::exception& e) {
    // A script that cannot be read, a connection the runner cannot open:
    // a failed script, and the caller still gets its connection back below.
    host.log(e.what());
    outcome.script_ok = false;
  }
  if (outcome.script_ok) {
    host.log("Success!");
  } else {
    host.log(kUploadFailedLine);
    host.message(Severity::warning, upload_failed_message());
  }

  // Whatever the script did, what it wrote is stored and the node restarts.
  host.log("Establishing a new network...");
  network = link::make_network();
  network->connect(request.channel, canopen::kDefaultBitrate);
  outcome.node = network->add_node(request.node_id, data_path(request.eds_path));
  // A store or a reset that fails leaves the node's configuration in doubt:
  // the user is told as for a failed script.
  outcome.kept = true;
  host.log("Saving OD entries");
  try {
    store_all(*outcome.node);
  } catch (const canopen::Error& e) {
    host.log(e.what());
    outcome.kept = false;
  }
  host.log("Rebooting vantle");
  try {
    network->reset_node(request.node_id);
  } catch (const canopen::Error& e) {
    host.log(e.what());
    outcome.kept = false;
  }
  host.sleep(kResetWait);
  if (!outcome.kept && outcome.script_ok) {
    host.log(kUploadFailedLine);
    host.message(Severity::warning, upload_failed_message());
  }
  if (!outcome.script_ok || !outcome.kept)
    outcome.outcome = Outcome::failed(upload_failed_message());
  host.show_status("Ready");
  return outcome;
}

}  // namespace vantle::operations
