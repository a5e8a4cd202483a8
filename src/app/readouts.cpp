/*
 * Formats a packed version word as three decimal numbers separated by dots.
 */
#include "app/readouts.hpp"

namespace vantle::app {

std::string get_version(std::uint32_t word) {
  // The middle number is 16 bits wide, the outer ones 8: 0x02000105 gives "2.1.5".
  return std::to_string(word >> 24) + "." + std::to_string((word >> 8) & 0xFFFF) + "." +
         std::to_string(word & 0xFF);
}

}  // namespace vantle::app
