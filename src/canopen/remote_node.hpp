// A node on the bus as the master sees it: SDO access by name or address,
// and its PDOs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/datatype.hpp"
#include "canopen/link.hpp"
#include "canopen/object_dictionary.hpp"
#include "canopen/pdo.hpp"
#include "canopen/sdo_client.hpp"

namespace vantle::canopen {

class RemoteNode;

/// Sees every variable the master is about to write to a node by read(),
/// write() or their index forms, on the writing thread, before the transfer:
/// the one place where what a program has asked of a drive can be followed.
/// Must be short; must not write to a node itself.
using WriteWatcher =
    std::function<void(RemoteNode& node, const Variable& variable, const Value& value)>;
/// Installs the process's watcher (an empty function for none).
void set_write_watcher(WriteWatcher watcher);

/// All calls block the calling thread for their SDO transfers and throw the
/// errors of SdoClient, plus ObjectNotFoundError for a name the dictionary
/// lacks and ValueError for a value the object's type cannot hold.
class RemoteNode : public std::enable_shared_from_this<RemoteNode> {
 public:
  RemoteNode(std::shared_ptr<Link> link, int node_id,
             std::shared_ptr<const ObjectDictionary> dictionary);
  ~RemoteNode();

  int id() const { return id_; }
  const ObjectDictionary& dictionary() const { return *dictionary_; }
  const std::shared_ptr<Link>& link() const { return link_; }
  SdoClient& sdo() { return sdo_; }

  /// Uploads a variable ("Name" or "Record.Sub") and decodes it by its type.
  Value read(std::string_view name);
  /// Encodes `value` by the variable's type and downloads it.
  void write(std::string_view name, const Value& value);
  /// Sets or clears one bit of an integer variable: one upload, one download.
  void set_bit(std::string_view name, unsigned bit);
  void clear_bit(std::string_view name, unsigned bit);

  Value read(std::uint16_t index, std::uint8_t subindex);
  void write(std::uint16_t index, std::uint8_t subindex, const Value& value);

  /// Raw transfers by address.
  std::vector<std::uint8_t> upload(std::uint16_t index, std::uint8_t subindex) {
    return sdo_.upload(index, subindex);
  }
  void download(std::uint16_t index, std::uint8_t subindex, std::span<const std::uint8_t> data) {
    sdo_.download(index, subindex, data);
  }

  PdoMaps& tpdo() { return tpdo_; }
  PdoMaps& rpdo() { return rpdo_; }

  /// Boot-up messages seen from this node since its object was made: each
  /// one is a reset (or a power-up) of the node. Any thread.
  std::uint64_t boot_ups() const { return boot_ups_->load(); }

 private:
  Value decode_upload(const Variable& v, const std::vector<std::uint8_t>& bytes) const;
  const Variable& variable(std::uint16_t index, std::uint8_t subindex) const;

  std::shared_ptr<Link> link_;
  int id_;
  std::shared_ptr<const ObjectDictionary> dictionary_;
  SdoClient sdo_;
  PdoMaps tpdo_;
  PdoMaps rpdo_;
  std::shared_ptr<std::atomic<std::uint64_t>> boot_ups_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  Link::Subscription boot_up_subscription_;
};

/// A procedure's watch on the resets of the node it works on.
class ResetWatch {
 public:
  ResetWatch(const RemoteNode& node, std::string procedure)
      : node_(&node), procedure_(std::move(procedure)), boot_ups_(node.boot_ups()) {}
  /// Throws NodeResetError once the node has sent a boot-up message since
  /// the watch began.
  void check() const;
  const std::string& procedure() const { return procedure_; }

 private:
  const RemoteNode* node_;
  std::string procedure_;
  std::uint64_t boot_ups_;
};

}  // namespace vantle::canopen
