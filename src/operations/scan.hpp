// The node scan and the ID change, as the Scan button and the ID box do them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canopen/network.hpp"
#include "operations/host.hpp"
#include "operations/outcome.hpp"

namespace vantle::operations {

/// The device description every node object is made from, looked up as
/// every data file is (util/data_folder.hpp).
inline constexpr const char* kEdsFile = "vantle4.eds";

/// How long the scan listens for answers, seconds.
inline constexpr double kScanListen = 0.5;
/// The pause after a new ID is written, seconds.
inline constexpr double kNodeIdSettle = 0.05;

/// Clears the scanner's list, sends its requests, listens kScanListen and
/// logs "Found node N!" for each node, in the order found. Transport
/// failures throw (canopen::Error kinds).
std::shared_ptr<canopen::ScanList> scan_nodes(canopen::Network& network, Host& host);

/// The log line and the message of a scan that found no node.
inline constexpr const char* kNoVantlesFound = "No Vantles Found";
inline constexpr const char* kNoVantlesFoundMessage =
    "No Vantles Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and Retry";

/// The refusals of a new node ID.
inline constexpr const char* kInvalidNodeId = "Invalid CAN ID!";
inline constexpr const char* kNodeIdInUse = "ID already in use!";

/// The refusal of a new node ID as typed (parse_test_value's reading, or
/// nullopt when it is no whole number): kInvalidNodeId outside 1 to 127,
/// kNodeIdInUse for a node of `nodes`; nullopt when it is taken.
std::optional<std::string> node_id_refusal(const std::optional<std::int64_t>& entered,
                                           const canopen::ScanList& nodes);

/// "Setting new node...", `new_id` to NetCfg, then kNodeIdSettle.
void write_node_id(canopen::RemoteNode& node, int new_id, Host& host);

/// What a scan that found `ids` means for a procedure that needs a node:
/// none is kNoVantlesFoundMessage as a warning, and failed.
Outcome scan_outcome(const std::vector<int>& ids, Host& host);

/// The ID change of `node` to `entered` (as node_id_refusal() takes it): a
/// refusal is shown as a warning and fails; else write_node_id().
Outcome change_node_id(canopen::RemoteNode& node, const std::optional<std::int64_t>& entered,
                       const canopen::ScanList& nodes, Host& host);

/// "{0}.{1}.{2}" from bits 31..24, 23..8 and 7..0 of a version word.
std::string get_version(std::uint32_t word);

/// A unit's identity, from the identity object.
struct Identity {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t revision = 0;
  std::uint32_t serial = 0;
};
/// Reads the node's identity object (four SDO uploads). Failures throw.
Identity read_identity(canopen::RemoteNode& node);

/// The node's firmware version text ("2.1.0"), read from MfgSoftwareVersion.
std::string firmware_version(canopen::RemoteNode& node);

}  // namespace vantle::operations
