// The socketcand client against servers that misbehave: one that stops
// reading, one that never finishes its greeting, one that floods bad frames.
// None of them may hang the client or bury the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "can/frame_log.hpp"
#include "can/socketcand_bus.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/tcp.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "canopen/object_dictionary.hpp"
#include "support/error_text.hpp"

namespace vantle::can {
namespace {

using ::testing::EndsWith;
using testing::eventually;
using testing::FrameLog;
using ::testing::HasSubstr;
using testing::kPatience;
using ::testing::StartsWith;
using SteadyClock = std::chrono::steady_clock;

const Bus::Receiver ignore = [](const Frame&) {};

// Longer than any fake server script may run; bounds every server loop.
constexpr std::chrono::seconds kServerLifetime{60};

// How much later than a deadline a call may return on a loaded machine.
constexpr auto kSlack = std::chrono::seconds(4);

// Seconds as a number, for messages.
double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A one-connection server on 127.0.0.1 that runs `script` on the connection.
// The script should return once `stopping` is set.
class FakeServer {
 public:
  using Script = std::function<void(tcp::Socket&, const std::atomic<bool>& stopping)>;

  explicit FakeServer(Script script)
      : thread_([this, script = std::move(script)] {
          if (auto s = listener_.accept())
            script(*s, stopping_);
        }) {}
  ~FakeServer() {
    stopping_ = true;
    listener_.cancel();
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }

 private:
  tcp::Listener listener_{"127.0.0.1", 0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The next message from the client; empty when none comes within kPatience.
std::string next_message(tcp::Socket& s, socketcand::MessageReader& reader) {
  const auto deadline = SteadyClock::now() + kPatience;
  char buf[256];
  while (SteadyClock::now() < deadline) {
    if (auto m = reader.next())
      return *m;
    auto r = s.receive(buf, sizeof buf, std::chrono::milliseconds(100));
    if (r.status == tcp::Received::Status::data)
      reader.feed(std::string_view(buf, r.size));
    else if (r.status != tcp::Received::Status::timeout)
      return "";
  }
  return "";
}

// Greets, and says ok to "open" and "rawmode". False when the client did not
// get that far.
bool handshake(tcp::Socket& s) {
  socketcand::MessageReader reader;
  if (s.send_all("< hi >") != 0)
    return false;
  for (const char* command : {"open", "rawmode"}) {
    if (next_message(s, reader).find(command) == std::string::npos)
      return false;
    if (s.send_all("< ok >") != 0)
      return false;
  }
  return true;
}

// Waits until `stopping` is set, at most kServerLifetime.
void idle_until(const std::atomic<bool>& stopping) {
  const auto end = SteadyClock::now() + kServerLifetime;
  while (!stopping && SteadyClock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Completes the handshake and then never reads again, leaving the client's
// frames to pile up in the socket.
FakeServer::Script stops_reading() {
  return [](tcp::Socket& s, const std::atomic<bool>& stopping) {
    if (handshake(s))
      idle_until(stopping);
  };
}

// Enough 38-byte frames to fill any loopback socket pair (a few MB) many
// times over; a client that never fails stops here.
constexpr int kFramesToFill = 2'000'000;
const Frame kFullFrame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8});

// Sends on its own thread until a send fails, and tells when a send has been
// waiting for a while, which only happens once the socket is full.
template <typename SendFn>
class Filler {
 public:
  explicit Filler(SendFn send)
      : thread_([this, send = std::move(send)] {
          for (int i = 0; i < kFramesToFill; ++i) {
            send_began_ = SteadyClock::now().time_since_epoch().count();
            try {
              send();
            } catch (const std::exception& e) {
              error_ = e.what();
              break;
            }
            send_began_ = 0;
          }
          done_ = true;
        }) {}
  ~Filler() { join(); }

  // True once a send has waited `at_least`, or the filler has stopped.
  bool stuck_or_done(std::chrono::milliseconds at_least) const {
    const auto began = send_began_.load();
    const auto now = SteadyClock::now().time_since_epoch().count();
    return done_ || (began != 0 && SteadyClock::duration(now - began) >= at_least);
  }

  // The error that ended the filler; empty when none did.
  std::string join() {
    if (thread_.joinable())
      thread_.join();
    return error_;
  }

 private:
  std::atomic<SteadyClock::rep> send_began_{0};
  std::atomic<bool> done_{false};
  std::string error_;  // written by the thread before done_
  std::thread thread_;
};

// Waits until the filler's socket is full: one send has waited half the send
// deadline, which a send with room never does. Bounded well past the time it
// takes to fill a few MB even on a loaded machine.
template <typename F>
bool wait_until_stuck(const F& filler) {
  const auto deadline = SteadyClock::now() + kServerLifetime;
  while (!filler.stuck_or_done(SocketcandBus::kSendTimeout / 2)) {
    if (SteadyClock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The socket underneath: a send with a time limit to a peer that never
// reads ends at the limit, or at once when another thread shuts it down.
TEST(TcpSocket, SendWithATimeLimitEndsAtTheLimitOrOnShutdown) {
  // More than a loopback connection buffers while its reader sleeps.
  const std::string lots(16 << 20, 'x');
  constexpr std::chrono::milliseconds kLimit{300};
  for (const bool shut_down : {false, true}) {
    SCOPED_TRACE(shut_down ? "shut down meanwhile" : "time limit");
    tcp::Listener listener("127.0.0.1", 0);
    tcp::Socket sender = tcp::connect("127.0.0.1", listener.port(), kPatience);
    auto peer = listener.accept();  // never reads
    ASSERT_TRUE(peer);

    std::atomic<bool> sending{false};
    std::atomic<int> result{-1};
    const auto start = SteadyClock::now();
    std::thread t([&] {
      sending = true;
      result =
          sender.send_all(lots, shut_down ? std::chrono::milliseconds(kServerLifetime) : kLimit);
    });
    if (shut_down) {
      ASSERT_TRUE(eventually([&] { return sending.load(); }));
      sender.shutdown();
    }
    t.join();
    const auto took = SteadyClock::now() - start;
    if (shut_down) {
      EXPECT_EQ(result, tcp::kShutDown);
    } else {
      EXPECT_EQ(result, tcp::kTimedOut);
      EXPECT_GE(took, kLimit);
    }
    EXPECT_LT(took, kLimit + kSlack);
  }
}

TEST(SocketcandStalledServer, SendsFailWithinTheDeadlineOnceTheServerStopsReading) {
  FakeServer server(stops_reading());
  SocketcandBus client("127.0.0.1", server.port());
  client.open("can0", 1000000, ignore);

  std::string error;
  auto slowest = SteadyClock::duration::zero();
  for (int i = 0; i < kFramesToFill && error.empty(); ++i) {
    const auto start = SteadyClock::now();
    try {
      client.send(kFullFrame);
    } catch (const BusError& e) {
      error = e.what();
    }
    slowest = std::max(slowest, SteadyClock::now() - start);
  }
  ASSERT_FALSE(error.empty()) << "every send succeeded";
  EXPECT_EQ(error, "socketcand connection to 127.0.0.1:" + std::to_string(server.port()) +
                       " lost: the server took no frame for 1000 ms");
  EXPECT_GE(slowest, SocketcandBus::kSendTimeout);
  EXPECT_LT(slowest, SocketcandBus::kSendTimeout + kSlack);
  // The connection is gone for good, and says so at once.
  EXPECT_THAT(vantle::test::error_text<BusError>([&] { client.send(kFullFrame); }),
              EndsWith(" lost"));
}

TEST(SocketcandStalledServer, CloseReturnsWhileAnotherThreadWaitsInSend) {
  FakeServer server(stops_reading());
  SocketcandBus client("127.0.0.1", server.port());
  client.open("can0", 1000000, ignore);
  Filler filler([&] { client.send(kFullFrame); });
  ASSERT_TRUE(wait_until_stuck(filler));

  const auto start = SteadyClock::now();
  client.close();
  EXPECT_LT(SteadyClock::now() - start, kPatience) << seconds_since(start) << " s";
  EXPECT_FALSE(client.is_open());
  EXPECT_THAT(filler.join(), StartsWith("socketcand connection to 127.0.0.1:"));
}

// The device link on top: a transfer, the SYNC producer and disconnecting
// all end in bounded time while the connection cannot take a frame.
TEST(SocketcandStalledServer, DeviceLinkFailsAsUnavailableInsteadOfHanging) {
  FakeServer server(stops_reading());
  const std::uint16_t port = server.port();
  canopen::Network net(
      [port](const std::string&) { return std::make_unique<SocketcandBus>("127.0.0.1", port); });
  net.connect("can0");
  auto node = net.add_node(3, std::make_shared<const canopen::ObjectDictionary>());

  const std::vector<std::uint8_t> payload(kFullFrame.payload().begin(), kFullFrame.payload().end());
  Filler filler([&] { net.send_message(kFullFrame.id, payload); });
  ASSERT_TRUE(wait_until_stuck(filler));
  // SYNC sends from its own thread, which now also waits behind the filler.
  net.sync().start(0.001);

  auto start = SteadyClock::now();
  EXPECT_THROW(node->upload(0x1000, 0), canopen::DeviceUnavailableError);
  EXPECT_LT(SteadyClock::now() - start, SocketcandBus::kSendTimeout + kSlack)
      << "SDO upload took " << seconds_since(start) << " s";

  start = SteadyClock::now();
  net.sync().stop();
  EXPECT_LT(SteadyClock::now() - start, SocketcandBus::kSendTimeout + kSlack)
      << "stopping SYNC took " << seconds_since(start) << " s";

  start = SteadyClock::now();
  net.disconnect();
  EXPECT_LT(SteadyClock::now() - start, SocketcandBus::kSendTimeout + kSlack)
      << "disconnecting took " << seconds_since(start) << " s";

  EXPECT_THAT(filler.join(), HasSubstr("lost"));
}

// Servers that keep sending without ever completing the greeting: open()
// fails at its deadline or its byte cap, whichever comes first.
TEST(SocketcandGreeting, EndlessBytesWithoutAGreetingFailAtTheDeadlineOrTheCap) {
  struct Case {
    const char* name;
    std::string chunk;                // sent again and again
    std::chrono::milliseconds every;  // pause between chunks
    const char* error_ends;
    bool takes_the_whole_deadline;
  };
  const Case cases[] = {
      {"floods bytes", std::string(1024, 'x'), std::chrono::milliseconds(0),
       "no answer to connect in the first 4096 bytes", false},
      {"floods an endless message", "< h" + std::string(1021, 'i'), std::chrono::milliseconds(0),
       "no answer to connect in the first 4096 bytes", false},
      {"trickles bytes", "x", std::chrono::milliseconds(10), "no answer to connect within 3000 ms",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&c](tcp::Socket& s, const std::atomic<bool>& stopping) {
      const auto end = SteadyClock::now() + kServerLifetime;
      while (!stopping && SteadyClock::now() < end) {
        if (s.send_all(c.chunk, std::chrono::milliseconds(100)) != 0) {
          // The client has gone or stopped reading.
          idle_until(stopping);
          return;
        }
        std::this_thread::sleep_for(c.every);
      }
    });
    SocketcandBus client("127.0.0.1", server.port());
    const auto start = SteadyClock::now();
    const std::string error =
        vantle::test::error_text<BusError>([&] { client.open("can0", 1000000, ignore); });
    const auto took = SteadyClock::now() - start;
    EXPECT_THAT(error, EndsWith(c.error_ends));
    EXPECT_FALSE(client.is_open());
    if (c.takes_the_whole_deadline) {
      EXPECT_GE(took, SocketcandBus::kHandshakeTimeout);
    }
    EXPECT_LT(took, SocketcandBus::kHandshakeTimeout + kSlack)
        << "open took " << seconds_since(start) << " s";
  }
}

// The lines in `text`, without the empty one after the last newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(SocketcandFlood, BadFramesAreLoggedBrieflyAndGoodFramesStillArrive) {
  constexpr int kGoodFrames = 200;
  constexpr int kBadPerGood = 50;  // alternating two kinds of bad frames
  constexpr int kErrorReports = 40;
  const std::vector<std::string> noise = {
      "< frame 12G 0.000000 00 >",    // bad identifier
      "< frame 123 soon 00 >",        // bad time stamp
      "< frame 00000123 0.000000 >",  // extended: someone else's, never logged
  };

  FakeServer server([&](tcp::Socket& s, const std::atomic<bool>& stopping) {
    if (!handshake(s))
      return;
    std::string burst;
    for (int i = 0; i < kGoodFrames && !stopping; ++i) {
      burst.clear();
      for (int k = 0; k < kBadPerGood; ++k)
        burst += noise[static_cast<std::size_t>(k) % 2] + noise[2];
      if (i < kErrorReports)
        burst += "< error bus overrun >";
      burst += socketcand::format_frame(Frame(0x580 + (i % 128), {static_cast<std::uint8_t>(i)}),
                                        std::chrono::microseconds(i));
      if (s.send_all(burst, kPatience) != 0)
        return;
    }
    idle_until(stopping);
  });

  const auto start = SteadyClock::now();
  FrameLog log;
  std::vector<Frame> received;
  ::testing::internal::CaptureStderr();
  {
    SocketcandBus client("127.0.0.1", server.port());
    client.open("can0", 1000000, log.receiver());
    const bool all_arrived = log.wait_for(kGoodFrames);
    client.close();  // writes what is still held back
    received = log.frames();
    EXPECT_TRUE(all_arrived);
  }
  const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStderr());
  const double elapsed = seconds_since(start);

  std::vector<Frame> expected;
  for (int i = 0; i < kGoodFrames; ++i)
    expected.push_back(Frame(0x580 + (i % 128), {static_cast<std::uint8_t>(i)}));
  EXPECT_EQ(received, expected);

  // Each kind: the first few in full, then summaries whose counts add up to
  // the rest; no more than one summary per interval plus the final one.
  const std::string server_name = "socketcand at 127.0.0.1:" + std::to_string(server.port());
  struct Kind {
    std::string full_line;  // how a line in full starts
    std::string summary;    // how a summary ends
    long long total;
  };
  const Kind kinds[] = {
      {server_name + " sent a bad frame: ", " more bad frames from " + server_name,
       static_cast<long long>(kGoodFrames) * kBadPerGood},
      {server_name + " reports: bus overrun", " more error reports from " + server_name,
       kErrorReports},
  };
  const auto max_summaries =
      static_cast<std::size_t>(elapsed / LogThrottle::kSummaryInterval.count()) + 1;
  std::size_t accounted_lines = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.full_line);
    std::size_t full = 0;
    std::size_t summaries = 0;
    long long summed = 0;
    for (const auto& line : lines) {
      if (line.rfind(kind.full_line, 0) == 0) {
        ++full;
      } else if (line.size() > kind.summary.size() &&
                 line.compare(line.size() - kind.summary.size(), std::string::npos, kind.summary) ==
                     0) {
        ++summaries;
        summed += std::stoll(line);
      }
    }
    EXPECT_EQ(full, static_cast<std::size_t>(LogThrottle::kFirstLines));
    EXPECT_GE(summaries, 1u);
    EXPECT_LE(summaries, max_summaries);
    EXPECT_EQ(summed, kind.total - LogThrottle::kFirstLines);
    accounted_lines += full + summaries;
  }
  EXPECT_EQ(lines.size(), accounted_lines) << ::testing::PrintToString(lines);
}

// The throttle's rules on a made-up time line.
TEST(LogThrottle, FirstLinesInFullThenAtMostOneSummaryPerInterval) {
  struct Step {
    int at_ms;            // when the complaint comes
    const char* written;  // what report() returns; nullptr for nothing
  };
  const Step steps[] = {
      {0, "c1"},
      {0, "c2"},
      {100, "c3"},
      {200, "c4"},
      {300, "c5"},  // the first five in full
      {400, nullptr},
      {5000, nullptr},
      {10299, nullptr},           // held back
      {10300, "4 more widgets"},  // 10 s after the fifth line
      {10400, nullptr},
      {20299, nullptr},
      {20300, "3 more widgets"},
      {100000, "1 more widgets"},  // a lone late one
  };
  LogThrottle throttle("widgets");
  const SteadyClock::time_point t0{};
  int n = 0;
  for (const auto& step : steps) {
    const std::string line = "c" + std::to_string(++n);
    SCOPED_TRACE(line + " at " + std::to_string(step.at_ms) + " ms");
    const auto written = throttle.report(line, t0 + std::chrono::milliseconds(step.at_ms));
    if (step.written) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(*written, step.written);
    } else {
      EXPECT_FALSE(written.has_value()) << *written;
    }
  }
  EXPECT_FALSE(throttle.flush().has_value());
  EXPECT_FALSE(throttle.report("late", t0 + std::chrono::seconds(101)).has_value());
  EXPECT_EQ(throttle.flush(), "1 more widgets");
  EXPECT_FALSE(throttle.flush().has_value());
}

}  // namespace
}  // namespace vantle::can
