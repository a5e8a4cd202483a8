// Which transport VANTLE_CAN_BUS picks, and the in-process simulated bus it
// gives for "sim".
#include "link/bus_choice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/environment.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::link {
namespace {

using Kind = BusChoice::Kind;

TEST(BusChoice, ParsesEveryForm) {
  struct Case {
    const char* text;
    BusChoice want;
  } cases[] = {
      {"sim", {Kind::Simulated, "", 0, {3, 7}}},
      {"sim:3,5,9", {Kind::Simulated, "", 0, {3, 5, 9}}},
      {"sim:127", {Kind::Simulated, "", 0, {127}}},
      {"sim:", {Kind::Simulated, "", 0, {}}},
      {"socketcand://127.0.0.1:29536", {Kind::Socketcand, "127.0.0.1", 29536, {}}},
      {"socketcand://bench-pc:1", {Kind::Socketcand, "bench-pc", 1, {}}},
      {"socketcand://[::1]:29536", {Kind::Socketcand, "::1", 29536, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_bus_choice(c.text), c.want) << c.text;
}

TEST(BusChoice, BadValuesAreNamedInTheError) {
  for (const char* text :
       {"", "can0", "SIM", "sim:0", "sim:128", "sim:3,,7", "sim:3,", "sim:3,3", "sim:x",
        "socketcand://", "socketcand://host", "socketcand://:29536", "socketcand://host:0",
        "socketcand://host:65536", "socketcand://host:p", "socketcand://[::1]29536"}) {
    EXPECT_THAT([&] { parse_bus_choice(text); },
                ::testing::ThrowsMessage<std::invalid_argument>(
                    ::testing::HasSubstr(std::string("VANTLE_CAN_BUS=") + text)))
        << "accepted " << text;
  }
}

class SimulatedChoiceTest : public test::VirtualBusTest {
 protected:
  void TearDown() override {
    test::clear_environment(kBusVariable);
    set_bus_choice(std::nullopt);
    sim::remove_simulated_buses();
    VirtualBusTest::TearDown();
  }
  std::vector<int> scan(canopen::Network& net) {
    net.scanner().reset();
    net.scanner().search();
    clock().sleep_for(seconds(0.5));
    return net.scanner().nodes()->ids();
  }
};

TEST_F(SimulatedChoiceTest, SimGivesNodesThreeAndSevenOnEveryChannelOpened) {
  test::set_environment(kBusVariable, "sim");
  auto net = make_network();
  net->connect(channel_);
  EXPECT_EQ(scan(*net), (std::vector<int>{3, 7}));
  auto node = net->add_node(7, kSimEdsPath);
  node->write("ControlWord", std::uint64_t{6});
  // A second connection to the same channel meets the same nodes as left.
  auto other = make_network();
  other->connect(channel_);
  EXPECT_EQ(std::get<std::uint64_t>(other->add_node(7, kSimEdsPath)->read("ControlWord")), 6u);
}

TEST_F(SimulatedChoiceTest, OverrideWinsOverTheEnvironment) {
  test::set_environment(kBusVariable, "socketcand://127.0.0.1:1");
  set_bus_choice(parse_bus_choice("sim:5"));
  auto net = make_network();
  net->connect(channel_);
  EXPECT_EQ(scan(*net), std::vector<int>{5});
}

TEST_F(SimulatedChoiceTest, BadEnvironmentValueFailsTheConnectionNamingIt) {
  test::set_environment(kBusVariable, "bogus");
  auto net = make_network();
  EXPECT_THAT([&] { net->connect(channel_); },
              ::testing::ThrowsMessage<canopen::DeviceUnavailableError>(
                  ::testing::HasSubstr("VANTLE_CAN_BUS=bogus")))
      << "connected with a bad " << kBusVariable;
}

TEST_F(SimulatedChoiceTest, SystemTransportFailsWithItsOwnText) {
  // This machine has no SocketCAN (or no can0): the connection fails cleanly.
  auto net = std::make_unique<canopen::Network>(bus_factory(BusChoice{}));
  try {
    net->connect("can0");
    GTEST_SKIP() << "this machine has a can0 interface";
  } catch (const canopen::DeviceUnavailableError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  EXPECT_FALSE(net->connected());
}

TEST(PortChannel, ChannelForEachSystem) {
  struct Case {
    const char* os;
    const char* port;
    std::optional<std::string> channel;
  } cases[] = {
      {"linux", "can0", "can0"},           {"linux", "can3", "can3"},
      {"windows", "can0", "PCAN_USBBUS1"}, {"windows", "can2", "PCAN_USBBUS3"},
      {"windows", "can3", "PCAN_USBBUS4"}, {"macos", "can2", "PCAN_USBBUS1"},
      {"other", "can0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_channel(c.os, c.port), c.channel) << c.os << c.port;
}

}  // namespace
}  // namespace vantle::link
