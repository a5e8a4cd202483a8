// The ID change's refusals, as the ID box's handler and vantle-cli take them.
#include "operations/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vantle::operations {
namespace {

TEST(NodeIdRefusal, TheRangeComesBeforeTheNodesInUse) {
  canopen::ScanList nodes;
  nodes.append(3);
  nodes.append(127);
  const struct {
    std::optional<std::int64_t> entered;
    std::optional<std::string> refusal;
  } cases[] = {
      {std::nullopt, kInvalidNodeId},  // no whole number
      {0, kInvalidNodeId},
      {-3, kInvalidNodeId},
      {128, kInvalidNodeId},
      // Beyond int: cut to int it would be 3, a node in use.
      {(std::int64_t{1} << 32) + 3, kInvalidNodeId},
      {3, kNodeIdInUse},
      {127, kNodeIdInUse},
      {1, std::nullopt},
      {126, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered ? std::to_string(*c.entered) : "none");
    EXPECT_EQ(node_id_refusal(c.entered, nodes), c.refusal);
  }
}

}  // namespace
}  // namespace vantle::operations
