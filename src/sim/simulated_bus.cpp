#include "sim/simulated_bus.hpp"

#include <map>
#include <mutex>

#include "canopen/eds.hpp"

namespace vantle::sim {

namespace {

std::mutex g_mutex;

std::map<std::string, std::unique_ptr<SimulatedBus>>& buses() {
  static std::map<std::string, std::unique_ptr<SimulatedBus>> b;
  return b;
}

}  // namespace

SimulatedBus::SimulatedBus(const std::string& channel, const std::vector<int>& node_ids,
                           std::shared_ptr<const canopen::ObjectDictionary> dictionary)
    : channel_(channel) {
  const bool driven = VantleDrive::fits(*dictionary);
  for (int id : node_ids) {
    nodes_.push_back(std::make_unique<SimNode>(dictionary, id, channel));
    drives_.push_back(driven ? std::make_unique<VantleDrive>(*nodes_.back()) : nullptr);
  }
}

SimNode* SimulatedBus::node(int node_id) const {
  for (const auto& n : nodes_) {
    if (n->node_id() == node_id)
      return n.get();
  }
  return nullptr;
}

VantleDrive* SimulatedBus::drive(int node_id) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i]->node_id() == node_id)
      return drives_[i].get();
  }
  return nullptr;
}

SimulatedBus& simulated_bus(const std::string& channel, const std::vector<int>& node_ids,
                            const std::string& eds_path) {
  std::lock_guard lock(g_mutex);
  auto& slot = buses()[channel];
  if (!slot) {
    try {
      auto dictionary =
          std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds(eds_path));
      slot = std::make_unique<SimulatedBus>(channel, node_ids, std::move(dictionary));
    } catch (...) {
      buses().erase(channel);
      throw;
    }
  }
  return *slot;
}

SimulatedBus* find_simulated_bus(const std::string& channel) {
  std::lock_guard lock(g_mutex);
  auto it = buses().find(channel);
  return it == buses().end() ? nullptr : it->second.get();
}

void remove_simulated_buses() {
  std::map<std::string, std::unique_ptr<SimulatedBus>> gone;
  {
    std::lock_guard lock(g_mutex);
    gone.swap(buses());
  }
}

}  // namespace vantle::sim
