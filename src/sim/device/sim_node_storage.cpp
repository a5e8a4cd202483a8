// SimNode's storage: the non-volatile image that a reset restores, made
// from the dictionary's defaults and written by the store commands.
#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/device/sim_node_internal.hpp"

namespace vantle::sim {

void SimNode::load_defaults(int node_id) {
  for (const auto& [index, object] : dictionary_->objects()) {
    for (const auto& [sub, var] : object.entries) {
      std::vector<std::uint8_t> bytes;
      try {
        bytes = canopen::encode(var.type, canopen::default_value(var, node_id));
      } catch (const canopen::Error&) {
        bytes.assign(canopen::size_bits(var.type) / 8, 0);
      }
      stored_[{index, sub}] = std::move(bytes);
    }
  }
}

void SimNode::restore(bool communication_only) {
  for (const auto& [key, bytes] : stored_) {
    if (!communication_only || (key.first >= canopen::cia301::kCommunicationFirst &&
                                key.first <= canopen::cia301::kCommunicationLast)) {
      values_[key] = bytes;
    }
  }
}

void SimNode::store_locked(Key key) {
  // Parameters only: what the device measures or reports, its versions
  // included, is the firmware's and comes back from it after a reset.
  const auto* var = dictionary_->find(key.first, key.second);
  const auto it = values_.find(key);
  if (var && canopen::writable(var->access) && it != values_.end())
    stored_[key] = it->second;
}

void SimNode::store(std::uint16_t index, std::uint8_t subindex) {
  std::lock_guard lock(mutex_);
  store_locked({index, subindex});
}

void SimNode::store_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [key, bytes] : values_)
    store_locked(key);
}

}  // namespace vantle::sim
