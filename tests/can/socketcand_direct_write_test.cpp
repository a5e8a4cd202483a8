// The socketcand server writes a message straight to the client's socket
// when nothing waits before it, and through the client's writer otherwise;
// a client's frame and the answers to it are delivered on its reading thread.
// Whichever way a message goes, the client reads them in posting order, and a
// client that stops reading is still dropped at its queue limit. A reading
// thread that looks for the next message before it sleeps misses none.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "can/frame_log.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "can/virtual_bus.hpp"
#include "support/raw_socketcand_client.hpp"

namespace vantle::can {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using RawClient = test::RawSocketcandClient;

std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "direct-write" + std::to_string(++n);
}

Frame numbered(std::uint32_t id, unsigned n) {
  return Frame(id, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0x55, 0xAA});
}

unsigned number(const Frame& f) {
  return f.data[0] | unsigned(f.data[1]) << 8;
}

// The frame a "< frame ... >" message carries; fails the test on anything
// else, such as a message torn by interleaved writes.
Frame frame_of(const std::string& message) {
  auto parsed = socketcand::parse_frame(message);
  if (const auto* e = std::get_if<socketcand::ProtocolError>(&parsed)) {
    ADD_FAILURE() << "\"" << message << "\": " << e->text;
    return Frame();
  }
  return std::get<Frame>(parsed);
}

// Small socket buffers on both ends, so that a client that pauses fills them
// after a few dozen frames and the server's writer takes over.
SocketcandServer::Limits small_buffers() {
  SocketcandServer::Limits limits;
  limits.client_socket_buffer = 4096;
  limits.bus_frames_per_second = 0;
  return limits;
}
constexpr int kClientReceiveBuffer = 4096;

TEST(SocketcandDirectWrite, PostingOrderHoldsWhileTheSocketFillsAndEmpties) {
  SocketcandServer server(0, "127.0.0.1", small_buffers());
  server.start();
  const auto channel = fresh_channel();
  RawClient client(server.port(), kClientReceiveBuffer);
  ASSERT_TRUE(client.join(channel, true));
  VirtualBus sender;
  sender.open(channel, 0, [](const Frame&) {});

  unsigned sent = 0;
  unsigned read = 0;
  const auto send = [&](unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      ASSERT_NO_THROW(sender.send(numbered(0x181, sent++)));
  };
  const auto read_all = [&] {
    for (; read < sent; ++read) {
      const auto m = client.next();
      ASSERT_FALSE(m.empty()) << "frame " << read << " of " << sent << " did not come";
      ASSERT_EQ(number(frame_of(m)), read);
    }
  };
  // Bursts far beyond both socket buffers while the client does not read,
  // then everything read; single frames in between go straight out.
  for (const unsigned burst : {1u, 600u, 1u, 1u, 300u, 1u, 1200u, 1u}) {
    send(burst);
    ASSERT_TRUE(eventually([] { return VirtualBus::drained(); }));
    // One more, posted while the earlier ones still wait in the queue.
    send(1);
    read_all();
  }
  EXPECT_EQ(server.client_count(), 1u);
}

TEST(SocketcandDirectWrite, ClientThatStopsReadingIsDroppedAtTheQueueLimit) {
  SocketcandServer::Limits limits = small_buffers();
  limits.client_queue_messages = 64;
  // Far beyond the test: only the queue limit can drop the client.
  limits.client_send_timeout = 60s;
  SocketcandServer server(0, "127.0.0.1", limits);
  server.start();
  const auto channel = fresh_channel();
  RawClient stopping(server.port(), kClientReceiveBuffer);
  ASSERT_TRUE(stopping.join(channel, true));
  testing::FrameLog log;
  VirtualBus sender, reader;
  reader.open(channel, 0, log.receiver());
  sender.open(channel, 0, [](const Frame&) {});

  // Read while it lasts: the frames go straight to the socket.
  constexpr unsigned kRead = 20;
  for (unsigned i = 0; i < kRead; ++i) {
    sender.send(numbered(0x181, i));
    ASSERT_EQ(number(frame_of(stopping.next())), i);
  }
  // Then never again.
  unsigned sent = kRead;
  for (int step = 0; step < 200 && server.client_count() > 0; ++step) {
    for (int i = 0; i < 32; ++i)
      ASSERT_NO_THROW(sender.send(numbered(0x181, sent++)));
    ASSERT_TRUE(log.wait_for(sent)) << sent;
  }
  EXPECT_EQ(server.client_count(), 0u);
  EXPECT_TRUE(stopping.closed_by_server());
}

TEST(SocketcandDirectWrite, RequestAndItsAnswerReachEveryClientInOrder) {
  constexpr unsigned kRounds = 100;
  SocketcandServer server(0, "127.0.0.1", small_buffers());
  server.start();
  const auto channel = fresh_channel();
  RawClient requester(server.port());
  RawClient watcher(server.port());
  ASSERT_TRUE(requester.join(channel, true));
  ASSERT_TRUE(watcher.join(channel, true));
  // An in-process node that answers every request at once.
  VirtualBus answerer;
  answerer.open(channel, 0, [&answerer](const Frame& f) {
    if (f.id == 0x603)
      answerer.send(numbered(0x583, number(f)));
  });

  for (unsigned i = 0; i < kRounds; ++i) {
    requester.send(socketcand::format_send(numbered(0x603, i)));
    const auto answer = requester.next();
    ASSERT_EQ(frame_of(answer), numbered(0x583, i)) << answer;
  }
  for (unsigned i = 0; i < kRounds; ++i) {
    ASSERT_EQ(frame_of(watcher.next()), numbered(0x603, i));
    ASSERT_EQ(frame_of(watcher.next()), numbered(0x583, i));
  }
}

TEST(SocketcandReceiveSpin, ReaderThatLooksBeforeSleepingServesEachRequestAndSeesItsClientGo) {
  SocketcandServer server(0, "127.0.0.1", small_buffers());
  // Far beyond the test: a request or a departure that the looking missed
  // would go unseen until the test has failed.
  server.receive_spin = 60s;
  server.start();
  const auto channel = fresh_channel();
  VirtualBus answerer;
  answerer.open(channel, 0, [&answerer](const Frame& f) {
    if (f.id == 0x603)
      answerer.send(numbered(0x583, number(f)));
  });
  {
    RawClient requester(server.port());
    ASSERT_TRUE(requester.join(channel, true));
    for (unsigned i = 0; i < 50; ++i) {
      requester.send(socketcand::format_send(numbered(0x603, i)));
      const auto answer = requester.next();
      ASSERT_EQ(frame_of(answer), numbered(0x583, i)) << answer;
    }
    EXPECT_EQ(server.client_count(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return server.client_count() == 0; }));
}

TEST(TcpReceiveNow, ReportsNothingYetThenDataThenTheEnd) {
  tcp::Listener listener("127.0.0.1", 0);
  tcp::Socket client = tcp::connect("127.0.0.1", listener.port(), 3000ms);
  auto server = listener.accept();
  ASSERT_TRUE(server);
  char buffer[64];
  EXPECT_EQ(server->receive_now(buffer, sizeof buffer).status, tcp::Received::Status::timeout);
  ASSERT_EQ(client.send_all("< echo >"), 0);
  tcp::Received r;
  ASSERT_TRUE(eventually([&] {
    r = server->receive_now(buffer, sizeof buffer);
    return r.status != tcp::Received::Status::timeout;
  }));
  ASSERT_EQ(r.status, tcp::Received::Status::data);
  EXPECT_EQ(std::string(buffer, r.size), "< echo >");
  client.close();
  ASSERT_TRUE(eventually([&] {
    r = server->receive_now(buffer, sizeof buffer);
    return r.status != tcp::Received::Status::timeout;
  }));
  EXPECT_EQ(r.status, tcp::Received::Status::closed);
}

TEST(TcpSendNow, TakesWhatFitsWithoutWaitingThenReportsALostPeer) {
  tcp::Listener listener("127.0.0.1", 0);
  tcp::Socket client = tcp::connect("127.0.0.1", listener.port(), 3000ms);
  auto server = listener.accept();
  ASSERT_TRUE(server);
  server->set_send_buffer(4096);

  EXPECT_EQ(server->send_now("< hi >").size, 6u);
  // A peer that does not read: the buffers fill and a send takes part or none.
  const std::string chunk(64 * 1024, 'x');
  std::size_t total = 6;
  tcp::Socket::Sent sent;
  for (int i = 0; i < 100; ++i) {
    sent = server->send_now(chunk);
    ASSERT_EQ(sent.error, 0);
    total += sent.size;
    if (sent.size < chunk.size())
      break;
  }
  EXPECT_LT(sent.size, chunk.size()) << "the buffers never filled";

  // What was taken is what arrives.
  std::size_t received = 0;
  char buffer[65536];
  while (received < total) {
    const auto r = client.receive(buffer, sizeof buffer, 5000ms);
    ASSERT_EQ(r.status, tcp::Received::Status::data);
    received += r.size;
  }
  EXPECT_EQ(received, total);

  client.close();
  // The peer's reset shows on a later send, never as SIGPIPE.
  EXPECT_TRUE(eventually([&] { return server->send_now("< x >").error != 0; }));
}

}  // namespace
}  // namespace vantle::can
