// Bits of a classical CAN frame on the wire, and its time at a bit rate.
//
// Each frame's bit stream is written out below from SOF to the last CRC bit
// (fields apart: SOF, identifier, RTR IDE r0, DLC, data bytes, CRC), stuff
// bits in brackets. Every frame also has 13 fixed bits after the CRC: CRC
// delimiter, ACK slot, ACK delimiter, 7 EOF, 3 interframe space. Without
// stuffing a frame with n data bytes has 1 + 11 + 3 + 4 + 8n + 15 + 13 =
// 47 + 8n bits.
#include "can/wire_time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantle::can {
namespace {

struct BitCase {
  const char* name;
  Frame frame;
  unsigned bits;
};

void PrintTo(const BitCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(FrameBits, CountsEveryBitOnTheWire) {
  EXPECT_EQ(frame_bits(GetParam().frame), GetParam().bits) << to_string(GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameBits,
    ::testing::Values(
        // Identifier 0 without data: 34 dominant bits and a CRC of 0; a stuff
        // bit after every 5th, and the stuff bit ends each run:
        //   0 0000[1]00000[1]00 000[1] 0000 0[1]00000[1]00000[1]0000
        // 47 + 6 = 53.
        BitCase{"AllDominantWithoutData", Frame(0x000, {}), 53},
        // SYNC, CRC 0x1C05:
        //   0 000100000[1]00 000[1] 0000 0[1]011100000[1]00101
        // 47 + 4 = 51.
        BitCase{"Sync", Frame(0x080, {}), 51},
        // A stuff bit after the last CRC bit still counts; CRC 0x4F5F:
        //   0 00011100110 000 0[1]000 100111101011111[0]
        // 47 + 2 = 49.
        BitCase{"StuffBitAfterTheCrc", Frame(0x0E6, {}), 49},
        // Boot-up of node 3, CRC 0x204C:
        //   0 11100000[1]011 000 00[1]01 00000[1]000 0100000[1]01001100
        // 47 + 8 + 4 = 59.
        BitCase{"BootUp", Frame(0x703, {0x00}), 59},
        // A stuff bit starts the next run: [0] and the four 0s after it make
        // five, so another stuff bit follows. CRC 0x6349:
        //   0 0000[1]00000[1]00 000[1] 0001 1111[0]0000[1] 110001101001001
        // 47 + 8 + 5 = 60.
        BitCase{"StuffBitCountsTowardsTheNextRun", Frame(0x000, {0xF0}), 60},
        // Alternating bits, CRC 0x43D6, no run of five anywhere:
        //   0 01010101010 000 1000 10101010 (x8) 100001111010110
        // the minimum 47 + 64 = 111.
        BitCase{"NoStuffBits", Frame(0x2AA, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), 111},
        // All-zero data, CRC 0x145B:
        //   0 0000[1]00000[1]00 000[1] 1000 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00
        //   000[1]00000[1] 00000[1]000 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00
        //   001010001011011
        // 47 + 64 + 16 = 127.
        BitCase{"AllZeroData", Frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 127},
        // All recessive but the fixed dominant bits, CRC 0x4C89:
        //   0 11111[0]11111[0]1 000 1000 11111[0]111 11[0]11111[0]1 1111[0]1111
        //   1[0]11111[0]11 111[0]11111[0] 11111[0]111 11[0]11111[0]1 1111[0]1111
        //   1[0]00110010001001
        // 47 + 64 + 15 = 126.
        BitCase{"AllOnes", Frame(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 126},
        // An SDO upload request for 0x6041:00 to node 3, CRC 0x3FE4:
        //   0 1100000[1]0011 000 1000 0100000[1]0 0100000[1]1 01100000[1] 00000[1]000
        //   00[1]00000[1]0 0000[1]0000 0[1]00000[1]00 000[1]00000[1] 011111[0]111100100
        // 47 + 64 + 13 = 124.
        BitCase{"SdoUploadRequest", Frame(0x603, {0x40, 0x41, 0x60, 0, 0, 0, 0, 0}), 124}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireTime, IsTheBitsAtTheBitRateRoundedUpToNanoseconds) {
  const Frame f(0x000, {});  // 53 bits
  const struct {
    unsigned bitrate;
    Duration time;
  } cases[] = {
      {1'000'000, std::chrono::microseconds(53)},
      {500'000, std::chrono::microseconds(106)},
      {125'000, std::chrono::microseconds(424)},
      {10'000, std::chrono::microseconds(5300)},
      // 53 / 3 µs = 17666.67 ns, rounded up.
      {3'000'000, Duration(17667)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wire_time(f, c.bitrate), c.time) << c.bitrate;
  EXPECT_THROW(wire_time(f, 0), std::invalid_argument);
}

}  // namespace
}  // namespace vantle::can
