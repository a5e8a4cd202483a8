/*
 * Keeps a process-wide map from channel name to simulated bus, building a bus on the first request
 * and handing out the same one until all are removed. Building one reads the bootloader version
 * from the environment, then makes a node per id and, where the dictionary fits, a drive model on
 * top of it. The mutex guards the map and not the buses in it, so callers must let go of their
 * references before the buses are removed.
 */
#include "sim/vantle/simulated_bus.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "canopen/eds.hpp"
#include "sim/vantle/vantle_firmware.hpp"

namespace vantle::sim {

namespace {

std::mutex g_mutex;

// Callers hold g_mutex for as long as they use the returned map.
std::map<std::string, std::unique_ptr<SimulatedBus>>& buses() {
  static std::map<std::string, std::unique_ptr<SimulatedBus>> b;
  return b;
}

/// The bootloader version the environment asks for; nullopt when unset.
std::optional<std::uint32_t> bootloader_version_setting() {
  const char* text = std::getenv(kBootloaderVersionVariable);
  // A variable set to empty text counts as unset.
  if (!text || !*text)
    return std::nullopt;
  const auto word = parse_version_word(text);
  if (!word) {
    throw std::invalid_argument(std::string("bad ") + kBootloaderVersionVariable + " \"" + text +
                                "\" (MAJOR.MINOR.PATCH, such as 1.0.0 or 2.1.0)");
  }
  return word;
}

}  // namespace

std::optional<std::uint32_t> parse_version_word(const std::string& text) {
  std::uint32_t parts[3] = {};
  const std::uint32_t limits[3] = {0xFF, 0xFFFF, 0xFF};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.')
        return std::nullopt;
      ++at;
    }
    if (at == end || *at < '0' || *at > '9')
      return std::nullopt;
    const auto [stop, error] = std::from_chars(at, end, parts[i]);
    // from_chars reports a number too big for 32 bits as an error, so an overlong part is refused
    // and does not wrap round.
    if (error != std::errc{} || parts[i] > limits[i])
      return std::nullopt;
    at = stop;
  }
  if (at != end)
    return std::nullopt;
  // 2.1.0 becomes 0x02000100; the limits above keep each part inside its own bits.
  return parts[0] << 24 | parts[1] << 8 | parts[2];
}

SimulatedBus::SimulatedBus(const std::string& channel, const std::vector<int>& node_ids,
                           std::shared_ptr<const canopen::ObjectDictionary> dictionary)
    : channel_(channel) {
  // Read before the loop, so a bad value throws before any node exists.
  const auto version = bootloader_version_setting();
  const bool driven = VantleDrive::fits(*dictionary);
  for (int id : node_ids) {
    nodes_.push_back(std::make_unique<SimNode>(dictionary, id, channel, attach_firmware));
    // A null entry still takes its place, because drive() uses a node's index to find its model.
    drives_.push_back(driven ? std::make_unique<VantleDrive>(*nodes_.back()) : nullptr);
    if (version)
      nodes_.back()->set_bootloader_version(*version);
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
  // For a channel that already has a bus, node_ids and eds_path are ignored.
  if (!slot) {
    try {
      auto dictionary =
          std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds(eds_path));
      slot = std::make_unique<SimulatedBus>(channel, node_ids, std::move(dictionary));
    } catch (...) {
      // Takes out the empty entry that the lookup inserted; slot dangles from here on, so nothing
      // may use it before the rethrow.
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
    // The swap empties the map under the lock, and the buses are destroyed after its release, so
    // their destructors do not run with g_mutex held.
    gone.swap(buses());
  }
}

}  // namespace vantle::sim
