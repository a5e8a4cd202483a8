/*
 * Finds the nodes on the bus, changes a node's ID and reads its identity and firmware version. The
 * list from scan_nodes() is what change_node_id() checks a new ID against, so it should be current
 * when an ID is changed. Refusals and an empty scan are shown through the host and also returned
 * as a failed Outcome.
 */
#include "operations/scan.hpp"

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"

namespace vantle::operations {

// The reset drops earlier finds, and the sleep gives nodes time to answer before the list is read.
std::shared_ptr<canopen::ScanList> scan_nodes(canopen::Network& network, Host& host) {
  network.scanner().reset();
  network.scanner().search();
  host.sleep(kScanListen);
  auto list = network.scanner().nodes();
  for (int id : list->ids())
    host.log("Found node " + std::to_string(id) + "!");
  return list;
}

// An ID in the scan list is refused even when it is the present ID of the node being changed.
std::optional<std::string> node_id_refusal(const std::optional<std::int64_t>& entered,
                                           const canopen::ScanList& nodes) {
  // The range comes first: a number beyond int must not wrap onto an ID in
  // use. An entry that is no whole number is refused like one out of range.
  if (!entered || *entered > 127 || *entered < 1)
    return kInvalidNodeId;
  if (nodes.contains(static_cast<int>(*entered)))
    return kNodeIdInUse;
  return std::nullopt;
}

void write_node_id(canopen::RemoteNode& node, int new_id, Host& host) {
  host.log("Setting new node...");
  node.write("NetCfg", static_cast<std::int64_t>(new_id));
  host.sleep(kNodeIdSettle);
}

Outcome scan_outcome(const std::vector<int>& ids, Host& host) {
  if (!ids.empty())
    return Outcome::done();
  host.message(Severity::warning, kNoVantlesFoundMessage);
  return Outcome::failed(kNoVantlesFoundMessage);
}

Outcome change_node_id(canopen::RemoteNode& node, const std::optional<std::int64_t>& entered,
                       const canopen::ScanList& nodes, Host& host) {
  if (const auto refusal = node_id_refusal(entered, nodes)) {
    host.message(Severity::warning, *refusal);
    return Outcome::failed(*refusal);
  }
  // Dereferencing `entered` is valid here because node_id_refusal() refuses an empty one.
  write_node_id(node, static_cast<int>(*entered), host);
  return Outcome::done();
}

// The middle field is 16 bits wide, the outer two 8: 0x02000100 gives 2, 0x0001 and 0x00, so
// "2.1.0".
std::string get_version(std::uint32_t word) {
  return std::to_string(word >> 24) + "." + std::to_string((word >> 8) & 0xFFFF) + "." +
         std::to_string(word & 0xFF);
}

Identity read_identity(canopen::RemoteNode& node) {
  const auto sub = [&node](std::uint8_t subindex) {
    return static_cast<std::uint32_t>(
        canopen::to_int64(node.read(canopen::cia301::kIdentity, subindex)));
  };
  return {sub(1), sub(2), sub(3), sub(4)};
}

std::string firmware_version(canopen::RemoteNode& node) {
  const auto word = canopen::to_int64(node.read("MfgSoftwareVersion"));
  return get_version(static_cast<std::uint32_t>(word));
}

}  // namespace vantle::operations
