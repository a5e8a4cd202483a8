// The ID change's refusals, as the ID box's handler and vantle-cli take them,
// and what a scan and an ID change return.
#include "operations/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "fake_host.hpp"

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

// What a scan and an ID change return: a failure is shown as a warning and
// is the outcome; nothing is written to a node whose new ID is refused.
TEST(ScanOutcome, NoNodeFoundIsAFailureTheUserIsShown) {
  testing::FakeHost host;
  EXPECT_EQ(scan_outcome({3, 7}, host), Outcome::done());
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(scan_outcome({}, host), Outcome::failed(kNoVantlesFoundMessage));
  EXPECT_EQ(host.events,
            std::vector<std::string>{std::string("warning ") + kNoVantlesFoundMessage});
  EXPECT_EQ(Outcome::failed(kNoVantlesFoundMessage).reason,
            "No Vantles Found! Debug: Power Connection CAN Connection Verify Connection and Retry");
}

TEST(FirmwareVersion, VersionWordFields) {
  EXPECT_EQ(get_version(0x01000203), "1.2.3");
  EXPECT_EQ(get_version(0x02010005), "2.256.5");
  EXPECT_EQ(get_version(16777216), "1.0.0");
  EXPECT_EQ(get_version(0xFFFFFFFF), "255.65535.255");
}

}  // namespace
}  // namespace vantle::operations
