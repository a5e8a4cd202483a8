// What the files of SimNode share: the SDO transfer state, the rules for
// running hooks, and reading entries as numbers. Only sim_node*.cpp include it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device/sim_node.hpp"

namespace vantle::sim {

struct SimNode::SdoState {
  SdoMode mode = SdoMode::Idle;
  std::uint16_t index = 0;
  std::uint8_t sub = 0;
  std::uint8_t toggle = 0;
  std::size_t expected = 0;
  std::vector<std::uint8_t> buffer;  // download: received so far; upload: the data
  std::size_t pos = 0;
};

namespace detail {

/// Up to four bytes, little-endian, as a number.
inline std::uint32_t le(const std::vector<std::uint8_t>& b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 4; ++i)
    v |= std::uint32_t(b[i]) << (8 * i);
  return v;
}

// Hooks running on this thread. Reads from inside a hook do not run read
// hooks again, so that a hook reading its own entry cannot recurse.
inline thread_local int t_hooks_running = 0;

class HookScope {
 public:
  HookScope() { ++t_hooks_running; }
  ~HookScope() { --t_hooks_running; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

template <typename Map, typename K>
typename Map::mapped_type hook_at(const Map& hooks, const K& key) {
  const auto it = hooks.find(key);
  return it == hooks.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace detail
}  // namespace vantle::sim
