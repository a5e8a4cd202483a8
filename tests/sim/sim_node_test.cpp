// The simulated controller's NMT slave, heartbeat, stored values and PDO
// producer, seen from the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>

#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/vantle/bootloader_code.hpp"
#include "support/sdo_abort.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::sim {
namespace {

using test::FrameTap;
using test::VirtualBusTest;

class SimNodeTest : public VirtualBusTest {
 protected:
  void nmt(std::uint8_t command, std::uint8_t node) {
    const std::array<std::uint8_t, 2> f{command, node};
    network_->send_message(0, f);
    settle();
  }
  void sync() {
    network_->send_message(0x80, std::span<const std::uint8_t>());
    settle();
  }

  // TPDO1 sent at every SYNC, mapping StatusWord with `count` as its mapping
  // count: a dictionary built in code, past the import's checks.
  static std::shared_ptr<const canopen::ObjectDictionary> tpdo1_with_count(
      const std::string& count) {
    canopen::ObjectDictionary od = *vantle_dictionary();
    canopen::Object map = *od.object(0x1A00);
    map.entries.at(0).default_value = count;
    map.entries.at(1).default_value = "0x60410010";
    od.add(map);
    canopen::Object comm = *od.object(0x1800);
    comm.entries.at(2).default_value = "1";
    od.add(comm);
    return std::make_shared<const canopen::ObjectDictionary>(std::move(od));
  }
};

TEST_F(SimNodeTest, HeartbeatFollowsItsPeriodAndStopsAtZero) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  FrameTap tap(channel_);
  node->write("HeartbeatPeriod", std::uint64_t{100});
  clock_->advance(seconds(1.0));
  const auto beats = tap.with_id(0x703);
  ASSERT_EQ(beats.size(), 10u);
  EXPECT_EQ(beats[0].frame.data[0], 0x05);  // operational
  EXPECT_EQ(beats[1].at - beats[0].at, seconds(0.1));
  node->write("HeartbeatPeriod", std::uint64_t{0});
  tap.clear();
  clock_->advance(seconds(1.0));
  EXPECT_TRUE(tap.with_id(0x703).empty());
}

TEST_F(SimNodeTest, NmtStatesAndResets) {
  auto& sim = add_sim_node(3);
  add_sim_node(4);
  auto& net = connect();
  auto node = net.add_node(3, vantle_dictionary());
  FrameTap tap(channel_);

  nmt(0x02, 3);  // stop: no SDO, no PDO
  EXPECT_EQ(sim.state(), NmtState::Stopped);
  EXPECT_THROW(node->read("StatusWord"), canopen::SdoNoResponseError);
  nmt(0x80, 0);  // pre-operational, all nodes
  EXPECT_EQ(sim.state(), NmtState::PreOperational);
  EXPECT_NO_THROW(node->read("StatusWord"));

  // Reset communication restores only the communication objects.
  node->write("ControlWord", std::uint64_t{15});
  node->write("HeartbeatPeriod", std::uint64_t{250});
  tap.clear();
  nmt(0x82, 3);
  EXPECT_EQ(tap.with_id(0x703).size(), 1u);
  EXPECT_TRUE(tap.with_id(0x704).empty());  // addressed to 3 only
  EXPECT_EQ(canopen::to_int64(sim.value("HeartbeatPeriod")), 0);
  EXPECT_EQ(canopen::to_int64(sim.value("ControlWord")), 15);
  // Reset node restores everything to what was stored.
  nmt(0x81, 3);
  EXPECT_EQ(canopen::to_int64(sim.value("ControlWord")), 0);
}

TEST_F(SimNodeTest, StoredValuesSurviveAReset) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("Alpha.Bias", std::uint64_t{2040});
  node->write("Beta.Bias", std::uint64_t{2050});
  const auto& alpha = vantle_dictionary()->at("Alpha.Bias");
  node->write("Save.Single", std::uint64_t{alpha.index * 256u + alpha.subindex});
  nmt(0x81, 3);
  EXPECT_EQ(canopen::to_int64(sim.value("Alpha.Bias")), 2040);
  EXPECT_NE(canopen::to_int64(sim.value("Beta.Bias")), 2050);

  // Store-all needs the "save" signature.
  EXPECT_THAT([&] { node->write("Save.All", std::uint64_t{1}); },
              vantle::test::aborts_with(0x08000020u))
      << "stored without the signature";
  node->write("Beta.Bias", std::uint64_t{2050});
  node->write("Save.All", std::uint64_t{0x65766173});
  nmt(0x81, 3);
  EXPECT_EQ(canopen::to_int64(sim.value("Beta.Bias")), 2050);
}

TEST_F(SimNodeTest, NewIdFromNetCfgAnswersTheWriteAtTheOldId) {
  auto& sim = add_sim_node(5);
  auto& net = connect();
  auto node = net.add_node(5, vantle_dictionary());
  node->write("NetCfg", std::uint64_t{9});  // answered at 5, or this would time out
  EXPECT_EQ(sim.node_id(), 9);
  EXPECT_THROW(node->read("StatusWord"), canopen::SdoNoResponseError);
  EXPECT_NO_THROW(net.add_node(9, vantle_dictionary())->read("StatusWord"));
  EXPECT_THAT([&] { net.node(9)->write("NetCfg", std::uint64_t{0}); },
              vantle::test::aborts_with(0x06090030u))
      << "took node ID 0";
}

// The device's own services come only with its firmware: without it the
// Vantle's entries are plain values and its entry frame means nothing.
TEST_F(SimNodeTest, WithoutFirmwareTheNodeHasNoneOfTheVantlesServices) {
  nodes_.push_back(std::make_unique<SimNode>(vantle_dictionary(), 5, channel_));
  settle();
  auto& sim = *nodes_.back();
  auto& net = connect();
  auto node = net.add_node(5, vantle_dictionary());

  node->write("NetCfg", std::uint64_t{9});
  EXPECT_EQ(sim.node_id(), 5);
  EXPECT_NO_THROW(node->read("StatusWord")) << "moved to another ID";
  EXPECT_NO_THROW(node->write("Save.All", std::uint64_t{1})) << "checked the save signature";

  const std::vector<std::uint8_t> entry{kBootloaderEntryCode & 0xFF, kBootloaderEntryCode >> 8};
  network_->send_message(5, entry);
  settle();
  EXPECT_FALSE(sim.in_bootloader());
}

TEST_F(SimNodeTest, EventDrivenTpdoGoesOutOnChangeWithoutSync) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  auto& t1 = node->tpdo()[1];
  t1.clear();
  t1.add_variable("StatusWord");
  t1.trans_type = 255;
  t1.enabled = true;
  t1.save();
  FrameTap tap(channel_);
  sim.set_value("StatusWord", std::uint64_t{0x1237});
  sim.set_value("StatusWord", std::uint64_t{0x1237});  // no change, no frame
  settle();
  const auto frames = tap.with_id(0x183);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, can::Frame(0x183, {0x37, 0x12}));
  EXPECT_EQ(canopen::to_int64(node->tpdo().value("StatusWord")), 0x1237);
}

// A count of 255 walks every subindex once; it must neither hang the node nor
// wrap its loop counter.
TEST_F(SimNodeTest, MappingCountOf255IsWalkedOnce) {
  for (const std::string count : {"1", "255"}) {
    SCOPED_TRACE("count " + count);
    auto& sim = add_sim_node(3, tpdo1_with_count(count));
    connect();
    FrameTap tap(channel_);
    sim.set_value("StatusWord", std::uint64_t{0x1237});  // looks up the TPDOs mapping it
    sync();
    sync();
    const auto frames = tap.with_id(0x183);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frame, can::Frame(0x183, {0x37, 0x12}));
    network_.reset();
    nodes_.clear();
  }
}

TEST_F(SimNodeTest, MappingCountWritesBeyondWhatAPdoHoldsAreRefused) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  const std::array<std::uint8_t, 4> invalid{0x83, 0x01, 0x00, 0x80};
  struct Row {
    std::uint8_t count;
    std::uint32_t abort;  // 0: accepted
  };
  for (const std::uint16_t map : {0x1600, 0x1A00}) {
    node->download(static_cast<std::uint16_t>(map == 0x1600 ? 0x1400 : 0x1800), 1, invalid);
    for (const Row& r : {Row{0, 0}, Row{9, 0x06040042}, Row{64, 0x06040042}, Row{65, 0x06090030},
                         Row{255, 0x06090030}}) {
      SCOPED_TRACE(std::to_string(map) + " count " + std::to_string(r.count));
      const std::array<std::uint8_t, 1> data{r.count};
      try {
        node->download(map, 0, data);
        EXPECT_EQ(r.abort, 0u) << "accepted";
      } catch (const canopen::SdoAbortError& e) {
        EXPECT_EQ(e.code(), r.abort);
      }
    }
  }
}

// A device model's ways in: hooks per entry, run outside the node's lock.

TEST_F(SimNodeTest, AWriteHookThatSetsValuesStillAnswersTheMaster) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  std::atomic<int> calls{0};
  sim.set_write_hook(0x6040, 0, [&](const SimNode::Write& w) {
    ++calls;
    // Accepted before the hook runs; the status follows, as firmware does.
    EXPECT_EQ(canopen::to_int64(sim.value("ControlWord")), w.data[0]);
    sim.set_value("StatusWord", std::uint64_t{0x200u + w.data[0]});
  });
  node->write("ControlWord", std::uint64_t{6});  // no answer, and a hang at exit, on a deadlock
  EXPECT_EQ(calls, 1);
  // The reaction is in place by the time the write returns.
  EXPECT_EQ(canopen::to_int64(node->read("StatusWord")), 0x206);
  // The write observer runs the same way.
  sim.set_write_observer(
      [&](const SimNode::Write&) { sim.set_value("StatusWord", std::uint64_t{0x237}); });
  node->write("TargetVelocity", std::int64_t{5});
  EXPECT_EQ(canopen::to_int64(node->read("StatusWord")), 0x237);
  EXPECT_EQ(calls, 1) << "hooks are per entry";
}

TEST_F(SimNodeTest, ReadHooksRefreshAnEntryBeforeEveryRead) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  std::atomic<int> refreshes{0};
  sim.set_read_hook(0x6064, 0, [&] {
    const int n = ++refreshes;
    sim.set_value("PositionFeedback", std::int64_t{100 * n});
    // Reading its own entry from inside does not run the hook again.
    EXPECT_EQ(canopen::to_int64(sim.value("PositionFeedback")), 100 * n);
  });
  EXPECT_EQ(canopen::to_int64(node->read("PositionFeedback")), 100);  // an upload
  EXPECT_EQ(canopen::to_int64(sim.value("PositionFeedback")), 200);
  EXPECT_EQ(sim.raw(0x6064, 0), (std::vector<std::uint8_t>{0x2C, 0x01, 0, 0}));
  EXPECT_EQ(refreshes, 3);
  node->read("StatusWord");
  EXPECT_EQ(refreshes, 3) << "another entry's read";

  // A TPDO built at SYNC: refreshed when the PDO maps the entry.
  auto& t1 = node->tpdo()[1];
  t1.clear();
  t1.add_variable("PositionFeedback");
  t1.trans_type = 1;
  t1.enabled = true;
  t1.save();
  FrameTap tap(channel_);
  refreshes = 10;
  sync();
  const auto frames = tap.with_id(0x183);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, can::Frame(0x183, {0x4C, 0x04, 0, 0}));  // 1100
  t1.enabled = false;
  t1.save();
  sync();
  EXPECT_EQ(refreshes, 11) << "no PDO maps it now";
}

TEST_F(SimNodeTest, AWriteCheckRefusesAfterTheSizeCheckAndBeforeAnythingIsKept) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  std::atomic<int> checks{0}, hooked{0};
  sim.set_write_check(0x6060, 0, [&](const SimNode::Write& w) -> std::optional<std::uint32_t> {
    ++checks;
    if (w.data.at(0) == 9)
      return 0x06090030;
    return std::nullopt;
  });
  sim.set_write_hook(0x6060, 0, [&](const SimNode::Write&) { ++hooked; });
  struct Row {
    std::vector<std::uint8_t> data;
    std::uint32_t abort;  // 0: taken
    int checks;           // checks run so far
  } rows[] = {
      {{9}, 0x06090030, 1},
      {{3}, 0, 2},
      {{4, 0}, 0x06070012, 2},  // too long: refused before the check
  };
  for (const auto& r : rows) {
    sim.clear_writes();
    const int hooks_before = hooked;
    try {
      node->download(0x6060, 0, r.data);
      EXPECT_EQ(r.abort, 0u) << "taken";
      EXPECT_EQ(sim.writes().size(), 1u);
      EXPECT_EQ(hooked, hooks_before + 1);
      EXPECT_EQ(sim.raw(0x6060, 0), r.data);
    } catch (const canopen::SdoAbortError& e) {
      EXPECT_EQ(e.code(), r.abort);
      EXPECT_TRUE(sim.writes().empty());
      EXPECT_EQ(hooked, hooks_before);
      EXPECT_NE(sim.raw(0x6060, 0), r.data);
    }
    EXPECT_EQ(checks, r.checks);
  }
}

TEST_F(SimNodeTest, TheLifecycleHookFollowsResetsAndPower) {
  using L = SimNode::Lifecycle;
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  std::mutex m;
  std::vector<std::pair<L, std::int64_t>> seen;  // with ControlWord as the hook sees it
  sim.set_lifecycle_hook([&](L event) {
    const auto cw = canopen::to_int64(sim.value("ControlWord"));
    std::lock_guard lock(m);
    seen.emplace_back(event, cw);
  });
  node->write("ControlWord", std::uint64_t{15});
  nmt(0x82, 3);
  nmt(0x81, 0);
  node->write("ControlWord", std::uint64_t{6});
  sim.set_powered(false);
  sim.set_powered(true);
  const std::vector<std::pair<L, std::int64_t>> want{
      {L::ResetCommunication, 15}, {L::ResetNode, 0}, {L::PowerOff, 6}, {L::ResetNode, 0}};
  std::lock_guard lock(m);
  EXPECT_EQ(seen, want);
}

TEST_F(SimNodeTest, TheFrameHookSeesFramesOnTheNodesOwnIdentifierInEveryState) {
  auto& sim = add_sim_node(3);
  add_sim_node(4);
  connect();
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> seen;
  // Replacing the hook also removes the firmware's bootloader entry: the
  // node itself does nothing with these frames.
  sim.set_frame_hook([&](const can::Frame& f) {
    std::lock_guard lock(m);
    seen.emplace_back(f.data.begin(), f.data.begin() + f.dlc);
  });
  const std::vector<std::uint8_t> entry{kBootloaderEntryCode & 0xFF, kBootloaderEntryCode >> 8};
  network_->send_message(3, entry);
  network_->send_message(4, std::vector<std::uint8_t>{4});
  network_->send_message(0x603, std::vector<std::uint8_t>{0x40, 0x00, 0x10, 0, 0, 0, 0, 0});
  nmt(0x02, 3);  // stopped
  network_->send_message(3, std::vector<std::uint8_t>{1, 2, 3});
  settle();
  EXPECT_FALSE(sim.in_bootloader());
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::vector<std::uint8_t>>{entry, {1, 2, 3}}));
}

// Frames go at once, for as long as it lives.
class NoWireTime {
 public:
  NoWireTime() { can::VirtualBus::set_wire_time(false); }
  ~NoWireTime() { can::VirtualBus::set_wire_time(true); }
  NoWireTime(const NoWireTime&) = delete;
  NoWireTime& operator=(const NoWireTime&) = delete;
};

// vantle-sim keeps a node as long as its bus, which a client may write to
// for hours: the record keeps the newest writes and counts the rest.
TEST_F(SimNodeTest, TheWriteRecordKeepsTheNewestWritesWithinItsBound) {
  namespace sdo = canopen::sdo;
  constexpr std::uint32_t kWrites = 400'000;
  constexpr std::size_t kKept = SimNode::kWriteRecordEntries;
  auto& sim = add_sim_node(3);
  const NoWireTime fast;
  can::VirtualBus master;  // the requests alone, nothing of the SDO client
  master.open(channel_, test::kTestBitrate, [](const can::Frame&) {});
  const auto& var = vantle_dictionary()->at("ProfileVelocity");
  auto request =
      sdo::initiate_frame(static_cast<std::uint8_t>(sdo::command_bits(sdo::kCcsInitiateDownload) |
                                                    sdo::expedited_size_bits(4) | sdo::kExpedited |
                                                    sdo::kSizeIndicated),
                          var.index, var.subindex);
  for (std::uint32_t i = 1; i <= kWrites; ++i) {
    sdo::put_data_word(&request[4], i);
    master.send(can::Frame(sdo::kRequestBase + 3, request));
  }
  settle();

  const auto writes = sim.writes();
  ASSERT_EQ(writes.size(), kKept);
  EXPECT_EQ(sim.writes_dropped(), kWrites - kKept);
  std::vector<std::uint32_t> values;
  for (const auto& w : writes) {
    ASSERT_EQ(w.data.size(), 4u);
    values.push_back(sdo::data_word(w.data.data()));
  }
  std::vector<std::uint32_t> newest(kKept);
  std::iota(newest.begin(), newest.end(), kWrites - kKept + 1);
  EXPECT_EQ(values, newest) << "the newest writes, oldest first";

  sim.clear_writes();
  EXPECT_TRUE(sim.writes().empty());
  EXPECT_EQ(sim.writes_dropped(), 0u);
}

}  // namespace
}  // namespace vantle::sim
