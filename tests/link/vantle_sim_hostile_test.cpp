// The vantle-sim program against hostile clients on raw loopback sockets: a
// flooding writer, clients that never read, endless new bus names, more
// clients than it serves. Its memory and threads are read from
// /proc/<pid>/status and must stay bounded, and an ordinary client's SDO
// reads must still be answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "canopen/sdo_client.hpp"
#include "link/bus_choice.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/flooder.hpp"
#include "support/raw_socketcand_client.hpp"

namespace vantle::link {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;

// A number field of /proc/<pid>/status ("VmRSS" in kB, "Threads").
long status_field(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = SteadyClock::now() + patience;
  while (!condition()) {
    if (SteadyClock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using RawClient = test::RawSocketcandClient;

using test::Flooder;

// Reads and counts the frames a raw client receives, on a thread of its own.
class Listener {
 public:
  explicit Listener(std::uint16_t port) : client_(port) {
    if (!client_.join("can0", true))
      throw std::runtime_error("listener not admitted");
    thread_ = std::thread([this] {
      char buf[65536];
      can::socketcand::MessageReader reader;
      const auto until = SteadyClock::now() + 60s;
      while (!stop_ && SteadyClock::now() < until) {
        auto r = client_.socket().receive(buf, sizeof buf, 100ms);
        if (r.status == can::tcp::Received::Status::timeout)
          continue;
        if (r.status != can::tcp::Received::Status::data)
          break;
        reader.feed(std::string_view(buf, r.size));
        while (reader.next())
          ++frames_;
      }
    });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
  }
  long frames() const { return frames_; }

 private:
  RawClient client_;
  std::atomic<bool> stop_{false};
  std::atomic<long> frames_{0};
  std::thread thread_;
};

class VantleSimHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests show that reads are answered at all while the server is
    // under attack, not how fast: a sanitizer build on a busy machine may
    // take longer than the usual timeout.
    saved_timeout_ = canopen::sdo_timeout();
    canopen::set_sdo_timeout(3.0);
#ifdef __SANITIZE_ADDRESS__
    // ASan keeps freed memory in quarantine (256 MB by default), which would
    // read as growth; a small one keeps the memory bound meaningful.
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(given ? given : "") + (given && *given ? ":" : "") + "quarantine_size_mb=8";
    test::set_environment("ASAN_OPTIONS", options);
#endif
    sim_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3,7"});
    port_ = test::announced_port(*sim_);
    pid_ = sim_->pid();
    ASSERT_GT(pid_, 0);
    choice_ = parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port_));
  }

  void TearDown() override {
    canopen::set_sdo_timeout(saved_timeout_);
  }

  std::unique_ptr<canopen::Network> connect() {
    auto net = std::make_unique<canopen::Network>(bus_factory(choice_));
    net->connect("can0");
    return net;
  }

  long rss_kb() const {
    return status_field(pid_, "VmRSS");
  }
  long threads() const {
    return status_field(pid_, "Threads");
  }

  double saved_timeout_ = 0.5;
  std::unique_ptr<test::ChildProcess> sim_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  BusChoice choice_;
};

// Growth of the server's memory that no bounded queue explains.
constexpr long kRssSlackKb = 32 * 1024;

TEST_F(VantleSimHostile, FloodIsPacedWhileAnotherClientIsStillAnswered) {
  auto net = connect();
  auto node = net->add_node(3, kSimEdsPath);
  ASSERT_NO_THROW(node->read("StatusWord"));
  Listener listener(port_);
  const long rss_before = rss_kb();

  Flooder flood(port_, "can0", 20s);
  // Past the free burst, into the paced part of the flood.
  ASSERT_TRUE(eventually([&] { return listener.frames() > 3000; }));
  const auto until = SteadyClock::now() + 2s;
  int reads = 0;
  while (SteadyClock::now() < until && reads < 1000) {
    ASSERT_NO_THROW(node->read("StatusWord")) << "after " << reads << " reads";
    ++reads;
  }
  EXPECT_LE(rss_kb() - rss_before, kRssSlackKb);
  flood.stop();
  EXPECT_NO_THROW(node->read("StatusWord"));
}

TEST_F(VantleSimHostile, ClientsThatNeverReadAreDroppedWithoutStallingTheBus) {
  auto net = connect();
  auto node = net->add_node(3, kSimEdsPath);
  ASSERT_NO_THROW(node->read("StatusWord"));
  Listener listener(port_);
  const long threads_before = threads();
  const long rss_before = rss_kb();

  std::vector<std::unique_ptr<RawClient>> deaf;
  for (int i = 0; i < 20; ++i) {
    deaf.push_back(std::make_unique<RawClient>(port_, 4096));
    ASSERT_TRUE(deaf.back()->join("can0", true));
  }
  Flooder flood(port_, "can0", 30s);
  // Reads go on while the deaf clients fill up and until they are let go.
  const auto until = SteadyClock::now() + 20s;
  int reads = 0;
  bool released = false;
  while (!released && SteadyClock::now() < until) {
    ASSERT_NO_THROW(node->read("StatusWord")) << "after " << reads << " reads";
    ++reads;
    // The flooder's two threads stay; the deaf clients' go.
    released = threads() <= threads_before + 2;
  }
  EXPECT_TRUE(released) << threads() << " threads, " << threads_before << " before";
  EXPECT_LE(rss_kb() - rss_before, kRssSlackKb);
  flood.stop();
  EXPECT_GT(listener.frames(), 0);
  EXPECT_NO_THROW(node->read("StatusWord"));
}

// A bus outlives its last client for a while, but no more of them than the
// cap: the ones idle the longest make room, and nothing piles up.
TEST_F(VantleSimHostile, BusNamesComeAndGoWithTheirClients) {
  auto visit = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      RawClient client(port_);
      ASSERT_TRUE(client.join("bus" + std::to_string(i), false)) << "bus " << i;
    }
  };
  const int cap = static_cast<int>(can::kServerMaxBuses);
  visit(0, cap);
  // The departed clients' own threads end meanwhile; what stays is the buses'.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long threads_at_cap = threads();
  visit(cap, 300);
  EXPECT_TRUE(eventually([&] { return threads() <= threads_at_cap; }))
      << threads() << " threads, " << threads_at_cap << " with the cap's worth of idle buses";
  auto net = connect();
  EXPECT_NO_THROW(net->add_node(3, kSimEdsPath)->read("StatusWord"));
}

TEST_F(VantleSimHostile, ClientsAndBusesBeyondTheCapsAreRefused) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < can::kServerMaxBuses; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(held.back()->join("cap" + std::to_string(i), false)) << "bus " << i;
  }
  const long threads_with_buses = threads();
  {
    RawClient extra(port_);
    ASSERT_EQ(extra.next(), "< hi >");
    extra.send("< open one-too-many >");
    EXPECT_THAT(extra.next(), HasSubstr("< error too many buses"));
    EXPECT_TRUE(extra.closed_by_server());
  }
  // Once the refused client is gone, the rest of the client places are free.
  ASSERT_TRUE(eventually([&] { return threads() <= threads_with_buses; }));
  while (held.size() < can::kServerMaxClients) {
    held.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(held.back()->join("cap0", false)) << "client " << held.size();
  }
  {
    RawClient extra(port_);
    EXPECT_THAT(extra.next(), HasSubstr("< error too many clients"));
    EXPECT_TRUE(extra.closed_by_server());
  }
  held.clear();
  std::unique_ptr<canopen::Network> net;
  ASSERT_TRUE(eventually([&] {
    try {
      net = connect();
      return true;
    } catch (const canopen::Error&) {
      return false;
    }
  }));
  EXPECT_NO_THROW(net->add_node(3, kSimEdsPath)->read("StatusWord"));
}

}  // namespace
}  // namespace vantle::link
