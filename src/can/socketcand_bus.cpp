/*
 * Exchanges CAN frames with a socketcand server as text messages over one TCP connection. open()
 * runs the handshake on the caller's thread: it awaits the greeting, then sends the open and
 * rawmode commands and expects an ok to each. After that a receive thread takes over the same
 * socket and message reader and passes parsed frames to the receiver, while send() writes from the
 * callers' threads under a mutex. open_ tells whether close() has work to do, and lost_ records
 * that the connection has ended, which makes later sends fail.
 */
#include "can/socketcand_bus.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

namespace vantle::can {

namespace sc = socketcand;

SocketcandBus::SocketcandBus(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

SocketcandBus::~SocketcandBus() {
  close();
}

std::string SocketcandBus::where() const {
  return host_ + ":" + std::to_string(port_);
}

// Closing the socket here, with open_ still false, leaves the bus ready for another open().
void SocketcandBus::fail_open(const std::string& channel, const std::string& reason) {
  socket_.close();
  throw BusError("cannot open " + channel + " on socketcand at " + where() + ": " + reason);
}

// Messages already buffered are returned before the socket is read, so two answers arriving in one
// TCP segment serve two calls. The time limit starts afresh on each call, while the byte limit
// covers the whole handshake.
std::string SocketcandBus::await_message(const std::string& channel, const char* step) {
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  const std::string no_answer = std::string("no answer to ") + step + " within " +
                                std::to_string(kHandshakeTimeout.count()) + " ms";
  char buffer[512];
  for (;;) {
    if (auto m = reader_.next())
      return *m;
    if (handshake_bytes_ >= kMaxHandshakeBytes) {
      fail_open(channel, std::string("no answer to ") + step + " in the first " +
                             std::to_string(kMaxHandshakeBytes) + " bytes");
    }
    // Checked before every read: a peer that keeps sending must not keep
    // the deadline from passing.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounding up keeps a remainder such as 0.4 ms as a 1 ms wait; truncated to 0 it would count
    // as expired too early.
    if (left.count() <= 0)
      fail_open(channel, no_answer);
    // Never zero, because the limit was checked above. After 4000 of 4096 bytes the read is cut
    // from 512 to 96.
    const std::size_t room = std::min(sizeof buffer, kMaxHandshakeBytes - handshake_bytes_);
    auto r = socket_.receive(buffer, room, left);
    switch (r.status) {
      case tcp::Received::Status::data:
        handshake_bytes_ += r.size;
        reader_.feed(std::string_view(buffer, r.size));
        break;
      case tcp::Received::Status::timeout:
        break;  // the deadline check above decides
      case tcp::Received::Status::closed:
        fail_open(channel, std::string("the server closed the connection at ") + step);
      case tcp::Received::Status::failed:
        fail_open(channel, tcp::error_text(r.error));
    }
  }
}

void SocketcandBus::expect_ok(const std::string& channel, const char* step) {
  const std::string m = await_message(channel, step);
  const auto words = sc::message_words(m);
  if (!words.empty() && words[0] == "ok")
    return;
  if (!words.empty() && words[0] == "error")
    fail_open(channel, sc::error_text(m));
  fail_open(channel, "unexpected answer \"" + m + "\" to " + step);
}

void SocketcandBus::open(const std::string& channel, unsigned /*bitrate*/, Receiver receiver) {
  if (open_)
    throw BusError("socketcand connection to " + where() + " is already open");
  // Spaces separate the words of a socketcand message and angle brackets delimit it, so a name
  // containing either would change the command sent.
  if (channel.empty() || channel.find_first_of(" \t\r\n<>") != std::string::npos) {
    throw BusError("bad socketcand bus name \"" + channel + "\"");
  }
  try {
    socket_ = tcp::connect(host_, port_, kHandshakeTimeout);
  } catch (const tcp::Error& e) {
    throw BusError("cannot connect to socketcand at " + where() + ": " + e.what());
  }
  // Discards partial messages and the byte count of an earlier connection, which would otherwise
  // spoil this handshake.
  reader_ = sc::MessageReader();
  handshake_bytes_ = 0;

  const std::string hi = await_message(channel, "connect");
  const auto words = sc::message_words(hi);
  if (words.size() != 1 || words[0] != "hi") {
    fail_open(channel, "unexpected greeting \"" + hi + "\"");
  }
  for (const auto& [command, step] : {std::pair{sc::format_message({"open", channel}), "open"},
                                      std::pair{sc::format_message({"rawmode"}), "rawmode"}}) {
    if (int err = socket_.send_all(command, kSendTimeout))
      fail_open(channel, tcp::error_text(err));
    expect_ok(channel, step);
  }

  // The receiver must be in place before the thread starts, as leftover frames may reach it at
  // once. lost_ is cleared first because the new thread may set it immediately.
  receiver_ = std::move(receiver);
  lost_ = false;
  open_ = true;
  thread_ = std::thread([this] { receive_loop(); });
}

void SocketcandBus::receive_loop() {
  LogThrottle bad_frames("bad frames from socketcand at " + where());
  LogThrottle server_errors("error reports from socketcand at " + where());
  LogThrottle handler_failures("CAN receive handler failures");
  char buffer[4096];
  for (;;) {
    // Messages left over from the handshake come first.
    while (auto m = reader_.next()) {
      const auto words = sc::message_words(*m);
      if (words.empty())
        continue;
      if (words[0] == "frame") {
        auto parsed = sc::parse_frame(*m);
        if (auto* f = std::get_if<Frame>(&parsed)) {
          try {
            receiver_(*f);
          } catch (const std::exception& e) {
            handler_failures.log(std::string("CAN receive handler failed: ") + e.what());
          }
        } else if (const auto& error = std::get<sc::ProtocolError>(parsed);
                   error.kind != sc::ProtocolErrorKind::extended_identifier) {
          // Extended frames are someone else's traffic; anything else
          // unreadable is worth a line.
          bad_frames.log("socketcand at " + where() + " sent a bad frame: " + error.text);
        }
      } else if (words[0] == "error") {
        server_errors.log("socketcand at " + where() + " reports: " + sc::error_text(*m));
      }
    }
    auto r = socket_.receive(buffer, sizeof buffer);
    // Any status but data ends the loop, including the end of stream that close() or a failed
    // send() causes through shutdown(). open_ stays as it is, so close() still has to join the
    // thread.
    if (r.status != tcp::Received::Status::data) {
      lost_ = true;
      break;
    }
    reader_.feed(std::string_view(buffer, r.size));
  }
  for (auto* throttle : {&bad_frames, &server_errors, &handler_failures}) {
    if (auto out = throttle->flush())
      std::cerr << *out << '\n';
  }
}

// The lock keeps the bytes of two frames from mixing in the stream. It also makes close() wait for
// a running send before it closes the socket.
void SocketcandBus::send(const Frame& frame) {
  std::lock_guard lock(send_mutex_);
  if (!open_)
    throw BusError("socketcand connection to " + where() + " is not open");
  if (lost_)
    throw BusError("socketcand connection to " + where() + " lost");
  const int err = socket_.send_all(sc::format_send(frame), kSendTimeout);
  if (err == 0)
    return;
  // Part of the frame may have gone out, so the stream is unusable either
  // way; ending it also ends the receive thread.
  lost_ = true;
  socket_.shutdown();
  if (err == tcp::kTimedOut) {
    throw BusError("socketcand connection to " + where() + " lost: the server took no frame for " +
                   std::to_string(kSendTimeout.count()) + " ms");
  }
  throw BusError("socketcand connection to " + where() + " lost");
}

void SocketcandBus::close() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw BusError("socketcand connection closed from its own receive thread");
  }
  // The exchange lets one caller do the teardown; a second one returns at once, perhaps before the
  // first has finished.
  if (!open_.exchange(false))
    return;
  // Comes before taking send_mutex_, since a blocked send() holds that lock for up to 1000 ms and
  // the shutdown makes it fail early. It also wakes the receive thread, without which join() could
  // wait forever.
  socket_.shutdown();
  thread_.join();
  std::lock_guard lock(send_mutex_);
  socket_.close();
  receiver_ = nullptr;
}

bool SocketcandBus::is_open() const {
  return open_;
}

}  // namespace vantle::can
