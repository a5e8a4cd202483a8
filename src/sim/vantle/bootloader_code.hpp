// The simulated controller's own bootloader-entry code: the two data bytes
// (low byte first) that, sent on the node's own identifier, put a simulated
// node into its bootloader. Real firmware defines its own code.
#pragma once

#include <cstdint>

namespace vantle::sim {

inline constexpr std::uint16_t kBootloaderEntryCode = 0xB007;

}  // namespace vantle::sim
