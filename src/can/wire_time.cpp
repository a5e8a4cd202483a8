#include "can/wire_time.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace vantle::can {

namespace {

// Classical CAN (ISO 11898-1) base frame layout.
constexpr unsigned kIdBits = 11;
constexpr unsigned kDlcBits = 4;
constexpr unsigned kCrcBits = 15;
constexpr std::uint16_t kCrcPolynomial = 0x4599;
// After this many equal bits the sender inserts one of the opposite value.
constexpr unsigned kStuffRun = 5;
// CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame, 3 bits
// interframe space: fixed form, never stuffed.
constexpr unsigned kUnstuffedTail = 1 + 1 + 1 + 7 + 3;

// The bits from SOF to the last data bit, most significant bit of each field
// first, as they go on the wire; at most 1 + 11 + 3 + 4 + 64 of them.
struct BitStream {
  bool bits[1 + kIdBits + 3 + kDlcBits + 64 + kCrcBits] = {};
  unsigned size = 0;

  void put(std::uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;)
      bits[size++] = ((value >> i) & 1U) != 0;
  }
};

std::uint16_t crc15(const BitStream& s) {
  std::uint16_t crc = 0;
  for (unsigned i = 0; i < s.size; ++i) {
    const bool top = ((crc >> 14) & 1U) != 0;
    crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
    if (top != s.bits[i])
      crc ^= kCrcPolynomial;
  }
  return crc;
}

}  // namespace

unsigned frame_bits(const Frame& f) {
  BitStream s;
  s.put(0, 1);  // SOF, dominant
  s.put(f.id, kIdBits);
  s.put(0, 3);  // RTR (data frame), IDE (base format), r0: all dominant
  s.put(f.dlc, kDlcBits);
  for (unsigned i = 0; i < std::min<unsigned>(f.dlc, 8); ++i)
    s.put(f.data[i], 8);
  s.put(crc15(s), kCrcBits);

  unsigned stuff = 0;
  unsigned run = 0;
  bool last = false;
  for (unsigned i = 0; i < s.size; ++i) {
    if (run > 0 && s.bits[i] == last) {
      ++run;
    } else {
      last = s.bits[i];
      run = 1;
    }
    if (run == kStuffRun) {
      // The stuff bit has the opposite value and starts the next run.
      ++stuff;
      last = !last;
      run = 1;
    }
  }
  return s.size + stuff + kUnstuffedTail;
}

Duration wire_time(const Frame& f, unsigned bitrate) {
  if (bitrate == 0)
    throw std::invalid_argument("CAN bit rate of zero");
  constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
  const std::uint64_t ns = (std::uint64_t{frame_bits(f)} * kNsPerSecond + bitrate - 1) / bitrate;
  return Duration(static_cast<Duration::rep>(ns));
}

}  // namespace vantle::can
