// The SDO client against the simulated node: transfers of every size both
// ways, abort codes, silence and a vanished bus, and what it checks against
// the dictionary before the bus.
#include "canopen/sdo_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "canopen/errors.hpp"
#include "canopen/sdo_client_fixture.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen {
namespace {

using sdo_test::Bytes;
using sdo_test::SdoTest;
using test::FrameTap;

// The two writes cover an unsigned and a signed object, each read back through the same client in
// the variant type it was written with.
TEST_F(SdoTest, ExpeditedWritesAndReadsBack) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("ControlWord", std::uint64_t{0x000F});
  EXPECT_EQ(std::get<std::uint64_t>(node->read("ControlWord")), 0x000Fu);
  node->write("SetModeOfOperation", std::int64_t{-3});
  EXPECT_EQ(std::get<std::int64_t>(node->read("SetModeOfOperation")), -3);
  // Looks at what the node recorded, because matching mistakes in encoding and decoding would
  // cancel out in the read-back. In one byte, -3 is 0xFD.
  EXPECT_EQ(nodes_[0]->writes().back(),
            (sim::SimNode::Write{nodes_[0]->dictionary().at("SetModeOfOperation").index, 0,
                                 Bytes{0xFD}}));
}

TEST_F(SdoTest, SegmentedTransfersKeepEveryByteBothWays) {
  add_sim_node(3, dictionary_with_domain());
  auto node = connect().add_node(3, dictionary_with_domain());
  // Sizes around segment boundaries, and past the 255 that a one-byte size
  // counter would wrap at.
  for (std::size_t size : {5u, 7u, 8u, 14u, 15u, 255u, 256u, 257u, 1000u, 4099u}) {
    Bytes data(size);
    // The pattern starts at the size modulo 256 and wraps, so neighbouring sizes hold different
    // bytes: 255 starts at 255, 256 at 0, 257 at 1. Data left from the size before cannot pass for
    // the new data.
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(size));
    node->download(0x2F00, 0, data);
    // Checked on the node before the upload, so a fault in one direction is not hidden by its
    // mirror image in the other.
    EXPECT_EQ(nodes_[0]->raw(0x2F00, 0), data) << size;
    EXPECT_EQ(node->upload(0x2F00, 0), data) << size;
  }
}

TEST_F(SdoTest, AbortCodesArriveIntact) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  // The calls capture node by reference and run only when the matcher in the loop invokes them, so
  // node has to outlive the table.
  struct Case {
    std::function<void()> call;
    std::uint32_t code;
  } cases[] = {
      {[&] { node->upload(0x5555, 0); }, 0x06020000},
      {[&] { node->upload(0x1018, 0x42); }, 0x06090011},
      {[&] { node->write(0x1000, 0, std::uint64_t{1}); }, 0x06010002},
      {[&] {
         node->download(0x1017, 0, Bytes{1, 2, 3, 4});
       },
       0x06070012},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.call, ::testing::Throws<SdoAbortError>(::testing::AllOf(
                            ::testing::Property("code", &SdoAbortError::code, c.code),
                            ::testing::Property("node", &SdoAbortError::node, 3))))
        << "code " << std::hex << c.code;
  }
}

TEST_F(SdoTest, SilenceBecomesNoResponseAfterTheTimeoutAndTheClientAborts) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  FrameTap tap(channel_);
  sim.set_powered(false);
  const auto before = clock_->now();
  EXPECT_THROW(node->read("StatusWord"), SdoNoResponseError);
  // Exact equality works because the clock is virtual: the failed read takes the timeout and
  // nothing more.
  EXPECT_EQ(clock_->now() - before, seconds(sdo_timeout()));
  settle();
  const auto sent = tap.with_id(0x603);
  ASSERT_EQ(sent.size(), 2u);  // the request, then the abort
  EXPECT_EQ(sent[1].frame.data[0], 0x80);
  // The abort code is little-endian in bytes 4 to 7: 00 00 04 05 on the wire reads as 0x05040000.
  EXPECT_EQ(sent[1].frame.data[4] | sent[1].frame.data[5] << 8 | sent[1].frame.data[6] << 16 |
                sent[1].frame.data[7] << 24,
            0x05040000);
}

TEST_F(SdoTest, VanishedBusIsDeviceUnavailable) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  can::VirtualBus::set_channel_down(channel_, true);
  EXPECT_THROW(node->read("StatusWord"), DeviceUnavailableError);
  EXPECT_THROW(node->write("ControlWord", std::uint64_t{6}), DeviceUnavailableError);
  can::VirtualBus::set_channel_down(channel_, false);
  // The same node object works again without a new connect(), so the two failures must leave no
  // lasting state behind.
  EXPECT_NO_THROW(node->read("StatusWord"));
}

TEST_F(SdoTest, UnconnectedNetworkFailsAsUnavailable) {
  // The network is given a bus factory but is never connected, so each call has to report that
  // itself. The scan and the reset are covered as well as SDO.
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  auto node = net.add_node(3, vantle_dictionary());
  EXPECT_THROW(node->read("StatusWord"), DeviceUnavailableError);
  EXPECT_THROW(net.scanner().search(), DeviceUnavailableError);
  EXPECT_THROW(net.reset_node(0), DeviceUnavailableError);
}

TEST_F(SdoTest, SetAndClearBitAreOneUploadAndOneDownload) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("ControlWord", std::uint64_t{0x0006});
  // Drops the preparing write, so that the count below holds only what the two bit calls download.
  sim.clear_writes();
  node->set_bit("ControlWord", 8);
  node->clear_bit("ControlWord", 1);
  // 0x0006 with bit 8 set is 0x0106, and with bit 1 cleared 0x0104; the other bits have to survive
  // both calls.
  EXPECT_EQ(std::get<std::uint64_t>(node->read("ControlWord")), 0x0104u);
  ASSERT_EQ(sim.writes().size(), 2u);
  // ControlWord has bits 0 to 15, so 16 is the first one refused.
  EXPECT_THROW(node->set_bit("ControlWord", 16), ValueError);
}

TEST_F(SdoTest, NamesTheDictionaryLacksFailBeforeTheBus) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  // The error type tells the cases apart: a name that cannot be resolved gives
  // ObjectNotFoundError, while a refusal by the node would be an SdoAbortError. The second name
  // has a known object but an unknown sub-entry.
  EXPECT_THROW(node->read("NoSuchThing"), ObjectNotFoundError);
  EXPECT_THROW(node->write("Alpha.NoSuchSub", std::int64_t{1}), ObjectNotFoundError);
}

TEST_F(SdoTest, RealsWrittenToIntegersRoundHalfToEvenAndRangeIsChecked) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  // The two values together pin the rule: rounding half away from zero would turn 2.5 into 3, and
  // truncation would turn -3.5 into -3.
  node->write("TargetVelocity", 2.5);
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), 2);
  node->write("TargetVelocity", -3.5);
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), -4);
  // The object is one signed byte, -128 to 127, so 300 must be refused and not cut down to its low
  // byte.
  EXPECT_THROW(node->write("SetModeOfOperation", 300.0), ValueError);
}

}  // namespace
}  // namespace vantle::canopen
