// The in-process bus takes wire time: frames hold the wire one after another
// at the channel's bit rate, on the virtual clock, so that a test sees as many
// frames per virtual second as a real bus carries.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "can/virtual_bus.hpp"
#include "can/wire_time.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::can {
namespace {

using test::FrameTap;
using test::on_wire;

class WireTimeTest : public test::VirtualBusTest {
 protected:
  void TearDown() override {
    VirtualBus::set_wire_time(true);
    VirtualBus::set_wake_lateness(Duration::zero());
    VirtualBusTest::TearDown();
  }
  Duration since_start(TimePoint t) const { return t - TimePoint{}; }
};

TEST_F(WireTimeTest, FramesHoldTheWireOneAfterAnother) {
  VirtualBus sender, other;
  sender.open(channel_, test::kTestBitrate, [](const Frame&) {});
  other.open(channel_, test::kTestBitrate, [](const Frame&) {});
  FrameTap tap(channel_);
  const Frame first(0x181, {1, 2, 3, 4});
  const Frame second(0x000, {0, 0, 0, 0, 0, 0, 0, 0});
  const Frame third(0x701, {0x05});
  // Back to back, and one from another endpoint while the wire is busy.
  sender.send(first);
  sender.send(second);
  other.send(third);
  clock_->advance(Duration::zero());
  EXPECT_TRUE(tap.seen().empty()) << "a frame arrived before its bits had passed";
  clock_->advance(std::chrono::milliseconds(1));
  // Sent with the wire idle: its own time only.
  const Frame late(0x080, {});
  sender.send(late);
  clock_->advance(std::chrono::milliseconds(1));

  const auto seen = tap.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].frame, first);
  EXPECT_EQ(seen[1].frame, second);
  EXPECT_EQ(seen[2].frame, third);
  EXPECT_EQ(seen[3].frame, late);
  EXPECT_EQ(since_start(seen[0].at), on_wire(first));
  EXPECT_EQ(seen[1].at - seen[0].at, on_wire(second));
  EXPECT_EQ(seen[2].at - seen[1].at, on_wire(third));
  EXPECT_EQ(since_start(seen[3].at), std::chrono::milliseconds(1) + on_wire(late));
}

TEST_F(WireTimeTest, TheFirstEndpointToGiveABitRateSetsTheChannelsRate) {
  const Frame f(0x000, {});  // 53 bits
  const struct {
    const char* name;
    std::vector<unsigned> opened_with;  // the receiver opens last, with 0
    Duration time;
  } cases[] = {
      {"first rate holds", {0, 125'000, 1'000'000}, wire_time(f, 125'000)},
      {"one rate", {500'000}, wire_time(f, 500'000)},
      {"nobody gives one", {0}, wire_time(f, kVirtualBusBitrate)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto channel = test::fresh_channel();
    std::vector<std::unique_ptr<VirtualBus>> buses;
    for (const unsigned rate : c.opened_with) {
      buses.push_back(std::make_unique<VirtualBus>());
      buses.back()->open(channel, rate, [](const Frame&) {});
    }
    std::mutex m;
    std::vector<TimePoint> arrivals;
    VirtualBus receiver;
    receiver.open(channel, 0, [&](const Frame&) {
      std::lock_guard lock(m);
      arrivals.push_back(clock().now());
    });
    const auto sent = clock_->now();
    buses.front()->send(f);
    clock_->advance(std::chrono::milliseconds(10));
    std::lock_guard lock(m);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0] - sent, c.time);
  }
}

TEST_F(WireTimeTest, SwitchedOffFramesArriveAtOnce) {
  VirtualBus::set_wire_time(false);
  EXPECT_FALSE(VirtualBus::wire_time_on());
  VirtualBus sender;
  sender.open(channel_, test::kTestBitrate, [](const Frame&) {});
  FrameTap tap(channel_);
  for (int i = 0; i < 3; ++i)
    sender.send(Frame(0x200, {static_cast<std::uint8_t>(i)}));
  clock_->advance(Duration::zero());
  const auto seen = tap.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen)
    EXPECT_EQ(since_start(s.at), Duration::zero()) << to_string(s.frame);
  EXPECT_TRUE(VirtualBus::drained());
}

// A master reading one object over and over for one virtual second gets as
// many answers as a 1 Mbit/s bus has room for: one request and one answer on
// the wire per read, nothing else, and the wire never rests.
TEST_F(WireTimeTest, OneSecondOfSdoReadsFillsTheWire) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  FrameTap tap(channel_);
  const auto start = clock_->now();
  long reads = 0;
  while (clock_->now() - start < seconds(1)) {
    node->read("StatusWord");
    ++reads;
  }
  const auto elapsed = clock_->now() - start;
  const auto seen = tap.seen();
  ASSERT_EQ(seen.size(), 2 * static_cast<std::size_t>(reads));
  const Frame request(0x603, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});  // 124 bits
  EXPECT_EQ(seen[0].frame, request);
  EXPECT_EQ(seen[1].frame.id, 0x583);
  const Duration round_trip = on_wire(request) + on_wire(seen[1].frame);
  const long expected = (seconds(1) + round_trip - Duration(1)) / round_trip;
  EXPECT_NEAR(reads, expected, expected / 100) << "round trip " << round_trip.count() << " ns";
  Duration busy{};
  for (const auto& s : seen)
    busy += on_wire(s.frame);
  EXPECT_EQ(elapsed, busy);
  EXPECT_GE(elapsed, seconds(1));
}

// A delivery thread that wakes late (a busy processor, injected here) hands
// out every frame whose time has come, and the answers those frames bring
// leave the wire when they would have without the delay: a chain of request
// and answer, each sent from the delivery thread, stays within one lateness
// of its undelayed times however long it runs.
TEST_F(WireTimeTest, ALateWakeUpIsNotAddedToTheFramesAfterIt) {
  constexpr Duration kLate = std::chrono::milliseconds(1);
  constexpr int kExchanges = 40;
  VirtualBus::set_wake_lateness(kLate);
  const Frame request(0x603, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
  const Frame answer(0x583, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0, 0});
  VirtualBus master, node;
  std::atomic<int> requests{1};
  master.open(channel_, test::kTestBitrate, [&](const Frame&) {
    if (requests < kExchanges) {
      ++requests;
      master.send(request);
    }
  });
  node.open(channel_, test::kTestBitrate, [&](const Frame&) { node.send(answer); });
  FrameTap tap(channel_);
  master.send(request);
  for (int step = 0; step < 1000 && tap.seen().size() < 2 * kExchanges; ++step)
    clock_->advance(std::chrono::microseconds(100));

  const auto seen = tap.seen();
  ASSERT_EQ(seen.size(), 2u * kExchanges);
  Duration undelayed{};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].frame, i % 2 == 0 ? request : answer) << i;
    undelayed += on_wire(seen[i].frame);
    EXPECT_GE(since_start(seen[i].at), undelayed) << "frame " << i << " came early";
    EXPECT_LE(since_start(seen[i].at), undelayed + kLate) << "frame " << i << " lags";
  }
  // The first answer was due while the thread slept past its request: the
  // same wake-up handed out both.
  EXPECT_EQ(seen[1].at, seen[0].at);
  EXPECT_EQ(since_start(seen[0].at), on_wire(request) + kLate);
}

}  // namespace
}  // namespace vantle::can
