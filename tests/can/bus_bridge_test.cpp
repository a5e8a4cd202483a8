// The bridge between two channels, on two in-process channels: both
// directions, nothing echoed, an outer endpoint replaced while frames flow,
// and a side that refuses frames.
#include "can/bus_bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "can/frame_log.hpp"
#include "can/virtual_bus.hpp"

namespace vantle::can {
namespace {

using testing::FrameLog;

class BusBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { VirtualBus::set_wire_time(false); }
  void TearDown() override {
    VirtualBus::set_channel_down("outer", false);
    VirtualBus::set_wire_time(true);
  }

  // Declared before the endpoints that feed them.
  FrameLog inner_log, outer_log;
  VirtualBus inner_peer, outer_peer;
};

TEST_F(BusBridgeTest, PassesFramesBothWaysAndEchoesNothing) {
  inner_peer.open("inner", 0, inner_log.receiver());
  outer_peer.open("outer", 0, outer_log.receiver());
  BusBridge bridge(std::make_unique<VirtualBus>(), "inner", std::make_unique<VirtualBus>(), "outer",
                   0);

  const Frame request(0x603, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0});
  const Frame answer(0x583, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
  outer_peer.send(request);
  ASSERT_TRUE(inner_log.wait_for(1));
  inner_peer.send(answer);
  ASSERT_TRUE(outer_log.wait_for(1));
  // A frame that came from one side and went back to it would follow here.
  outer_peer.send(Frame(0x000, {0x81, 0x00}));
  ASSERT_TRUE(inner_log.wait_for(2));

  EXPECT_EQ(inner_log.frames(), (std::vector<Frame>{request, Frame(0x000, {0x81, 0x00})}));
  EXPECT_EQ(outer_log.frames(), std::vector<Frame>{answer});
  EXPECT_EQ(bridge.dropped(), 0u);
}

TEST_F(BusBridgeTest, AReplacedOuterEndpointCarriesOnAndAFailedReplacementKeepsTheOld) {
  inner_peer.open("inner", 0, inner_log.receiver());
  outer_peer.open("outer", 0, outer_log.receiver());
  BusBridge bridge(std::make_unique<VirtualBus>(), "inner", std::make_unique<VirtualBus>(), "outer",
                   0);

  bridge.replace_outer(std::make_unique<VirtualBus>());
  inner_peer.send(Frame(0x701, {0x05}));
  outer_peer.send(Frame(0x603, {0x40}));
  ASSERT_TRUE(outer_log.wait_for(1));
  ASSERT_TRUE(inner_log.wait_for(1));

  VirtualBus::set_channel_down("outer", true);
  EXPECT_THROW(bridge.replace_outer(std::make_unique<VirtualBus>()), BusError);
  VirtualBus::set_channel_down("outer", false);
  inner_peer.send(Frame(0x701, {0x7F}));
  ASSERT_TRUE(outer_log.wait_for(2));
  EXPECT_EQ(outer_log.frames(), (std::vector<Frame>{Frame(0x701, {0x05}), Frame(0x701, {0x7F})}));
}

TEST_F(BusBridgeTest, FramesTheOtherSideRefusesAreCountedNotThrown) {
  inner_peer.open("inner", 0, inner_log.receiver());
  outer_peer.open("outer", 0, outer_log.receiver());
  BusBridge bridge(std::make_unique<VirtualBus>(), "inner", std::make_unique<VirtualBus>(), "outer",
                   0);

  VirtualBus::set_channel_down("outer", true);
  inner_peer.send(Frame(0x583, {0x60}));
  inner_peer.send(Frame(0x583, {0x60}));
  // The bridge's own frames come after the refused ones on the inner channel.
  for (int i = 0; i < 500 && bridge.dropped() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(bridge.dropped(), 2u);

  VirtualBus::set_channel_down("outer", false);
  inner_peer.send(Frame(0x583, {0x61}));
  ASSERT_TRUE(outer_log.wait_for(1));
  EXPECT_EQ(outer_log.frames(), std::vector<Frame>{Frame(0x583, {0x61})});
}

TEST_F(BusBridgeTest, AnOuterSideThatCannotOpenLeavesNothingOpen) {
  VirtualBus::set_channel_down("outer", true);
  const std::size_t channels = VirtualBus::channel_count();
  EXPECT_THROW(BusBridge(std::make_unique<VirtualBus>(), "inner", std::make_unique<VirtualBus>(),
                         "outer", 0),
               BusError);
  // The inner side was closed again, and its channel went with it.
  EXPECT_EQ(VirtualBus::channel_count(), channels);
}

}  // namespace
}  // namespace vantle::can
