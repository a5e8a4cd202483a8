// Simulated nodes attached to in-process channels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "canopen/object_dictionary.hpp"
#include "sim/sim_node.hpp"
#include "sim/vantle_drive.hpp"

namespace vantle::sim {

/// The simulated nodes of one in-process channel, each with its drive model
/// when the dictionary has the objects the model needs.
class SimulatedBus {
 public:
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
