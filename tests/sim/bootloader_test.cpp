// The simulated controller's bootloader: entered by its code on the node's
// own identifier, left by a node reset or a power cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "sim/vantle/bootloader_code.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/environment.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::sim {
namespace {

// The entry code is sent low byte first, so the word is split once here; a row that swaps the two
// halves then tests byte order and nothing else.
constexpr std::uint8_t kCodeLow = kBootloaderEntryCode & 0xFF;
constexpr std::uint8_t kCodeHigh = kBootloaderEntryCode >> 8;
// The word packs the three numbers as 8, 16 and 8 bits: 02, 0001 and 00 give 2.1.0.
constexpr std::int64_t kDefaultBootloaderVersion = 0x02000100;  // 2.1.0

// Node 3 is the one under test, and node 4 is there to show that a command does not spill over to
// another node. Tests act by sending frames, then look from two sides: sim_ gives the simulated
// node's internal state, node_ what a master reads from it over SDO.
class BootloaderTest : public test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    sim_ = &add_sim_node(3);
    neighbour_ = &add_sim_node(4);
    node_ = connect().add_node(3, vantle_dictionary());
    // Read while the application runs, before any test enters the bootloader, because later checks
    // take it as the reference for having left.
    application_version_ = version();
  }

  // Calls settle() before returning, so a test can check the node's state right after the call.
  void send(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    network_->send_message(id, data);
    settle();
  }
  void enter() { send(3, {kCodeLow, kCodeHigh}); }
  // Identifier 0 carries NMT commands: first the command byte, then the node, where node 0
  // addresses all of them.
  void nmt(std::uint8_t command, std::uint8_t node) { send(0, {command, node}); }
  std::int64_t version() { return canopen::to_int64(node_->read("MfgSoftwareVersion")); }

  SimNode* sim_ = nullptr;
  SimNode* neighbour_ = nullptr;
  std::shared_ptr<canopen::RemoteNode> node_;
  std::int64_t application_version_ = 0;
};

TEST_F(BootloaderTest, OnlyTheCodeInTwoBytesOnTheOwnIdentifierEntersIt) {
  struct Row {
    const char* what;
    std::uint16_t id;
    std::vector<std::uint8_t> data;
    bool enters;
  } rows[] = {
      {"the code, low byte first", 3, {kCodeLow, kCodeHigh}, true},
      {"high byte first", 3, {kCodeHigh, kCodeLow}, false},
      {"another code", 3, {static_cast<std::uint8_t>(kCodeLow + 1), kCodeHigh}, false},
      {"a third byte", 3, {kCodeLow, kCodeHigh, 0}, false},
      {"one byte", 3, {kCodeLow}, false},
      {"no data", 3, {}, false},
      {"another node's identifier", 4, {kCodeLow, kCodeHigh}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    send(r.id, r.data);
    EXPECT_EQ(sim_->in_bootloader(), r.enters);
    EXPECT_EQ(version(), r.enters ? kDefaultBootloaderVersion : application_version_);
    // The row for identifier 4 does enter a bootloader, but node 4's; in the other rows the
    // neighbour must stay out.
    EXPECT_EQ(neighbour_->in_bootloader(), r.id == 4) << "the code is node 4's too";
    // Resets both nodes, so the next row starts from the application whichever node entered.
    nmt(0x81, 0);
  }
  // Were the two versions equal, the version checks above would pass whether or not the node had
  // entered.
  EXPECT_NE(application_version_, kDefaultBootloaderVersion);
}

TEST_F(BootloaderTest, TheBootloaderAnswersSdoWithItsOwnVersion) {
  sim_->set_bootloader_version(0x01000000);
  EXPECT_EQ(version(), application_version_) << "set, not entered";
  enter();
  ASSERT_TRUE(sim_->in_bootloader());
  EXPECT_EQ(version(), 0x01000000);
  sim_->set_bootloader_version(0x02000100);  // changed while inside
  EXPECT_EQ(version(), 0x02000100);
  EXPECT_EQ(sim_->state(), NmtState::PreOperational) << "no application, no PDOs";
  // NMT start: a node running its application would go to Operational here.
  nmt(0x01, 3);
  EXPECT_EQ(sim_->state(), NmtState::PreOperational) << "nothing to start";
  // Other objects still answer; the drive's own parameters are there.
  EXPECT_EQ(canopen::to_int64(node_->read("Calibration.poles")), 8);
  // Written through SDO and read back on the simulated side, so the write is seen to reach the
  // drive's own object.
  node_->write("Alpha.Bias", std::int64_t{2050});
  EXPECT_EQ(canopen::to_int64(sim_->value("Alpha.Bias")), 2050);
}

TEST_F(BootloaderTest, ANodeResetOrPowerCycleLeavesItAndACommunicationResetDoesNot) {
  struct Row {
    const char* what;
    std::uint8_t command;  // 0: power cycle, 1: restart()
    std::uint8_t node;
    bool leaves;
  } rows[] = {
      {"reset communication", 0x82, 3, false},
      {"reset of another node", 0x81, 4, false},
      {"reset node", 0x81, 3, true},
      {"reset of all nodes", 0x81, 0, true},
      {"power cycle", 0, 0, true},
      {"the flashing tool's reset", 1, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    enter();
    ASSERT_TRUE(sim_->in_bootloader());
    // The values 0 and 1 select an action on the simulated node and are not sent; from 0x81 up,
    // the command goes out as an NMT frame.
    if (r.command == 0) {
      sim_->set_powered(false);
      sim_->set_powered(true);
      settle();
    } else if (r.command == 1) {
      sim_->restart();
      settle();
    } else {
      nmt(r.command, r.node);
    }
    EXPECT_EQ(sim_->in_bootloader(), !r.leaves);
    EXPECT_EQ(version(), r.leaves ? application_version_ : kDefaultBootloaderVersion);
    // No start command is sent after leaving, so the application has to reach Operational by
    // itself.
    EXPECT_EQ(sim_->state(), r.leaves ? NmtState::Operational : NmtState::PreOperational);
    // The rows that stay inside need this reset; without it the next enter() would not start from
    // the application.
    nmt(0x81, 3);
  }
}

TEST_F(BootloaderTest, AVersionInTheBootloaderIsNeverStoredAsTheApplications) {
  enter();
  // Asks for a save while the bootloader's version is the one being read; the reset then shows
  // which version was kept.
  node_->write("Save.All", std::int64_t{0x65766173});
  nmt(0x81, 3);
  EXPECT_EQ(version(), application_version_);
}

TEST(BootloaderVersionSetting, VersionTextsAndTheirWords) {
  // nullopt marks a text that must be refused. The accepted limits follow the field widths:
  // 255.65535.255 fills the word, and one more in any field no longer fits.
  struct Row {
    const char* text;
    std::optional<std::uint32_t> word;
  } rows[] = {
      {"1.0.0", 0x01000000},     {"2.1.0", 0x02000100},     {"255.65535.255", 0xFFFFFFFF},
      {"0.0.1", 0x00000001},     {"256.0.0", std::nullopt}, {"1.65536.0", std::nullopt},
      {"1.0.256", std::nullopt}, {"1.0", std::nullopt},     {"1.0.0.0", std::nullopt},
      {"1.0.0 ", std::nullopt},  {"-1.0.0", std::nullopt},  {"+1.0.0", std::nullopt},
      {"", std::nullopt},        {"a.b.c", std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parse_version_word(r.text), r.word) << '"' << r.text << '"';
}

TEST(BootloaderVersionSetting, ABadSettingIsRefusedNamingIt) {
  // (A good one is read by the window's test, through --simulate's bus.)
  auto dictionary =
      std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
  test::ScopedEnvironment setting(kBootloaderVersionVariable, "one");
  using ::testing::HasSubstr;
  // The matcher needs something to call, so the bus is built inside a lambda. The message must
  // hold both the variable's name and the quoted value.
  EXPECT_THAT([&] { SimulatedBus bus("vantle_bootloader_setting", {3}, dictionary); },
              ::testing::ThrowsMessage<std::invalid_argument>(
                  ::testing::AllOf(HasSubstr(kBootloaderVersionVariable), HasSubstr("\"one\""))))
      << "a bad setting was taken";
}

}  // namespace
}  // namespace vantle::sim
