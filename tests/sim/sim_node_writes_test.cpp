// The bounds of a simulated node's record of writes: which writes it keeps
// when there are too many, or their data too large.
#include "sim/device/sim_node_writes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantle::sim {
namespace {

// Each write is told apart by its index: the order it was added in.
std::vector<std::uint16_t> indexes(const std::vector<SdoWrite>& writes) {
  std::vector<std::uint16_t> out;
  for (const auto& w : writes)
    out.push_back(w.index);
  return out;
}

TEST(WriteRecordTest, DropsTheOldestBeyondEitherBound) {
  struct Case {
    const char* what;
    std::size_t max_entries;
    std::size_t max_bytes;
    std::vector<std::size_t> sizes;  // data bytes of each write, in order
    std::vector<std::uint16_t> kept;
  } cases[] = {
      {"within both", 4, 100, {1, 2, 3}, {0, 1, 2}},
      {"one entry too many", 3, 100, {1, 1, 1, 1, 1}, {2, 3, 4}},
      {"bytes exactly at the bound", 10, 8, {4, 4}, {0, 1}},
      {"one byte over", 10, 8, {4, 4, 1}, {1, 2}},
      {"a large write drops several small ones", 10, 8, {2, 2, 2, 2, 6}, {3, 4}},
      {"a write larger than the bound is kept alone", 10, 8, {2, 20}, {1}},
      {"and goes at the next write", 10, 8, {20, 1}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecord record(c.max_entries, c.max_bytes);
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      record.add({static_cast<std::uint16_t>(i), 0, std::vector<std::uint8_t>(c.sizes[i])});
    EXPECT_EQ(indexes(record.entries()), c.kept);
    EXPECT_EQ(record.dropped(), c.sizes.size() - c.kept.size());
  }
}

TEST(WriteRecordTest, ClearForgetsTheWritesAndTheCountDropped) {
  WriteRecord record(2, 100);
  for (std::uint16_t i = 0; i < 5; ++i)
    record.add({i, 0, {1}});
  ASSERT_EQ(record.dropped(), 3u);
  record.clear();
  EXPECT_TRUE(record.entries().empty());
  EXPECT_EQ(record.dropped(), 0u);
  // The byte count starts again too: two writes at the byte bound both stay.
  WriteRecord bytes(10, 4);
  bytes.add({0, 0, {1, 2, 3, 4}});
  bytes.clear();
  bytes.add({1, 0, {1, 2}});
  bytes.add({2, 0, {1, 2}});
  EXPECT_EQ(indexes(bytes.entries()), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(bytes.dropped(), 0u);
}

}  // namespace
}  // namespace vantle::sim
