// The configuration upload on the simulated bus, through a host in memory.
#include "operations/upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "can/virtual_bus.hpp"
#include "canopen/sdo_client.hpp"
#include "fake_host.hpp"
#include "link/bus_choice.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/port_bus.hpp"
#include "support/simulated_world.hpp"

namespace vantle::operations::testing {
namespace {

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.emplace();
    link::set_bus_choice(link::parse_bus_choice("sim:3"));
    timeout_before_ = canopen::sdo_timeout();
    network_ = link::make_network();
    network_->connect(test::bus_of_port("can0"));
  }
  void TearDown() override {
    network_.reset();
    canopen::set_sdo_timeout(timeout_before_);
    world_.reset();
  }

  sim::SimNode& sim_node() { return *sim::find_simulated_bus(test::bus_of_port("can0"))->node(3); }

  static std::string script(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }

  /// The position of `event` in the host's transcript; events.size() when
  /// it is not there.
  std::size_t at(const std::string& event) const {
    return static_cast<std::size_t>(std::find(host_.events.begin(), host_.events.end(), event) -
                                    host_.events.begin());
  }

  std::optional<vantle::test::SimulatedWorld> world_;
  std::unique_ptr<canopen::Network> network_;
  double timeout_before_ = 0;
  FakeHost host_;
};

TEST_F(UploadTest, AFailedScriptStoreOrResetIsShownOnceAndTheNodeIsStillStoredAndReset) {
  const std::string good = script("good.csv", "speed,,0x6081,0,UNSIGNED32,4096\n");
  const std::string bad = script("bad.csv", "speed,,0x6081,0,UNSIGNED32,4096\nbad\n");
  const std::string failed_line = "log Configuration file failed to upload...";
  const std::string failed_box = std::string("warning ") + kUploadFailed;
  // A folder where the script should be: the runner cannot read it, and the
  // caller must still get a connection back.
  const std::string unreadable = ::testing::TempDir();
  const struct {
    const char* what;
    const std::string& script;
    bool script_ok;
    bool store_answered;
  } cases[] = {
      {"all well", good, true, true},
      {"the store gets no answer", good, true, false},
      {"the script fails", bad, false, true},
      {"the script fails and the store gets no answer", bad, false, false},
      {"the script cannot be read", unreadable, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.store_answered)
      sim_node().ignore_object(0x1010);
    const canopen::Network* before = network_.get();

    const auto outcome = upload_configuration(
        network_, {"can0", test::bus_of_port("can0"), 3, "vantle4.eds", c.script}, host_);

    EXPECT_EQ(outcome.script_ok, c.script_ok);
    EXPECT_EQ(outcome.kept, c.store_answered);
    const bool told = !c.script_ok || !c.store_answered;
    EXPECT_EQ(outcome.outcome, told ? Outcome::failed(upload_failed_message()) : Outcome::done());
    // The busy text first, "Ready" last, as both front ends show them.
    EXPECT_EQ(host_.events.front(), "busy Updating configuration...");
    EXPECT_EQ(host_.events.back(), "status Ready");
    EXPECT_EQ(host_.count(failed_box), told ? 1u : 0u);
    EXPECT_EQ(host_.count(failed_line), told ? 1u : 0u);
    if (told) {
      // A failed script is told at once; a failed store after the reset's wait.
      EXPECT_EQ(at(failed_box), at(failed_line) + 1);
      if (c.script_ok)
        EXPECT_EQ(at(failed_line), at("sleep 0.5") + 1);
      else
        EXPECT_LT(at(failed_box), at("log Establishing a new network..."));
    }
    // Whatever the script did, the store was asked for and the node reset,
    // on a network of its own; the SDO timeout is the caller's again.
    EXPECT_LT(at("log Saving OD entries"), at("log Rebooting vantle"));
    EXPECT_LT(at("log Rebooting vantle"), at("sleep 0.5"));
    EXPECT_NE(network_.get(), before);
    EXPECT_TRUE(network_->connected());
    ASSERT_NE(outcome.node, nullptr);
    EXPECT_EQ(outcome.node, network_->node(3));
    EXPECT_EQ(canopen::sdo_timeout(), timeout_before_);
    host_.events.clear();
    TearDown();
    SetUp();
  }
}

TEST(UploadChannel, WhereTheRunnerKnowsNoAdapterTheUploadIsRefusedAtOnce) {
  FakeHost host;
  EXPECT_EQ(upload_channel("linux", "can1", host), "can1");
  EXPECT_EQ(upload_channel("windows", "can0", host), "PCAN_USBBUS1");
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(upload_channel("macos", "can0", host), std::nullopt);
  EXPECT_EQ(host.events, (std::vector<std::string>{std::string("log ") + kUploadUnavailable,
                                                   std::string("warning ") + kUploadUnavailable}));
}

}  // namespace
}  // namespace vantle::operations::testing
