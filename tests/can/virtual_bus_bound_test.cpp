// The in-process bus's queue bounds: a sender that outruns its receivers
// waits and then fails, others keep their share, a receiver answering from
// the delivery thread never waits, and channels go with their endpoints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "can/frame_log.hpp"
#include "can/virtual_bus.hpp"

namespace vantle::can {
namespace {

using testing::eventually;
using testing::FrameLog;
using testing::Gate;
using ::testing::HasSubstr;

// Channels are shared by name throughout the process, so each test takes a new name to keep clear
// of the others' endpoints.
std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "vbus-bound" + std::to_string(++n);
}

TEST(VirtualBusBound, SenderBeyondItsShareWaitsThenFailsWhileOthersStillSend) {
  const auto ch = fresh_channel();
  Gate gate;
  // Declared, like the gate, before the buses, so that both outlive the receiver that refers to
  // them.
  std::atomic<std::size_t> received{0};
  VirtualBus stuck_receiver, flooder, other;
  stuck_receiver.open(ch, 1000000, [&](const Frame&) {
    // Only the first frame blocks; once the gate opens, the rest are just counted.
    if (received++ == 0)
      gate.pass();
  });
  flooder.open(ch, 1000000, [](const Frame&) {});
  other.open(ch, 1000000, [](const Frame&) {});

  flooder.send(Frame(0x100, {}));
  // Without this wait the first frame might still be queued and take up a place, and the last send
  // of the loop below would be refused.
  ASSERT_TRUE(gate.wait_entered());
  // The first frame is being handled; its share of the queue is free again.
  for (std::size_t i = 0; i < kEndpointQueueFrames; ++i)
    ASSERT_NO_THROW(flooder.send(Frame(0x101, {}))) << i;
  EXPECT_THAT([&] { flooder.send(Frame(0x102, {})); },
              ::testing::ThrowsMessage<BusError>(HasSubstr("congested")))
      << "a sender beyond its share was not refused";
  EXPECT_NO_THROW(other.send(Frame(0x103, {})));
  gate.open();
  // The first frame, the full share and the other sender's frame make kEndpointQueueFrames + 2;
  // the refused one never arrives.
  EXPECT_TRUE(eventually([&] { return received == kEndpointQueueFrames + 2; }));
  EXPECT_TRUE(eventually([] { return VirtualBus::drained(); }));
}

TEST(VirtualBusBound, AnswersFromTheDeliveryThreadNeverWaitAndOverflowIsDropped) {
  const auto ch = fresh_channel();
  constexpr std::size_t kRoom = kChannelQueueFrames + kDeliveryReserveFrames;
  std::atomic<bool> answered{false};
  std::atomic<std::size_t> counted{0};
  VirtualBus responder, trigger, counter;
  responder.open(ch, 1000000, [&](const Frame&) {
    // These sends run on the thread that empties the queue, so waiting for room here would never
    // end. The 500 frames beyond the room are dropped without an exception, as one would leave
    // answered false.
    for (std::size_t i = 0; i < kRoom + 500; ++i)
      responder.send(Frame(0x200, {}));
    answered = true;
  });
  counter.open(ch, 1000000, [&](const Frame& f) {
    // The counter also receives the trigger's own frame, which must not count.
    if (f.id == 0x200)
      ++counted;
  });
  trigger.open(ch, 1000000, [](const Frame&) {});
  trigger.send(Frame(0x100, {}));
  ASSERT_TRUE(eventually([&] { return answered.load(); }));
  // The count is final only when nothing is left to deliver.
  ASSERT_TRUE(eventually([] { return VirtualBus::drained(); }));
  EXPECT_EQ(counted, kRoom);
}

TEST(VirtualBusBound, ChannelsGoWithTheirLastEndpoint) {
  // The count covers the whole process, so the test compares it with its starting value and not
  // with zero.
  const std::size_t before = VirtualBus::channel_count();
  {
    std::vector<std::unique_ptr<VirtualBus>> buses;
    for (int i = 0; i < 50; ++i) {
      const auto ch = fresh_channel();
      // Two endpoints share each channel, so 100 buses add only 50 channels.
      for (int j = 0; j < 2; ++j) {
        buses.push_back(std::make_unique<VirtualBus>());
        buses.back()->open(ch, 1000000, [](const Frame&) {});
      }
    }
    EXPECT_EQ(VirtualBus::channel_count(), before + 50);
  }
  // No bus was closed by hand, so destroying the endpoints must be enough to release their
  // channels.
  EXPECT_EQ(VirtualBus::channel_count(), before);
}

TEST(VirtualBusBound, ChannelDownWithoutEndpointsStaysDown) {
  const auto ch = fresh_channel();
  // Nobody has opened this channel yet, so its state must be kept without an endpoint to hold it.
  VirtualBus::set_channel_down(ch, true);
  VirtualBus bus;
  EXPECT_THROW(bus.open(ch, 1000000, [](const Frame&) {}), BusError);
  VirtualBus::set_channel_down(ch, false);
  FrameLog log;
  VirtualBus peer;
  // The same object opens now, so the failed attempt has not used it up.
  EXPECT_NO_THROW(bus.open(ch, 1000000, [](const Frame&) {}));
  // Opened before the send, so that the frame has a receiver to reach.
  peer.open(ch, 1000000, log.receiver());
  bus.send(Frame(0x80, {}));
  EXPECT_TRUE(log.wait_for(1));
}

}  // namespace
}  // namespace vantle::can
