// The socketcand client of the device link against the vantle-sim program:
// two networks in this process stand for two programs sharing its bus.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "support/child_process.hpp"
#include "support/sdo_abort.hpp"
#include "util/clock.hpp"

namespace vantle::link {
namespace {

class VantleSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3,7"});
    port_ = test::announced_port(*sim_);
    choice_ = parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port_));
  }

  std::unique_ptr<canopen::Network> connect(const std::string& bus = "can0") {
    auto net = std::make_unique<canopen::Network>(bus_factory(choice_));
    net->connect(bus);
    return net;
  }

  std::unique_ptr<test::ChildProcess> sim_;
  std::uint16_t port_ = 0;
  BusChoice choice_;
};

TEST_F(VantleSimTest, ScanFindsTheSimulatedNodesAndSdoWorksBothWays) {
  auto net = connect();
  net->scanner().reset();
  net->scanner().search();
  clock().sleep_for(seconds(0.5));
  EXPECT_EQ(net->scanner().nodes()->ids(), (std::vector<int>{3, 7}));

  auto node = net->add_node(3, kSimEdsPath);
  node->write("TargetVelocity", std::int64_t{-123456});
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), -123456);
  EXPECT_THAT([&] { node->upload(0x5555, 0); }, vantle::test::aborts_with(0x06020000u));
}

TEST_F(VantleSimTest, TwoClientsShareOneBus) {
  auto a = connect();
  auto b = connect();
  // Each client's connection is fed on its own, so b's read could go out
  // before a's answer has reached b, and that answer would then be taken as
  // b's. b waits until its own link has seen it, as a second master must.
  std::mutex mutex;
  std::condition_variable seen;
  int answers = 0;
  auto watch = b->link()->subscribe(0x587, [&](const can::Frame&) {
    std::lock_guard lock(mutex);
    ++answers;
    seen.notify_all();
  });
  a->add_node(7, kSimEdsPath)->write("ControlWord", std::uint64_t{15});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(seen.wait_for(lock, std::chrono::seconds(10), [&] { return answers > 0; }));
  }
  watch.reset();
  EXPECT_EQ(std::get<std::uint64_t>(b->add_node(7, kSimEdsPath)->read("ControlWord")), 15u);
  // Another bus name is another simulated bus with nodes of its own.
  auto c = connect("can1");
  EXPECT_EQ(std::get<std::uint64_t>(c->add_node(7, kSimEdsPath)->read("ControlWord")), 0u);
}

// A bus and its nodes outlast their last client for --keep-bus seconds: a
// client that reconnects within that finds what it wrote; after it, fresh
// nodes. Real time here, kept short.
TEST(VantleSimKeepBus, RemembersAcrossAReconnectAndForgetsAfterItsTime) {
  test::ChildProcess sim({VANTLE_SIM_PATH, "--port", "0", "--nodes", "3", "--keep-bus", "1"});
  const auto choice =
      parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(test::announced_port(sim)));
  auto read_offset = [&](const std::string& bus) {
    canopen::Network net(bus_factory(choice));
    net.connect(bus);
    return std::get<std::int64_t>(net.add_node(3, kSimEdsPath)->read("HomingOffset"));
  };
  const auto fresh = read_offset("can9");
  {
    canopen::Network net(bus_factory(choice));
    net.connect("can0");
    net.add_node(3, kSimEdsPath)->write("HomingOffset", fresh - 77);
  }
  EXPECT_EQ(read_offset("can0"), fresh - 77);
  EXPECT_EQ(read_offset("can0"), fresh - 77);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(read_offset("can0"), fresh);
}

TEST(VantleSimKeepBus, RefusesATimeOutsideItsBounds) {
  for (const char* bad : {"-1", "3601", "1.5", "", "x"}) {
    test::ChildProcess sim({VANTLE_SIM_PATH, "--port", "0", "--keep-bus", bad});
    // Refused before it listens: its output ends without the announcement.
    EXPECT_THROW(sim.read_line(std::chrono::seconds(10)), std::runtime_error) << bad;
    EXPECT_EQ(sim.wait(), 2) << bad;
  }
}

TEST_F(VantleSimTest, ServerGoneMeansDeviceUnavailable) {
  auto net = connect();
  auto node = net->add_node(3, kSimEdsPath);
  EXPECT_NO_THROW(node->read("StatusWord"));
#if defined(_WIN32)
  sim_->stop();  // ended at once: Windows has no request to stop it could answer
#else
  EXPECT_EQ(sim_->stop(), 0);
#endif
  // The loss may be noticed by the receive side before a send, or a send may
  // still go into the socket and the answer never come.
  bool unavailable = false;
  for (int i = 0; i < 3 && !unavailable; ++i) {
    try {
      node->read("StatusWord");
    } catch (const canopen::DeviceUnavailableError&) {
      unavailable = true;
    } catch (const canopen::SdoNoResponseError&) {
    }
  }
  EXPECT_TRUE(unavailable);
}

TEST_F(VantleSimTest, NothingListeningIsAClearConnectError) {
  sim_->stop();
  canopen::Network net(bus_factory(choice_));
  EXPECT_THAT([&] { net.connect("can0"); },
              ::testing::ThrowsMessage<canopen::DeviceUnavailableError>(
                  ::testing::HasSubstr(std::to_string(port_))))
      << "connected to a stopped server";
}

}  // namespace
}  // namespace vantle::link
