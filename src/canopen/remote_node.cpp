/*
 * Gives typed access to the objects of one node: names or addresses are resolved in the
 * dictionary, values are converted by the entry's type, and read() and write() pass the bytes
 * through sdo_. A watcher shared by the whole process is told of each write() before its transfer.
 * The node also counts boot-up messages, and ResetWatch uses that count to notice a restart during
 * a procedure.
 */
#include "canopen/remote_node.hpp"

#include <mutex>
#include <shared_mutex>

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"

namespace vantle::canopen {
namespace {

std::shared_mutex g_watcher_mutex;
WriteWatcher g_watcher;

void watch_write(RemoteNode& node, const Variable& v, const Value& value) {
  // The shared lock lets several threads report at once and makes set_write_watcher() wait for
  // running calls. A watcher must therefore not call set_write_watcher() itself, as it would
  // deadlock.
  std::shared_lock lock(g_watcher_mutex);
  if (g_watcher)
    g_watcher(node, v, value);
}

}  // namespace

void set_write_watcher(WriteWatcher watcher) {
  std::unique_lock lock(g_watcher_mutex);
  g_watcher = std::move(watcher);
}

// tpdo_ and rpdo_ read the ID and dictionary through *this while they are built, so those members
// must be initialised earlier. sdo_ takes the member link_ because the parameter has been moved
// from.
RemoteNode::RemoteNode(std::shared_ptr<Link> link, int node_id,
                       std::shared_ptr<const ObjectDictionary> dictionary)
    : link_(std::move(link)),
      id_(node_id),
      dictionary_(std::move(dictionary)),
      sdo_(link_, node_id),
      tpdo_(*this, true),
      rpdo_(*this, false) {
  // A boot-up message is the heartbeat frame with state 0 (initialising).
  boot_up_subscription_ = link_->subscribe(
      static_cast<std::uint16_t>(cia301::kHeartbeatBase + static_cast<std::uint32_t>(node_id)),
      [count = boot_ups_](const can::Frame& f) {
        // The handler holds the counter and not the node, so it does not depend on the node's
        // lifetime.
        if (f.dlc == 1 && f.data[0] == 0)
          ++*count;
      });
}

RemoteNode::~RemoteNode() = default;

const Variable& RemoteNode::variable(std::uint16_t index, std::uint8_t subindex) const {
  if (const Variable* v = dictionary_->find(index, subindex))
    return *v;
  throw ObjectNotFoundError("Object " + object_address_text(index, subindex) +
                            " is not in the object dictionary");
}

Value RemoteNode::decode_upload(const Variable& v, const std::vector<std::uint8_t>& bytes) const {
  const unsigned bits = size_bits(v.type);
  if (bits == 0)
    return decode(v.type, bytes);
  const std::size_t size = bits / 8;
  // An INTEGER16 answered with four bytes uses the first two, while a single byte is too short and
  // throws.
  if (bytes.size() < size) {
    throw ValueError("node " + std::to_string(id_) + " sent " + std::to_string(bytes.size()) +
                     " bytes for " + v.full_name + " of type " + std::string(type_name(v.type)));
  }
  // An expedited answer without a size indication carries four bytes.
  return decode(v.type, std::span(bytes.data(), size));
}

Value RemoteNode::read(std::string_view name) {
  const Variable& v = dictionary_->at(name);
  return decode_upload(v, sdo_.upload(v.index, v.subindex));
}

void RemoteNode::write(std::string_view name, const Value& value) {
  const Variable& v = dictionary_->at(name);
  // Encoding first means that a value which cannot be encoded throws before the watcher or the
  // node sees it. The watcher hears of the write before its outcome is known.
  const auto bytes = encode(v.type, value);
  watch_write(*this, v, value);
  sdo_.download(v.index, v.subindex, bytes);
}

Value RemoteNode::read(std::uint16_t index, std::uint8_t subindex) {
  const Variable& v = variable(index, subindex);
  return decode_upload(v, sdo_.upload(index, subindex));
}

void RemoteNode::write(std::uint16_t index, std::uint8_t subindex, const Value& value) {
  const Variable& v = variable(index, subindex);
  const auto bytes = encode(v.type, value);
  watch_write(*this, v, value);
  sdo_.download(index, subindex, bytes);
}

namespace {

void change_bit(RemoteNode& node, std::string_view name, unsigned bit, bool set) {
  const Variable& v = node.dictionary().at(name);
  if (!is_integer(v.type) || bit >= size_bits(v.type)) {
    throw ValueError("bit " + std::to_string(bit) + " does not exist in " + v.full_name);
  }
  // Work on the bytes so that the sign of a signed object does not matter.
  auto bytes = node.upload(v.index, v.subindex);
  // The answer is cut or zero-padded to the type's length, which keeps the byte index below in
  // range and gives the download the right size.
  bytes.resize(size_bits(v.type) / 8, 0);
  // Bit 10 lies in byte 1 with mask 0x04.
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (set) {
    bytes[bit / 8] |= mask;
  } else {
    bytes[bit / 8] &= static_cast<std::uint8_t>(~mask);
  }
  node.download(v.index, v.subindex, bytes);
}

}  // namespace

void RemoteNode::set_bit(std::string_view name, unsigned bit) {
  change_bit(*this, name, bit, true);
}
void RemoteNode::clear_bit(std::string_view name, unsigned bit) {
  change_bit(*this, name, bit, false);
}

void ResetWatch::check() const {
  // One boot-up beyond the count held in the watch is enough to end the procedure.
  if (node_->boot_ups() != boot_ups_)
    throw NodeResetError(node_->id(), procedure_);
}

}  // namespace vantle::canopen
