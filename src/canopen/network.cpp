/*
 * Ties one shared CAN link to the node objects, scanner and SYNC producer that use it. Frames and
 * connection calls are passed straight to the link, while the node map is kept here under
 * nodes_mutex_. Each node receives the same link when it is added, so it shares the channel with
 * the rest of the network.
 */
#include "canopen/network.hpp"

#include <array>

#include "canopen/cia301.hpp"
#include "canopen/eds.hpp"
#include "canopen/errors.hpp"

namespace vantle::canopen {

Network::Network(can::BusFactory factory)
    : link_(std::make_shared<Link>(std::move(factory))), scanner_(link_), sync_(link_) {}

Network::~Network() {
  sync_.stop();
  link_->close();
}

void Network::connect(const std::string& channel, unsigned bitrate) {
  link_->open(channel, bitrate);
}

void Network::disconnect() {
  // Stopping comes before the check, so SYNC is halted even when the call then throws because the
  // link is closed.
  sync_.stop();
  if (!link_->is_open())
    throw Error("CAN network is not connected");
  link_->close();
}

bool Network::connected() const {
  return link_->is_open();
}

void Network::send_message(std::uint32_t cob_id, std::span<const std::uint8_t> data) {
  link_->send(cob_id, data);
}

void Network::reset_node(int node_id) {
  const std::array<std::uint8_t, 2> frame{cia301::kNmtResetNode,
                                          static_cast<std::uint8_t>(node_id)};
  send_message(cia301::kNmtId, frame);
}

std::shared_ptr<RemoteNode> Network::add_node(int node_id, const std::string& eds_path) {
  // The file is imported first, so an unreadable EDS is reported before a bad node ID. The map
  // stays untouched in both cases.
  return add_node(node_id, std::make_shared<const ObjectDictionary>(import_eds(eds_path)));
}

std::shared_ptr<RemoteNode> Network::add_node(int node_id,
                                              std::shared_ptr<const ObjectDictionary> dictionary) {
  if (node_id < 1 || node_id > 127) {
    throw Error("node ID " + std::to_string(node_id) + " outside 1 to 127");
  }
  auto node = std::make_shared<RemoteNode>(link_, node_id, std::move(dictionary));
  // The node is built before the lock is taken, so has_node() and node() wait only for the map
  // update. A replaced node lives on for callers that still hold it.
  std::lock_guard lock(nodes_mutex_);
  nodes_[node_id] = node;
  return node;
}

bool Network::has_node(int node_id) const {
  std::lock_guard lock(nodes_mutex_);
  return nodes_.count(node_id) != 0;
}

std::shared_ptr<RemoteNode> Network::node(int node_id) const {
  std::lock_guard lock(nodes_mutex_);
  auto it = nodes_.find(node_id);
  if (it == nodes_.end()) {
    throw ObjectNotFoundError("no node object for node " + std::to_string(node_id));
  }
  return it->second;
}

}  // namespace vantle::canopen
