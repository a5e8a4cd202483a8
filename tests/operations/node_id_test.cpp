// The ID change on a simulated node: what it returns and what reaches the
// node for each entry.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "operations/scan.hpp"
#include "sim/drive_fixture.hpp"

namespace vantle::operations::testing {
namespace {

// Calls change_node_id on a simulated drive with a list of nodes in use, and compares the outcome,
// the writes that reached the drive and the host's transcript. The write log and the transcript
// are emptied before each entry, so what is found belongs to that entry alone.
class NodeIdTest : public sim::test::DriveTest {
 protected:
  FakeHost host_;
};

TEST_F(NodeIdTest, ARefusalIsShownAndFailsAndOnlyAnAcceptedIdIsWritten) {
  canopen::ScanList nodes;
  nodes.append(3);
  nodes.append(7);
  // The index is looked up by name, so the check below follows the dictionary instead of a fixed
  // number.
  const std::uint16_t net_cfg = static_cast<std::uint16_t>(node_->dictionary().at("NetCfg").index);
  const struct {
    std::optional<std::int64_t> entered;
    Outcome outcome;
  } cases[] = {
      {std::nullopt, Outcome::failed(kInvalidNodeId)},
      {200, Outcome::failed(kInvalidNodeId)},
      {7, Outcome::failed(kNodeIdInUse)},
      {9, Outcome::done()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered ? std::to_string(*c.entered) : "none");
    host_.events.clear();
    sim_->clear_writes();
    EXPECT_EQ(change_node_id(*node_, c.entered, nodes, host_), c.outcome);
    // Only 9 is in range and free: it costs one write and a short wait. The other entries must
    // leave the node untouched and show their reason as a warning.
    const bool written = c.outcome.is_done();
    ASSERT_EQ(sim_->writes().size(), written ? 1u : 0u);
    if (written) {
      EXPECT_EQ(sim_->writes().front().index, net_cfg);
      EXPECT_EQ(host_.events, (std::vector<std::string>{"log Setting new node...", "sleep 0.05"}));
    } else {
      EXPECT_EQ(host_.events, std::vector<std::string>{"warning " + c.outcome.reason});
    }
  }
}

}  // namespace
}  // namespace vantle::operations::testing
