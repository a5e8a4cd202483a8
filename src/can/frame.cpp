#include "can/frame.hpp"

#include <algorithm>
#include <cstdio>

namespace vantle::can {

Frame::Frame(std::uint32_t cob_id, std::span<const std::uint8_t> bytes) {
  if (cob_id > 0x7FF)
    throw std::invalid_argument("CAN identifier above 0x7FF");
  if (bytes.size() > 8)
    throw std::invalid_argument("more than 8 data bytes in a CAN frame");
  id = static_cast<std::uint16_t>(cob_id);
  dlc = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.begin());
}

Frame::Frame(std::uint32_t cob_id, std::initializer_list<std::uint8_t> bytes)
    : Frame(cob_id, std::span<const std::uint8_t>(bytes.begin(), bytes.size())) {}

bool Frame::operator==(const Frame& other) const {
  return id == other.id && dlc == other.dlc &&
         std::equal(data.begin(), data.begin() + dlc, other.data.begin());
}

std::string to_string(const Frame& f) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%03X#", f.id);
  for (int i = 0; i < f.dlc; ++i)
    n += std::snprintf(buf + n, sizeof buf - n, "%02X", f.data[i]);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace vantle::can
