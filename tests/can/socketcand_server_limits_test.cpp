// What the socketcand server allows one connection: a deadline to open a bus,
// a bounded queue of messages to write, release of a departed client at once,
// the hooks around a bus's first and last client, idle buses kept for a while
// and released in order, and a listen backlog that takes a burst of
// connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "can/frame_log.hpp"
#include "can/socketcand_bus.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "can/virtual_bus.hpp"
#include "support/raw_socketcand_client.hpp"
#include "util/clock.hpp"

namespace vantle::can {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FrameLog;
using ::testing::HasSubstr;

std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "server-limits" + std::to_string(++n);
}

using RawClient = test::RawSocketcandClient;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(SocketcandServerLimits, ConnectionWithoutABusIsClosedAfterTheDeadline) {
  SocketcandServer::Limits limits;
  limits.open_deadline = 300ms;
  SocketcandServer server(0, "127.0.0.1", limits);
  server.start();
  const auto channel = fresh_channel();

  RawClient silent(server.port());
  RawClient prompt(server.port());
  ASSERT_EQ(prompt.next(), "< hi >");
  prompt.send("< open " + channel + " >");
  ASSERT_EQ(prompt.next(), "< ok >");

  EXPECT_EQ(silent.next(), "< hi >");
  EXPECT_THAT(silent.next(), HasSubstr("< error no bus opened within 300 ms"));
  EXPECT_TRUE(silent.closed_by_server());
  // The one that opened a bus in time is served past the deadline.
  prompt.send("< echo >");
  EXPECT_EQ(prompt.next(), "< echo >");
}

TEST(SocketcandServerLimits, DepartedClientIsReleasedWithoutWaitingForTheNext) {
  SocketcandServer server(0);
  server.start();
  const std::size_t descriptors = open_descriptors();
  {
    RawClient client(server.port());
    ASSERT_EQ(client.next(), "< hi >");
    client.send("< open " + fresh_channel() + " >");
    ASSERT_EQ(client.next(), "< ok >");
    EXPECT_EQ(server.client_count(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return server.client_count() == 0; }));
  // The server's end of the connection is closed too, not only shut down.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors; }))
      << open_descriptors() << " descriptors open, " << descriptors << " before";
}

TEST(SocketcandServerLimits, ClientThatNeverReadsIsDroppedAndHoldsUpNobody) {
  SocketcandServer::Limits limits;
  limits.client_queue_messages = 64;
  limits.client_socket_buffer = 4096;
  SocketcandServer server(0, "127.0.0.1", limits);
  server.start();
  const auto channel = fresh_channel();

  FrameLog log;
  SocketcandBus reader("127.0.0.1", server.port());
  reader.open(channel, 1000000, log.receiver());
  RawClient deaf(server.port(), 4096);
  ASSERT_EQ(deaf.next(), "< hi >");
  deaf.send("< open " + channel + " >");
  ASSERT_EQ(deaf.next(), "< ok >");
  deaf.send("< rawmode >");
  ASSERT_EQ(deaf.next(), "< ok >");
  ASSERT_EQ(server.client_count(), 2u);

  VirtualBus sender;
  sender.open(channel, 1000000, [](const Frame&) {});
  // In steps small enough for the reading client's queue; the deaf one's
  // fills, and the sender never waits on it.
  constexpr std::size_t kStep = 32;
  std::size_t sent = 0;
  for (int step = 0; step < 200 && server.client_count() > 1; ++step) {
    for (std::size_t i = 0; i < kStep; ++i, ++sent)
      ASSERT_NO_THROW(sender.send(Frame(0x181, {static_cast<std::uint8_t>(sent)})));
    ASSERT_TRUE(log.wait_for(sent)) << sent;
  }
  EXPECT_EQ(server.client_count(), 1u);
  EXPECT_TRUE(reader.is_open());
  sender.send(Frame(0x182, {}));
  ASSERT_TRUE(log.wait_for(sent + 1));
  EXPECT_EQ(log.frames().back(), Frame(0x182, {}));
}

TEST(SocketcandServerLimits, BusIsReleasedWhenItsLastClientLeavesWithNoTimeToKeepIt) {
  std::mutex mutex;
  std::vector<std::string> released;
  SocketcandServer::Limits limits;
  limits.idle_bus_keep = 0ms;
  SocketcandServer server(0, "127.0.0.1", limits);
  server.on_release = [&](const std::string& bus) {
    std::lock_guard lock(mutex);
    released.push_back(bus);
  };
  server.start();
  const auto channel = fresh_channel();
  auto released_now = [&] {
    std::lock_guard lock(mutex);
    return released;
  };

  SocketcandBus a("127.0.0.1", server.port());
  SocketcandBus b("127.0.0.1", server.port());
  a.open(channel, 1000000, [](const Frame&) {});
  b.open(channel, 1000000, [](const Frame&) {});
  a.close();
  // Whichever order the server sees a's leaving and c's arrival in, the bus
  // never loses its last client here.
  SocketcandBus c("127.0.0.1", server.port());
  c.open(channel, 1000000, [](const Frame&) {});
  EXPECT_TRUE(eventually([&] { return server.client_count() == 2; }));
  EXPECT_TRUE(released_now().empty());
  b.close();
  c.close();
  EXPECT_TRUE(eventually([&] { return !released_now().empty(); }));
  EXPECT_TRUE(eventually([&] { return server.client_count() == 0; }));
  EXPECT_EQ(released_now(), std::vector<std::string>{channel});
}

// Idle buses on a virtual clock: the hooks' calls in order, and a raw client
// that opens a bus and leaves.
class IdleBuses : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    set_clock(clock_);
  }
  void TearDown() override {
    if (server_)
      server_->stop();
    server_.reset();
    set_clock(nullptr);
  }

  SocketcandServer& serve(SocketcandServer::Limits limits = {}) {
    server_ = std::make_unique<SocketcandServer>(0, "127.0.0.1", limits);
    server_->on_open = [this](const std::string& bus) { record("open " + bus); };
    server_->on_release = [this](const std::string& bus) { record("release " + bus); };
    server_->start();
    return *server_;
  }

  std::unique_ptr<RawClient> open(const std::string& bus) {
    auto c = std::make_unique<RawClient>(server_->port());
    EXPECT_EQ(c->next(), "< hi >");
    c->send("< open " + bus + " >");
    EXPECT_EQ(c->next(), "< ok >");
    return c;
  }
  /// Closes `c` and waits until the server has seen it go.
  void leave(std::unique_ptr<RawClient>& c) {
    c.reset();
    ASSERT_TRUE(eventually([&] { return server_->client_count() == 0; }));
  }

  void record(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<VirtualClock> clock_;
  std::unique_ptr<SocketcandServer> server_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST_F(IdleBuses, AreKeptForTheirTimeAcrossAReconnectThenReleased) {
  serve();
  auto a = open("can0");
  leave(a);
  clock_->advance(59s);
  // Back within the time: the same bus, not released and made again.
  auto b = open("can0");
  leave(b);
  // Its time starts again from the last departure.
  clock_->advance(59s);
  EXPECT_EQ(events(), (Events{"open can0", "open can0"}));
  clock_->advance(2s);
  EXPECT_TRUE(eventually([&] { return events().size() == 3; }));
  EXPECT_EQ(events(), (Events{"open can0", "open can0", "release can0"}));
  // The next client meets a new bus.
  auto c = open("can0");
  leave(c);
  EXPECT_EQ(events().back(), "open can0");
}

TEST_F(IdleBuses, ABusInUseIsNeverReleasedAndTheSettingIsHonoured) {
  SocketcandServer::Limits limits;
  limits.idle_bus_keep = 5s;
  serve(limits);
  auto user = open("can1");
  auto passer = open("can2");
  passer.reset();
  ASSERT_TRUE(eventually([&] { return server_->client_count() == 1; }));
  clock_->advance(4s);
  EXPECT_EQ(events(), (Events{"open can1", "open can2"}));
  clock_->advance(2s);
  EXPECT_TRUE(eventually([&] { return events().size() == 3; }));
  clock_->advance(3600s);
  EXPECT_EQ(events(), (Events{"open can1", "open can2", "release can2"}));
}

TEST_F(IdleBuses, AtTheCapTheOneIdleLongestMakesRoomAndBusesInUseNever) {
  SocketcandServer::Limits limits;
  limits.max_buses = 2;
  serve(limits);
  auto a = open("a");
  leave(a);
  clock_->advance(1s);
  auto b = open("b");
  leave(b);
  auto c = open("c");  // a has been idle longer than b
  EXPECT_EQ(events(), (Events{"open a", "open b", "release a", "open c"}));
  auto d = open("d");  // b is idle, c in use
  EXPECT_EQ(events().back(), "open d");
  EXPECT_EQ(events().at(4), "release b");
  // Both in use: the next bus is refused, as before.
  RawClient refused(server_->port());
  EXPECT_EQ(refused.next(), "< hi >");
  refused.send("< open e >");
  EXPECT_THAT(refused.next(), HasSubstr("too many buses open (2)"));
  EXPECT_EQ(events().size(), 6u);
}

TEST_F(IdleBuses, GoWhenTheServerStops) {
  serve();
  auto a = open("can0");
  leave(a);
  server_->stop();
  EXPECT_EQ(events(), (Events{"open can0", "release can0"}));
}

// Clients of one bus that all have frames ready send them in turn, one
// each, in the order they opened the bus, and only while the bus has room.
// The bus is held full here and let go one frame at a time; each client
// answers an echo after each frame, so that the test knows when a frame was
// taken and the client is back in line with its next.
TEST(SocketcandServerLimits, ClientsOfABusSendInTurn) {
  constexpr std::size_t kQueue = 3;
  constexpr int kClients = 3;
  constexpr int kRounds = 4;
  const struct {
    const char* name;
    bool wire_time;
  } cases[] = {{"wire time", true}, {"no wire time", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualBus::set_wire_time(c.wire_time);
    SocketcandServer::Limits limits;
    limits.bus_queue_frames = kQueue;
    SocketcandServer server(0, "127.0.0.1", limits);
    server.start();
    const auto channel = fresh_channel();

    // Holds the delivering thread on every frame until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> seen;
    std::size_t let_through = 0;
    VirtualBus listener;
    listener.open(channel, 1000000, [&](const Frame& f) {
      std::unique_lock lock(mutex);
      seen.push_back(f);
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return let_through >= seen.size(); });
    });
    const auto seen_count = [&] {
      std::lock_guard lock(mutex);
      return seen.size();
    };
    const auto let_one_through = [&] {
      std::lock_guard lock(mutex);
      ++let_through;
      changed.notify_all();
    };
    // One frame held in the listener, the bus's queue full behind it.
    VirtualBus filler;
    filler.open(channel, 1000000, [](const Frame&) {});
    for (std::size_t i = 0; i <= kQueue; ++i)
      filler.send(Frame(0x100, {static_cast<std::uint8_t>(i)}));
    ASSERT_TRUE(eventually([&] { return seen_count() == 1; }));

    std::vector<std::unique_ptr<RawClient>> clients;
    std::string burst[kClients];
    for (int k = 0; k < kClients; ++k) {
      clients.push_back(std::make_unique<RawClient>(server.port()));
      ASSERT_TRUE(clients.back()->join(channel, false));
      // More than the rounds looked at: every client stays in line.
      for (int n = 0; n < kRounds + 2; ++n)
        burst[k] += socketcand::format_send(Frame(static_cast<std::uint32_t>(0x200 + k),
                                                  {static_cast<std::uint8_t>(n)})) +
                    "< echo >";
    }
    for (int k = 0; k < kClients; ++k)
      clients[static_cast<std::size_t>(k)]->send(burst[k]);

    int first = 0;
    for (int taken = 0; taken < kClients * kRounds; ++taken) {
      ASSERT_TRUE(eventually([&] { return server.clients_waiting_to_send() == kClients; }))
          << "after " << taken << " frames";
      let_one_through();
      // The client whose frame was taken answers its echo.
      int echoed = -1;
      for (int look = 0; echoed < 0 && look < 5000; ++look) {
        for (int k = 0; k < kClients && echoed < 0; ++k) {
          if (clients[static_cast<std::size_t>(k)]->next(1ms) == "< echo >")
            echoed = k;
        }
      }
      // Whoever came first went first; the others follow in their order.
      if (taken == 0)
        first = echoed;
      ASSERT_EQ(echoed, (first + taken) % kClients) << "frame " << taken;
    }
    {
      std::lock_guard lock(mutex);
      let_through = std::numeric_limits<std::size_t>::max();
      changed.notify_all();
    }
    const std::size_t expected = kQueue + 1 + kClients * kRounds;
    ASSERT_TRUE(eventually([&] { return seen_count() >= expected; }));
    const auto frames = [&] {
      std::lock_guard lock(mutex);
      return seen;
    }();
    for (std::size_t i = kQueue + 1; i < expected; ++i) {
      const auto turn = static_cast<int>(i - kQueue - 1);
      EXPECT_EQ(frames[i], Frame(static_cast<std::uint32_t>(0x200 + (first + turn) % kClients),
                                 {static_cast<std::uint8_t>(turn / kClients)}))
          << "frame " << i;
    }
    clients.clear();
    listener.close();
    server.stop();
  }
  VirtualBus::set_wire_time(true);
}

TEST(TcpListener, BacklogTakesABurstOfConnectionsNobodyAcceptsYet) {
  int somaxconn = 128;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  const int burst = std::min(100, somaxconn);
  tcp::Listener listener("127.0.0.1", 0);
  std::vector<tcp::Socket> connections;
  for (int i = 0; i < burst; ++i) {
    try {
      connections.push_back(tcp::connect("127.0.0.1", listener.port(), 3000ms));
    } catch (const tcp::Error& e) {
      FAIL() << "connection " << i << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace vantle::can
