// The Vantle firmware's own services on a simulated device: its store
// commands, node ID object and bootloader entry.
#pragma once

#include "sim/device/sim_node.hpp"

namespace vantle::sim {

/// Puts the Vantle firmware's services on `node`'s hooks, for the entries its
/// dictionary holds; a SimNode::Firmware for the nodes that stand in for a
/// Vantle.
void attach_firmware(SimNode& node);

}  // namespace vantle::sim
