// Simulated nodes attached to in-process channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canopen/object_dictionary.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/vantle/vantle_drive.hpp"

namespace vantle::sim {

/// The simulated nodes of one in-process channel, each with its drive model
/// when the dictionary has the objects the model needs.
class SimulatedBus {
 public:
  /// Every node's bootloader reports the version kBootloaderVersionVariable
  /// names; throws std::invalid_argument, naming the variable, for a value
  /// that is no version.
  SimulatedBus(const std::string& channel, const std::vector<int>& node_ids,
               std::shared_ptr<const canopen::ObjectDictionary> dictionary);

  const std::string& channel() const { return channel_; }
  /// The nodes in the order they were attached.
  const std::vector<std::unique_ptr<SimNode>>& nodes() const { return nodes_; }
  /// The node that answers at `node_id` now; nullptr when none does.
  SimNode* node(int node_id) const;
  /// The drive model of the node that answers at `node_id` now; nullptr when
  /// none does or the node has no model.
  VantleDrive* drive(int node_id) const;

 private:
  std::string channel_;
  // Drives before nodes: the nodes, which call into the drives, go first.
  std::vector<std::unique_ptr<VantleDrive>> drives_;  // one per node, in step with nodes_
  std::vector<std::unique_ptr<SimNode>> nodes_;
};

/// Environment variable with the version that the simulated controllers'
/// bootloader reports, as "MAJOR.MINOR.PATCH" (2.1.0 when unset): 1.0.0 is
/// the first bootloader, which the firmware update refuses outside Windows.
inline constexpr const char* kBootloaderVersionVariable = "VANTLE_SIM_BOOTLOADER_VERSION";

/// A version text "MAJOR.MINOR.PATCH" as the version word MfgSoftwareVersion
/// holds (major 0 to 255, minor 0 to 65535, patch 0 to 255); nullopt for
/// anything else.
std::optional<std::uint32_t> parse_version_word(const std::string& text);

/// The process's simulated bus on `channel`, made with `node_ids` from the
/// EDS at `eds_path` the first time a channel is asked for; later calls return
/// the same bus, so a reconnect finds the nodes as they were left. Throws
/// canopen::EdsError when the file cannot be read.
SimulatedBus& simulated_bus(const std::string& channel, const std::vector<int>& node_ids,
                            const std::string& eds_path);

/// The simulated bus on `channel`, or nullptr.
SimulatedBus* find_simulated_bus(const std::string& channel);

/// Removes every simulated bus (tests start from a clean process state).
void remove_simulated_buses();

}  // namespace vantle::sim
