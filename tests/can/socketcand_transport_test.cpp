// The socketcand client and server over loopback TCP: frames relayed between
// network clients and in-process endpoints of the same virtual channel, the
// handshake and its failures, and misbehaving or vanishing peers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "can/frame_log.hpp"
#include "can/socketcand_bus.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "can/virtual_bus.hpp"
#include "support/error_text.hpp"

namespace vantle::can {
namespace {

using ::testing::EndsWith;
using testing::eventually;
using testing::FrameLog;
using ::testing::HasSubstr;
using testing::kPatience;

// Endpoints that open the same channel name hear each other, so each test needs a name of its own.
// The counter gives sockcand-test1, then sockcand-test2, and so on.
std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "sockcand-test" + std::to_string(++n);
}

const Bus::Receiver ignore = [](const Frame&) {};

// Speaks the protocol by hand, to send what SocketcandBus never would.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port)
      : socket_(tcp::connect("127.0.0.1", port, std::chrono::milliseconds(3000))) {}

  // A fatal assertion in a helper returns from the helper only, so the calling test goes on after
  // a failed send.
  void send(const std::string& text) { ASSERT_EQ(socket_.send_all(text), 0); }

  // The next message from the server; empty when none comes in time.
  std::string next() {
    // Buffered messages are handed out before the socket is read, because one read can bring
    // several. Reading first could wait for data while an answer already lies in the reader.
    char buf[256];
    for (;;) {
      if (auto m = reader_.next())
        return *m;
      // The time limit applies to each read, not to the whole message, so a message arriving in
      // pieces may take longer.
      auto r = socket_.receive(buf, sizeof buf,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      // A closed connection ends up here too and gives the same empty string as a timeout.
      if (r.status != tcp::Received::Status::data)
        return "";
      reader_.feed(std::string_view(buf, r.size));
    }
  }

  tcp::Socket& socket() { return socket_; }

 private:
  tcp::Socket socket_;
  // Keeps bytes beyond the message just returned, so it has to live as long as the connection.
  socketcand::MessageReader reader_;
};

// Runs a server on a port the system picks and records the bus name at each call of the open hook.
// A new fixture is built for each test, so the record starts empty and the channel is fresh.
class SocketcandTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before start(), so that even the first client meets the hook. The list is locked because
    // the server fills it while the test reads it.
    server_.on_open = [this](const std::string& bus) {
      std::lock_guard lock(opened_mutex_);
      opened_.push_back(bus);
    };
    server_.start();
    ASSERT_NE(server_.port(), 0);
  }

  // Returns a copy made under the lock, so the caller can compare it while the hook may still add
  // names.
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  SocketcandServer server_{0};
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  const std::string channel_ = fresh_channel();
};

TEST_F(SocketcandTransport, FramesTravelEveryWayBetweenClientsAndInProcessEndpoints) {
  // The logs are declared before the buses and so are destroyed after them; the receivers that
  // fill them must not outlive them.
  FrameLog local_log, log1, log2;
  VirtualBus local;
  SocketcandBus c1("127.0.0.1", server_.port());
  SocketcandBus c2("localhost", server_.port());
  local.open(channel_, 1000000, local_log.receiver());
  c1.open(channel_, 1000000, log1.receiver());
  c2.open(channel_, 1000000, log2.receiver());
  EXPECT_TRUE(c1.is_open());
  // The hook runs for each network client that opens the bus, not once per channel, and the
  // in-process endpoint does not count: three opens, two entries. Each entry is there by the time
  // the client's open() returns.
  EXPECT_EQ(opened(), (std::vector<std::string>{channel_, channel_}));

  // The three frames cover the limits: full data, the lowest identifier, and the highest
  // identifier with no data.
  const Frame f1(0x181, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  const Frame f2(0x000, {0x81, 0x00});
  const Frame f3(0x7FF, {});

  // Each sender waits until the previous frame has reached everyone, so that
  // every log's order is fixed; and a frame that came back to its own sender
  // would show up in that sender's log ahead of the next one.
  c1.send(f1);
  ASSERT_TRUE(local_log.wait_for(1));
  ASSERT_TRUE(log2.wait_for(1));
  c2.send(f2);
  ASSERT_TRUE(local_log.wait_for(2));
  ASSERT_TRUE(log1.wait_for(1));
  local.send(f3);
  ASSERT_TRUE(log1.wait_for(2));
  ASSERT_TRUE(log2.wait_for(2));

  EXPECT_EQ(local_log.frames(), (std::vector<Frame>{f1, f2}));
  EXPECT_EQ(log1.frames(), (std::vector<Frame>{f2, f3}));
  EXPECT_EQ(log2.frames(), (std::vector<Frame>{f1, f3}));
}

TEST_F(SocketcandTransport, ClientsOfOtherChannelsAndDepartedClientsDoNotInterfere) {
  const std::string other = fresh_channel();
  FrameLog local_log, log_other;
  VirtualBus local;
  local.open(channel_, 1000000, local_log.receiver());
  SocketcandBus stays("127.0.0.1", server_.port());
  stays.open(channel_, 1000000, ignore);
  SocketcandBus elsewhere("127.0.0.1", server_.port());
  elsewhere.open(other, 1000000, log_other.receiver());
  {
    SocketcandBus leaves("127.0.0.1", server_.port());
    leaves.open(channel_, 1000000, ignore);
    // The client goes away right after this send, and the frame must still arrive.
    leaves.send(Frame(0x100, {1}));
  }  // closed mid-session
  // Waiting here fixes the order: 0x100 is in the log before 0x101 is sent on another connection.
  ASSERT_TRUE(local_log.wait_for(1));
  stays.send(Frame(0x101, {2}));
  elsewhere.send(Frame(0x102, {3}));
  local.send(Frame(0x103, {4}));
  ASSERT_TRUE(local_log.wait_for(2));
  // 0x102 went out on the other channel and 0x103 is the endpoint's own frame, so neither may
  // appear.
  EXPECT_EQ(local_log.frames(), (std::vector<Frame>{Frame(0x100, {1}), Frame(0x101, {2})}));

  VirtualBus other_local;
  other_local.open(other, 1000000, ignore);
  other_local.send(Frame(0x104, {5}));
  ASSERT_TRUE(log_other.wait_for(1));
  // The log holds this one frame only: 0x102 was this client's own, and the rest travelled on the
  // other channel.
  EXPECT_EQ(log_other.frames(), std::vector<Frame>{Frame(0x104, {5})});
}

TEST_F(SocketcandTransport, ServerAnswersBadCommandsWithErrorsAndKeepsTheConnection) {
  FrameLog local_log;
  VirtualBus local;
  local.open(channel_, 1000000, local_log.receiver());

  RawClient raw(server_.port());
  EXPECT_EQ(raw.next(), "< hi >");
  // Before a bus is open only "open" (and "echo") make sense.
  for (const char* early : {"< send 123 1 AA >", "< rawmode >"}) {
    SCOPED_TRACE(early);
    raw.send(early);
    EXPECT_THAT(raw.next(), HasSubstr("< error "));
  }
  raw.send("< open " + channel_ + " >");
  EXPECT_EQ(raw.next(), "< ok >");
  raw.send("< rawmode >");
  EXPECT_EQ(raw.next(), "< ok >");

  struct Case {
    const char* command;
    const char* error_mentions;
  };
  // The cases share one connection, so each also shows that the error before it left the session
  // usable. The answer has to name the cause, such as the identifier 12G that could not be read.
  const Case bad[] = {
      {"< bogus >", "unknown command"},     {"< >", "empty"},
      {"< open other >", "already open"},   {"< send 12G 1 AA >", "12G"},
      {"< send 123 2 AA >", "data length"}, {"< send 00000123 0 >", "extended"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.command);
    raw.send(c.command);
    const std::string answer = raw.next();
    EXPECT_THAT(answer, HasSubstr("< error "));
    EXPECT_THAT(answer, HasSubstr(c.error_mentions));
  }
  // Answers come in order, so getting the echo next also shows that no bad command produced a
  // second answer.
  raw.send("< echo >");
  EXPECT_EQ(raw.next(), "< echo >");

  // Still relaying both ways, also when a command arrives in pieces and with
  // noise around it.
  raw.send("noise < se");
  raw.send("nd 321 2 0A 0B > noise");
  // A good send is not acknowledged, so its arrival can only be seen at the other endpoint.
  ASSERT_TRUE(local_log.wait_for(1));
  EXPECT_EQ(local_log.frames(), std::vector<Frame>{Frame(0x321, {0x0A, 0x0B})});
  local.send(Frame(0x0F0, {0xFE}));
  // Had the send been answered, that answer would come out here and fail to parse as a frame.
  auto parsed = socketcand::parse_frame(raw.next());
  ASSERT_TRUE(std::holds_alternative<Frame>(parsed));
  EXPECT_EQ(std::get<Frame>(parsed), Frame(0x0F0, {0xFE}));
}

TEST_F(SocketcandTransport, FramesReachAClientOnlyAfterRawMode) {
  VirtualBus local;
  local.open(channel_, 1000000, ignore);
  RawClient raw(server_.port());
  EXPECT_EQ(raw.next(), "< hi >");
  raw.send("< open " + channel_ + " >");
  EXPECT_EQ(raw.next(), "< ok >");
  local.send(Frame(0x111, {1}));  // dropped: not in raw mode yet
  // Delivery runs apart from send(). Without this wait the frame could still be under way when raw
  // mode starts, and would then reach the client.
  ASSERT_TRUE(eventually([] { return VirtualBus::drained(); }));
  raw.send("< rawmode >");
  // The answer being the very next message shows that 0x111 was not passed on before it.
  EXPECT_EQ(raw.next(), "< ok >");
  local.send(Frame(0x222, {2}));
  auto parsed = socketcand::parse_frame(raw.next());
  ASSERT_TRUE(std::holds_alternative<Frame>(parsed));
  EXPECT_EQ(std::get<Frame>(parsed), Frame(0x222, {2}));
}

TEST_F(SocketcandTransport, RefusedOpenReportsTheServersText) {
  // A channel that is down makes the open fail on the server's side, after the connection itself
  // has succeeded.
  VirtualBus::set_channel_down(channel_, true);
  SocketcandBus client("127.0.0.1", server_.port());
  const std::string error =
      vantle::test::error_text<BusError>([&] { client.open(channel_, 1000000, ignore); });
  EXPECT_THAT(error, HasSubstr("cannot open " + channel_ + " on socketcand at 127.0.0.1:"));
  EXPECT_THAT(error, HasSubstr("is down"));
  EXPECT_FALSE(client.is_open());
  VirtualBus::set_channel_down(channel_, false);
  // The same object can be opened again after a refusal, so a failed open() must leave nothing
  // behind.
  client.open(channel_, 1000000, ignore);
  EXPECT_TRUE(client.is_open());
}

TEST_F(SocketcandTransport, FailingOpenHookIsReportedToTheClient) {
  // Replaces the fixture's hook before any client connects. What it throws must travel as an error
  // message and come out in the client's BusError.
  server_.on_open = [](const std::string& bus) {
    throw std::runtime_error("no simulated nodes for " + bus);
  };
  SocketcandBus client("127.0.0.1", server_.port());
  EXPECT_THAT(vantle::test::error_text<BusError>([&] { client.open("nodes", 1000000, ignore); }),
              HasSubstr("no simulated nodes for nodes"));
  EXPECT_FALSE(client.is_open());
}

TEST_F(SocketcandTransport, LostConnectionMakesEverySendFail) {
  SocketcandBus client("127.0.0.1", server_.port());
  client.open(channel_, 1000000, ignore);
  client.send(Frame(0x80, {}));
  // Built before the server stops, because port() gives 0 afterwards.
  const std::string lost =
      "socketcand connection to 127.0.0.1:" + std::to_string(server_.port()) + " lost";
  server_.stop();

  std::string error;
  // The first sends after the stop may still succeed, since TCP can accept data before the loss is
  // noticed. The helper gives "(no error)" when nothing was thrown, so this repeats until a send
  // fails.
  ASSERT_TRUE(eventually([&] {
    error = vantle::test::error_text<BusError>([&] { client.send(Frame(0x80, {})); });
    return error != "(no error)";
  }));
  EXPECT_EQ(error, lost);
  EXPECT_EQ(vantle::test::error_text<BusError>([&] { client.send(Frame(0x80, {})); }), lost);
  // Losing the connection does not close the bus. It counts as open, with each send failing, until
  // close() is called; after that the error changes to "not open".
  EXPECT_TRUE(client.is_open());
  client.close();
  // A second close() has to be harmless.
  client.close();
  EXPECT_FALSE(client.is_open());
  EXPECT_THAT(vantle::test::error_text<BusError>([&] { client.send(Frame(0x80, {})); }),
              HasSubstr("not open"));
}

TEST(SocketcandClient, ConnectingWhereNothingListensFails) {
  std::uint16_t port;
  {
    // Borrows a free port from the system and gives it back at the end of the block, which leaves
    // a number where a connection is refused.
    SocketcandServer probe(0);
    probe.start();
    port = probe.port();
  }  // the port is free again
  SocketcandBus client("127.0.0.1", port);
  EXPECT_EQ(
      vantle::test::error_text<BusError>([&] { client.open("can0", 1000000, ignore); }),
      "cannot connect to socketcand at 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_FALSE(client.is_open());
  EXPECT_THROW(client.send(Frame(0x80, {})), BusError);
}

// A scripted server plays each faulty handshake, and the error must name both the bus and the step
// that went wrong.
TEST(SocketcandClient, BadHandshakesFailClearly) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // sent one per command received
    const char* error_ends;
  };
  // The greeting is sent unasked, the second answer replies to open and the third to rawmode. So
  // "odd answer" gets through two steps and fails at the last, while an empty list closes the
  // connection with no greeting.
  const Case cases[] = {
      {"closes at once", {}, "the server closed the connection at connect"},
      {"wrong greeting", {"< hello >"}, "unexpected greeting \"< hello >\""},
      {"refuses the bus", {"< hi >", "< error no such device >"}, ": no such device"},
      {"odd answer", {"< hi >", "< ok >", "< what >"}, "unexpected answer \"< what >\" to rawmode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::Listener listener("127.0.0.1", 0);
    std::thread fake([&] {
      // Gives nothing when the listener is cancelled before a client has come.
      auto s = listener.accept();
      if (!s)
        return;
      socketcand::MessageReader reader;
      char buf[256];
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        // The first answer is the greeting, which the client waits for before it sends anything;
        // waiting for a command here would leave both sides stuck.
        if (i > 0) {
          // Wait for the client's next command before answering it.
          while (!reader.next()) {
            auto r = s->receive(buf, sizeof buf);
            if (r.status != tcp::Received::Status::data)
              return;
            reader.feed(std::string_view(buf, r.size));
          }
        }
        s->send_all(c.answers[i]);
      }
    });
    SocketcandBus client("127.0.0.1", listener.port());
    const std::string error =
        vantle::test::error_text<BusError>([&] { client.open("can0", 1000000, ignore); });
    EXPECT_THAT(error, HasSubstr("cannot open can0 on socketcand at 127.0.0.1:"));
    EXPECT_THAT(error, EndsWith(c.error_ends));
    EXPECT_FALSE(client.is_open());
    // Wakes the thread if it is still waiting in accept(), so that the join below cannot hang. The
    // join is needed on every round, because destroying a running std::thread ends the program.
    listener.cancel();
    fake.join();
  }
}

TEST(SocketcandClient, BadBusNamesAreRefusedBeforeConnecting) {
  // Nothing is expected to answer on this port. If the name were checked only after connecting,
  // the error would be about the connection instead.
  SocketcandBus client("127.0.0.1", 1);
  // The name is placed inside an open message, where a blank would split it into two words and a
  // bracket would break the message.
  for (const char* name : {"", "can 0", "can0>", "<x"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(vantle::test::error_text<BusError>([&] { client.open(name, 1000000, ignore); }),
                HasSubstr("bad socketcand bus name"));
  }
}

TEST(SocketcandServer, PortInUseAndDoubleStartAreErrors) {
  SocketcandServer first(0);
  first.start();
  // The refused second start must leave the first one running, as the port has to stay taken for
  // the check below.
  EXPECT_THROW(first.start(), BusError);
  SocketcandServer second(first.port());
#if defined(_WIN32)
  const std::string in_use = tcp::error_text(10048);  // WSAEADDRINUSE, in the system's words
#else
  const std::string in_use = "Address already in use";
#endif
  EXPECT_THAT(
      vantle::test::error_text<BusError>([&] { second.start(); }),
      HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": " + in_use));
  first.stop();
  // Stopping twice is allowed, and the port reads 0 again once the server is down.
  first.stop();
  EXPECT_EQ(first.port(), 0);
}

}  // namespace
}  // namespace vantle::can
