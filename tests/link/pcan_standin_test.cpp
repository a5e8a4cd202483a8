// Windows: the programs' own PCAN path (the system transport, PcanBus and
// the PCANBasic.dll it loads) reaching simulated nodes. The DLL beside this
// program is the stand-in (tests/support/pcan_standin), which serves each
// channel from a socketcand server; here the server runs in this process
// with the simulated nodes on every bus a client opens, as vantle-sim does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "can/socketcand_server.hpp"
#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/environment.hpp"
#include "util/os_name.hpp"

namespace vantle::link {
namespace {

constexpr const char* kServerVariable = "VANTLE_PCAN_STANDIN";
constexpr const char* kLogVariable = "VANTLE_PCAN_STANDIN_LOG";
// The stand-in's text for PCAN_ERROR_ILLHW, the status of a channel without
// an adapter.
constexpr const char* kNoAdapter =
    "The hardware handle is invalid: no adapter answers on this channel";

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class PcanStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_bus_choice(BusChoice{});  // the system's transport
    std::remove(log_path_.c_str());
  }
  void TearDown() override {
    set_bus_choice(std::nullopt);
    std::remove(log_path_.c_str());
  }

  // A socketcand server with simulated nodes 3 and 7 on every bus opened.
  void serve() {
    dictionary_ =
        std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds(kSimEdsPath));
    server_ = std::make_unique<can::SocketcandServer>(0);
    server_->on_open = [this](const std::string& bus) {
      {
        std::lock_guard lock(opened_mutex_);
        opened_.push_back(bus);
      }
      auto& slot = buses_[bus];
      if (!slot)
        slot = std::make_unique<sim::SimulatedBus>(bus, std::vector<int>{3, 7}, dictionary_);
    };
    server_->on_release = [this](const std::string& bus) { buses_.erase(bus); };
    server_->start();
  }
  std::vector<std::string> buses_opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }
  std::string server_address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // The channel the programs open for port `port` on Windows.
  static std::string channel(const std::string& port) { return *port_channel(os_name(), port); }

  const std::string log_path_ = ::testing::TempDir() + "pcan_standin_calls.log";
  test::ScopedEnvironment log_{kLogVariable, log_path_};
  std::shared_ptr<const canopen::ObjectDictionary> dictionary_;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;  // bus names, as clients opened them
  // Before the server, which is stopped first.
  std::map<std::string, std::unique_ptr<sim::SimulatedBus>> buses_;
  std::unique_ptr<can::SocketcandServer> server_;
};

TEST_F(PcanStandinTest, PortCan2ReachesTheSimulatedNodesThroughPcanUsbBus3) {
  serve();
  test::ScopedEnvironment standin(kServerVariable, server_address());
  auto net = make_network();
  ASSERT_EQ(channel("can2"), "PCAN_USBBUS3");
  net->connect(channel("can2"));
  // Opened at 1 Mbit/s (0x14), and its receive event set up.
  EXPECT_EQ(read_lines(log_path_),
            (std::vector<std::string>{"CAN_Initialize 0x53 0x14", "CAN_SetValue 0x53 0x3"}));

  auto node = net->add_node(3, kSimEdsPath);
  const auto* vendor = dictionary_->find(0x1018, 1);
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(node->read(0x1018, 1), canopen::default_value(*vendor, 3));
  node->write("TargetVelocity", std::int64_t{-2468});
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), -2468);
  EXPECT_EQ(buses_opened(), std::vector<std::string>{"can2"});

  net->disconnect();
  EXPECT_THAT(read_lines(log_path_),
              ::testing::ElementsAre("CAN_Initialize 0x53 0x14", "CAN_SetValue 0x53 0x3",
                                     "CAN_Uninitialize 0x53"));
}

TEST_F(PcanStandinTest, ChannelNobodyServesFailsWithThePcanErrorText) {
  // A port that was listening a moment ago and is closed now.
  std::string closed_port;
  {
    can::SocketcandServer gone(0);
    gone.start();
    closed_port = "127.0.0.1:" + std::to_string(gone.port());
  }
  struct Case {
    const char* what;
    std::optional<std::string> server;
  };
  for (const Case& c :
       {Case{"no server named", std::nullopt}, Case{"nobody listening", closed_port}}) {
    SCOPED_TRACE(c.what);
    std::remove(log_path_.c_str());
    test::ScopedEnvironment standin(kServerVariable, c.server);
    auto net = make_network();
    EXPECT_THAT([&] { net->connect(channel("can2")); },
                ::testing::ThrowsMessage<canopen::DeviceUnavailableError>(
                    std::string("cannot open PCAN channel PCAN_USBBUS3: ") + kNoAdapter));
    EXPECT_FALSE(net->connected());
    EXPECT_EQ(read_lines(log_path_), std::vector<std::string>{"CAN_Initialize 0x53 0x14"});
  }
}

}  // namespace
}  // namespace vantle::link
