// How long a classical CAN frame holds the wire: its bits, stuff bits
// included, as a controller would put them on the bus.
#pragma once

#include "can/frame.hpp"
#include "util/clock.hpp"

namespace vantle::can {

/// Bits of a data frame with an 11-bit identifier from SOF to the end of the
/// interframe space: the stuffed part (SOF, identifier, RTR, IDE, r0, DLC,
/// data, CRC sequence) with its stuff bits, then CRC delimiter, ACK slot, ACK
/// delimiter, end of frame and interframe space.
unsigned frame_bits(const Frame& f);

/// The time `f` occupies a bus running at `bitrate` bit/s (rounded up to
/// whole nanoseconds). `bitrate` must not be zero.
Duration wire_time(const Frame& f, unsigned bitrate);

}  // namespace vantle::can
