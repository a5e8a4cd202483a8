// A CANopen network as the master sees it: one CAN channel, the nodes on it,
// the scanner and the SYNC producer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "can/bus.hpp"
#include "canopen/link.hpp"
#include "canopen/object_dictionary.hpp"
#include "canopen/remote_node.hpp"
#include "canopen/scanner.hpp"
#include "canopen/sync_producer.hpp"

namespace vantle::canopen {

inline constexpr unsigned kDefaultBitrate = 1'000'000;

/// Node objects are shared: one handed out keeps working (against a closed
/// link, failing with DeviceUnavailableError) after its network is gone.
/// Everything but the receive-thread callbacks runs on the caller's thread.
class Network {
 public:
  explicit Network(can::BusFactory factory);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  /// Opens `channel`. Throws DeviceUnavailableError with the transport's text.
  void connect(const std::string& channel, unsigned bitrate = kDefaultBitrate);
  /// Stops SYNC and closes the channel. Throws Error when not connected.
  void disconnect();
  bool connected() const;

  /// Sends a raw frame. Throws DeviceUnavailableError when not connected.
  void send_message(std::uint32_t cob_id, std::span<const std::uint8_t> data);
  /// NMT Reset Node to `node_id` (0: all nodes): [0x81, node_id] on COB-ID 0.
  void reset_node(int node_id);

  NodeScanner& scanner() { return scanner_; }
  SyncProducer& sync() { return sync_; }

  /// Creates the node object for `node_id` from an EDS file (EdsError when it
  /// cannot be read), replacing one already held for that ID.
  std::shared_ptr<RemoteNode> add_node(int node_id, const std::string& eds_path);
  std::shared_ptr<RemoteNode> add_node(int node_id,
                                       std::shared_ptr<const ObjectDictionary> dictionary);
  bool has_node(int node_id) const;
  /// Throws ObjectNotFoundError when the network holds no node object for it.
  std::shared_ptr<RemoteNode> node(int node_id) const;

  const std::shared_ptr<Link>& link() const { return link_; }

 private:
  std::shared_ptr<Link> link_;
  NodeScanner scanner_;
  SyncProducer sync_;
  mutable std::mutex nodes_mutex_;
  std::map<int, std::shared_ptr<RemoteNode>> nodes_;
};

}  // namespace vantle::canopen
