// PDO set-up as the live monitor does it, the node's answer to bad set-ups,
// and TPDO reception on SYNC.
#include <gtest/gtest.h>

#include <atomic>

#include "canopen/errors.hpp"
#include "support/sdo_abort.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen {
namespace {

using test::FrameTap;
using test::VirtualBusTest;
using Write = sim::SimNode::Write;
using Bytes = std::vector<std::uint8_t>;

// CANopen sends integers with the low byte first, so 0x385 becomes 85 03 00 00.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Packs a mapping entry: index in the upper 16 bits, then 8 bits of subindex and 8 bits of length
// in bits. A 16-bit entry at 0x2000, subindex 1, would give 0x20000110.
std::uint32_t mapping(const ObjectDictionary& od, const char* name) {
  const auto& v = od.at(name);
  return std::uint32_t(v.index) << 16 | std::uint32_t(v.subindex) << 8 | size_bits(v.type);
}

class PdoTest : public VirtualBusTest {
 protected:
  // The monitor's layout: TPDO 3 with the amplifier readings on every 10th
  // SYNC, TPDO 4 with position and speed on change; everything else cleared.
  void configure_monitor(RemoteNode& node) {
    node.tpdo().read();
    node.rpdo().read();
    // PDOs are numbered from 1, whereas their objects count from 0: TPDO 3 is set up through
    // 0x1802 and 0x1A02.
    for (int n = 1; n <= 4; ++n) {
      node.tpdo()[n].clear();
      node.rpdo()[n].clear();
    }
    // No identifier is set here, so the 0x385 that the sequence test expects has to survive
    // clear().
    auto& t3 = node.tpdo()[3];
    t3.add_variable("Amplifier.BusVoltage");
    t3.add_variable("Amplifier.Temperature");
    t3.add_variable("Motor.Therm");
    t3.trans_type = 10;
    t3.enabled = true;
    auto& t4 = node.tpdo()[4];
    t4.add_variable("PositionFeedback");
    t4.add_variable("VelocityFeedback");
    t4.trans_type = 0;
    t4.enabled = true;
    // Nothing above is checked against the node's writes until this point. TPDOs go first, and the
    // sequence test relies on that order.
    node.tpdo().save();
    node.rpdo().save();
  }
};

TEST_F(PdoTest, SaveWritesTheCia301SequenceForEachPdo) {
  auto& sim = add_sim_node(5);
  auto node = connect().add_node(5, vantle_dictionary());
  configure_monitor(*node);
  const auto& od = *vantle_dictionary();
  const auto w = sim.writes();
  // TPDO 3: invalidate, type, count 0, entries, count, validate.
  const std::vector<Write> tpdo3{
      {0x1802, 1, le32(0x80000000u | 0x385)},
      {0x1802, 2, {10}},
      {0x1A02, 0, {0}},
      {0x1A02, 1, le32(mapping(od, "Amplifier.BusVoltage"))},
      {0x1A02, 2, le32(mapping(od, "Amplifier.Temperature"))},
      {0x1A02, 3, le32(mapping(od, "Motor.Therm"))},
      {0x1A02, 0, {3}},
      {0x1802, 1, le32(0x385)},
  };
  // std::search wants an unbroken run, so a stray write between two of these steps fails the test
  // as well.
  auto at = std::search(w.begin(), w.end(), tpdo3.begin(), tpdo3.end());
  EXPECT_NE(at, w.end()) << "TPDO 3 sequence not written in order";
  // All TPDOs come before the first RPDO write.
  auto first_rpdo =
      std::find_if(w.begin(), w.end(), [](const Write& x) { return x.index < 0x1800; });
  // Searching backwards finds the last TPDO write, and base() of that iterator points one past it.
  // The + 1 below evens this out: with the last TPDO write at 20 and the first RPDO write at 21,
  // the check is 21 < 22.
  auto last_tpdo =
      std::find_if(w.rbegin(), w.rend(), [](const Write& x) { return x.index >= 0x1800; });
  ASSERT_NE(first_rpdo, w.end());
  EXPECT_LT(last_tpdo.base() - w.begin(), first_rpdo - w.begin() + 1);
  // Cleared PDOs stay invalid with an empty mapping.
  EXPECT_EQ(sim.raw(0x1A00, 0), Bytes{0});
  EXPECT_EQ(sim.raw(0x1600, 0), Bytes{0});
  // The identifier is stored low byte first, so byte 3 holds bit 31, the mark of an invalid PDO.
  EXPECT_TRUE(sim.raw(0x1800, 1)[3] & 0x80);
}

TEST_F(PdoTest, TpdosArriveOnSyncWithCallbacksAndLatestValues) {
  auto& sim = add_sim_node(5);
  auto& net = connect();
  auto node = net.add_node(5, vantle_dictionary());
  configure_monitor(*node);
  // Atomic, so the counts hold even if the callbacks run on another thread than the test.
  std::atomic<int> t3_calls{0}, t4_calls{0};
  node->tpdo()[3].add_callback([&](const PdoMap&) { ++t3_calls; });
  node->tpdo()[4].add_callback([&](const PdoMap&) { ++t4_calls; });
  sim.set_value("Amplifier.Temperature", std::int64_t{47});
  sim.set_value("Amplifier.BusVoltage", std::uint64_t{243});
  sim.set_value("PositionFeedback", std::int64_t{-4096});

  net.sync().start(0.01);
  clock_->advance(seconds(0.1));  // ten SYNCs
  settle();                       // the tenth and its TPDOs are still on the wire
  EXPECT_EQ(t3_calls, 1);
  EXPECT_EQ(t4_calls, 1);  // once after enabling; then only on change
  EXPECT_EQ(to_int64(node->tpdo().value("Amplifier.Temperature")), 47);
  EXPECT_EQ(to_int64(node->tpdo().value("Amplifier.BusVoltage")), 243);
  EXPECT_EQ(to_int64(node->tpdo()[4].value("PositionFeedback")), -4096);

  // A change to one mapped value is enough to make TPDO 4 go out again, while TPDO 3 is due anyway
  // after ten more SYNCs.
  sim.set_value("VelocityFeedback", std::int64_t{1234});
  clock_->advance(seconds(0.1));
  settle();
  EXPECT_EQ(t3_calls, 2);
  EXPECT_EQ(t4_calls, 2);
  EXPECT_EQ(to_int64(node->tpdo().value("VelocityFeedback")), 1234);
  net.sync().stop();
  // With SYNC stopped, a whole second must pass without another TPDO 3.
  clock_->advance(seconds(1));
  EXPECT_EQ(t3_calls, 2);
}

TEST_F(PdoTest, ValueBeforeAnyFrameFails) {
  add_sim_node(5);
  auto node = connect().add_node(5, vantle_dictionary());
  configure_monitor(*node);
  // Two different failures: this entry is mapped but has not been received yet, while StatusWord
  // is in none of the mapped PDOs.
  EXPECT_THROW(node->tpdo().value("Amplifier.Temperature"), Error);
  EXPECT_THROW(node->tpdo().value("StatusWord"), ObjectNotFoundError);
}

TEST_F(PdoTest, NewSetUpKeepsTheLastValuesUntilTheNextFrame) {
  auto& sim = add_sim_node(5);
  auto& net = connect();
  auto node = net.add_node(5, vantle_dictionary());
  configure_monitor(*node);
  sim.set_value("PositionFeedback", std::int64_t{-4096});
  net.sync().start(0.01);
  // One period gives one SYNC. That is enough for TPDO 4, which sends once after enabling, but not
  // for TPDO 3, which waits for ten.
  clock_->advance(seconds(0.01));
  net.sync().stop();
  settle();  // the SYNC and the TPDO it starts are still on the wire
  ASSERT_TRUE(node->tpdo()[4].has_data());
  configure_monitor(*node);
  // The new set-up has received nothing yet, but reading by name through tpdo() still falls back
  // on the value from before.
  EXPECT_FALSE(node->tpdo()[4].has_data());
  EXPECT_EQ(to_int64(node->tpdo().value("PositionFeedback")), -4096);
  // No frame has ever carried TPDO 3.
  EXPECT_THROW(node->tpdo().value("Amplifier.Temperature"), Error);
}

TEST_F(PdoTest, NodeRefusesWhatACompliantDriveRefuses) {
  add_sim_node(5);
  auto node = connect().add_node(5, vantle_dictionary());
  const auto& od = *vantle_dictionary();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::uint32_t code;
  } cases[] = {
      {"mapping written while the PDO is valid",
       [&] {
         node->download(0x1802, 1, le32(0x385));  // valid, but nothing mapped
       },
       0x08000022},
      {"entry written while the count is not 0",
       [&] {
         // The PDO is made invalid first, so that the refusal of the last write can only be due to
         // the count, which is 1 by then.
         node->download(0x1802, 1, le32(0x80000385));
         node->download(0x1A02, 1, le32(mapping(od, "Amplifier.BusVoltage")));
         node->download(0x1A02, 0, Bytes{1});
         node->download(0x1A02, 1, le32(mapping(od, "Amplifier.Temperature")));
       },
       0x08000022},
      {"count written while the PDO is valid",
       [&] {
         // Accepted because the case before left one entry mapped. Run on its own, this write
         // would already be refused with the same code, as in the first case, and the count write
         // would go untested. Keep the order of these cases.
         node->download(0x1802, 1, le32(0x385));
         node->download(0x1A02, 0, Bytes{0});
       },
       0x08000022},
      {"transmission type 241", [&] { node->download(0x1803, 2, Bytes{241}); }, 0x06090030},
      {"transmission type 253", [&] { node->download(0x1803, 2, Bytes{253}); }, 0x06090030},
      {"unmappable object",
       [&] {
         // Invalid first, so that the object is refused for itself and not for the PDO's state.
         node->download(0x1803, 1, le32(0x80000485));
         node->download(0x1A03, 1, le32(0x10000020));  // device type
       },
       0x06040041},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.call, vantle::test::aborts_with(c.code)) << c.what;
  }
}

TEST_F(PdoTest, SyncRunsAtItsPeriodOnTheVirtualClock) {
  add_sim_node(5);
  auto& net = connect();
  FrameTap tap(channel_);
  const auto start = clock_->now();
  net.sync().start(0.01);
  clock_->advance(seconds(1.0));
  net.sync().stop();
  // The hundredth SYNC is sent at the very end of the first second and needs this time to arrive.
  // It also shows that none follow after stop().
  clock_->advance(seconds(1.0));
  const auto syncs = tap.with_id(0x80);
  ASSERT_EQ(syncs.size(), 100u);
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    // The first SYNC comes one period after start(), not at once, and is stamped when its frame
    // has crossed the wire: frame 0 at 10 ms and frame 99 at 1 s, each plus the wire time.
    EXPECT_EQ(syncs[i].at - start,
              seconds(0.01) * static_cast<long>(i + 1) + test::on_wire(can::Frame(0x80, {})))
        << i;
    EXPECT_EQ(syncs[i].frame.dlc, 0);
  }
}

TEST_F(PdoTest, SyncNeedsAConnectedNetwork) {
  // A network that was never connected. The failed start() must also leave the producer marked as
  // not running.
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  EXPECT_THROW(net.sync().start(0.01), DeviceUnavailableError);
  EXPECT_FALSE(net.sync().running());
}

}  // namespace
}  // namespace vantle::canopen
