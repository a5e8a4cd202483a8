/*
 * Appends writes to a deque and sheds them from its front, with bytes_ kept equal to the data
 * held.
 */
#include "sim/device/sim_node_writes.hpp"

#include <algorithm>
#include <utility>

namespace vantle::sim {

WriteRecord::WriteRecord(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(std::max<std::size_t>(max_entries, 1)), max_bytes_(max_bytes) {}

void WriteRecord::add(SdoWrite write) {
  bytes_ += write.data.size();
  entries_.push_back(std::move(write));
  // With a limit of 100 bytes, a second 60-byte write makes 120 and drops the first, while a lone
  // 150-byte write stays.
  while (entries_.size() > max_entries_ || (bytes_ > max_bytes_ && entries_.size() > 1)) {
    bytes_ -= entries_.front().data.size();
    entries_.pop_front();
    ++dropped_;
  }
}

std::vector<SdoWrite> WriteRecord::entries() const {
  return {entries_.begin(), entries_.end()};
}

void WriteRecord::clear() {
  entries_.clear();
  bytes_ = 0;
  dropped_ = 0;
}

}  // namespace vantle::sim
