// The in-process bus: who receives what, and the down-channel fault.
//
// Absence of a frame is shown without waiting: an endpoint's frames are
// queued in send order, so once an endpoint has received a later frame it
// would already hold any earlier one wrongly sent to it.
#include "can/virtual_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "can/frame_log.hpp"

namespace vantle::can {
namespace {

using testing::FrameLog;

std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "vbus-test" + std::to_string(++n);
}

TEST(VirtualBus, EndpointsSeeEachOtherButNotThemselves) {
  const auto ch = fresh_channel();
  FrameLog la, lb, lc;
  VirtualBus a, b, c;
  a.open(ch, 1000000, la.receiver());
  b.open(ch, 1000000, lb.receiver());
  c.open(ch, 1000000, lc.receiver());

  const Frame from_a(0x181, {1, 2, 3});
  const Frame from_b(0x701, {0x05});
  a.send(from_a);
  b.send(from_b);

  ASSERT_TRUE(la.wait_for(1));
  ASSERT_TRUE(lb.wait_for(1));
  ASSERT_TRUE(lc.wait_for(2));
  EXPECT_EQ(la.frames(), std::vector<Frame>{from_b});
  EXPECT_EQ(lb.frames(), std::vector<Frame>{from_a});
  EXPECT_EQ(lc.frames(), (std::vector<Frame>{from_a, from_b}));
}

TEST(VirtualBus, ChannelsAreIsolated) {
  const auto ch1 = fresh_channel();
  const auto ch2 = fresh_channel();
  FrameLog la2, lb1;
  VirtualBus a1, a2, b1, b2;
  a1.open(ch1, 1000000, [](const Frame&) {});
  a2.open(ch1, 1000000, la2.receiver());
  b1.open(ch2, 1000000, lb1.receiver());
  b2.open(ch2, 1000000, [](const Frame&) {});

  a1.send(Frame(0x100, {0xAA}));
  b2.send(Frame(0x200, {0xBB}));
  a1.send(Frame(0x101, {0xCC}));

  ASSERT_TRUE(la2.wait_for(2));
  ASSERT_TRUE(lb1.wait_for(1));
  EXPECT_EQ(la2.frames(), (std::vector<Frame>{Frame(0x100, {0xAA}), Frame(0x101, {0xCC})}));
  EXPECT_EQ(lb1.frames(), std::vector<Frame>{Frame(0x200, {0xBB})});
}

TEST(VirtualBus, DownChannelRefusesOpenAndSendUntilUp) {
  const auto ch = fresh_channel();
  FrameLog log;
  VirtualBus open_before, peer;
  open_before.open(ch, 1000000, [](const Frame&) {});

  VirtualBus::set_channel_down(ch, true);
  VirtualBus late;
  EXPECT_THROW(late.open(ch, 1000000, [](const Frame&) {}), BusError);
  EXPECT_FALSE(late.is_open());
  EXPECT_TRUE(open_before.is_open());
  EXPECT_THROW(open_before.send(Frame(0x80, {})), BusError);

  VirtualBus::set_channel_down(ch, false);
  peer.open(ch, 1000000, log.receiver());
  open_before.send(Frame(0x80, {}));
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(log.frames(), std::vector<Frame>{Frame(0x80, {})});
}

TEST(VirtualBus, CloseIsIdempotentAndEndsSending) {
  const auto ch = fresh_channel();
  VirtualBus bus;
  bus.close();  // never opened
  bus.open(ch, 1000000, [](const Frame&) {});
  EXPECT_THROW(bus.open(ch, 1000000, [](const Frame&) {}), BusError);
  bus.close();
  bus.close();
  EXPECT_FALSE(bus.is_open());
  EXPECT_THROW(bus.send(Frame(0x80, {})), BusError);
  // The channel can be joined again.
  bus.open(ch, 1000000, [](const Frame&) {});
  EXPECT_TRUE(bus.is_open());
}

}  // namespace
}  // namespace vantle::can
