// Connection, NMT reset and the node scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "canopen/errors.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen {
namespace {

using test::FrameTap;
using test::VirtualBusTest;

// Adds one helper to the bus fixture. The tests start simulated nodes, connect, and compare what
// the network object reports with what those nodes did.
class NetworkTest : public VirtualBusTest {
 protected:
  // Resetting first keeps ids of an earlier scan out of the result. The half second on the
  // fixture's clock is the time the nodes have to answer; ids read sooner could be incomplete.
  std::vector<int> scan(Network& net) {
    net.scanner().reset();
    net.scanner().search();
    clock().sleep_for(seconds(0.5));
    return net.scanner().nodes()->ids();
  }
};

// The nodes are added as 7, 3 and must be listed as 3, 7, so the list does not follow the order of
// adding.
TEST_F(NetworkTest, ScannerFindsTheNodesInTheOrderTheyAnswer) {
  add_sim_node(7);
  add_sim_node(3);
  auto& net = connect();
  EXPECT_EQ(scan(net), (std::vector<int>{3, 7}));
}

TEST_F(NetworkTest, ScanOfASilentBusIsEmptyAndResetStartsANewList) {
  auto& sim = add_sim_node(3);
  auto& net = connect();
  ASSERT_EQ(scan(net), std::vector<int>{3});
  // Held across the next scan(), whose reset must begin a fresh list rather than empty this one.
  auto old_list = net.scanner().nodes();
  sim.set_powered(false);
  EXPECT_TRUE(scan(net).empty());
  // Whoever kept the old list still sees what it held.
  EXPECT_EQ(old_list->ids(), std::vector<int>{3});
}

TEST_F(NetworkTest, ScanListIsEditableInPlace) {
  add_sim_node(3);
  add_sim_node(7);
  auto& net = connect();
  scan(net);
  // This is the scanner's live list, not a snapshot: {3, 7} becomes {7}, then {7, 9}, and a second
  // nodes() call must show the edits. Positions count from 0, so 9 is at 1.
  auto list = net.scanner().nodes();
  list->remove(3);
  list->append(9);
  EXPECT_EQ(net.scanner().nodes()->ids(), (std::vector<int>{7, 9}));
  EXPECT_EQ(list->position(9), 1u);
  EXPECT_FALSE(list->position(3).has_value());
  EXPECT_THROW(list->remove(3), std::invalid_argument);
}

TEST_F(NetworkTest, ResetBroadcastRebootsEveryNodeToItsStoredValues) {
  auto& a = add_sim_node(3);
  auto& b = add_sim_node(7);
  auto& net = connect();
  auto node = net.add_node(3, vantle_dictionary());
  // A non-zero value, so that the 0 expected below can come from the reset alone.
  node->write("ControlWord", std::uint64_t{15});
  FrameTap tap(channel_);
  // Id 0 addresses all nodes. Node 7 was never added to the network object, yet it must reboot too
  // and send its one frame on 0x700 + 7.
  net.reset_node(0);
  settle();
  EXPECT_EQ(tap.with_id(0x703).size(), 1u);
  EXPECT_EQ(tap.with_id(0x707).size(), 1u);
  EXPECT_EQ(to_int64(a.value("ControlWord")), 0);
  EXPECT_EQ(b.state(), sim::NmtState::Operational);
  const auto sent = tap.seen();
  ASSERT_FALSE(sent.empty());
}

TEST_F(NetworkTest, ConnectFailureCarriesTheTransportsText) {
  // The state belongs to the channel name, not to a bus object, so the last line of the test has
  // to bring the channel up again.
  can::VirtualBus::set_channel_down(channel_, true);
  Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  EXPECT_THAT([&] { net.connect(channel_); },
              ::testing::ThrowsMessage<DeviceUnavailableError>(::testing::HasSubstr(channel_)))
      << "connected to a channel that is down";
  EXPECT_FALSE(net.connected());
  EXPECT_THROW(net.disconnect(), Error);
  can::VirtualBus::set_channel_down(channel_, false);
}

TEST_F(NetworkTest, NodeObjectsAreKeptPerIdAndOutliveTheirNetwork) {
  add_sim_node(3);
  auto& net = connect();
  EXPECT_FALSE(net.has_node(3));
  auto node = net.add_node(3, vantle_dictionary());
  EXPECT_TRUE(net.has_node(3));
  EXPECT_EQ(net.node(3), node);
  EXPECT_THROW(net.node(4), ObjectNotFoundError);
  EXPECT_THROW(net.add_node(3, "no-such-file.eds"), EdsError);
  // Destroys the network while node is still held. From here on net must not be used; the node
  // object stays valid but its transfers fail.
  network_.reset();
  EXPECT_THROW(node->read("StatusWord"), DeviceUnavailableError);
}

}  // namespace
}  // namespace vantle::canopen
