// The record of the downloads a simulated node accepted, which tests read to
// see what a procedure wrote. Bounded in entries and in bytes, keeping the
// newest: a node may live for hours (vantle-sim keeps one as long as its bus)
// and take a write every few microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vantle::sim {

/// One accepted download: the entry and the bytes written to it.
struct SdoWrite {
  std::uint16_t index;
  std::uint8_t subindex;
  std::vector<std::uint8_t> data;
  bool operator==(const SdoWrite&) const = default;
};

/// Not thread-safe: its owner guards it.
class WriteRecord {
 public:
  /// Keeps at most `max_entries` writes, and drops the oldest while their
  /// data come to more than `max_bytes`; the newest write is always kept.
  WriteRecord(std::size_t max_entries, std::size_t max_bytes);

  void add(SdoWrite write);
  /// The writes kept, oldest first.
  std::vector<SdoWrite> entries() const;
  /// Forgets the writes and the count of those dropped.
  void clear();
  /// Writes dropped to stay within the bounds since the last clear().
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::deque<SdoWrite> entries_;
  std::size_t bytes_ = 0;  // data of the writes kept
  std::uint64_t dropped_ = 0;
};

}  // namespace vantle::sim
