// A CAN channel reached over TCP through a socketcand server in raw mode: a
// CAN interface on another machine, or the simulator's shared virtual bus.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "can/bus.hpp"
#include "can/log_throttle.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/tcp.hpp"

namespace vantle::can {

class SocketcandBus final : public Bus {
 public:
  /// How long open() waits for the connection and for each answer of the
  /// handshake, whatever else arrives meanwhile. Real time: these are
  /// network waits.
  static constexpr std::chrono::milliseconds kHandshakeTimeout{3000};

  /// The most open() reads before the handshake is through. Its answers are
  /// a few bytes each; a peer that sends more is not a socketcand server.
  static constexpr std::size_t kMaxHandshakeBytes = 4096;

  /// How long send() may take to hand one frame to the connection. A server
  /// that stops reading fills the socket; after this the connection counts
  /// as lost, so callers get a BusError well within an SDO timeout instead
  /// of hanging in the send.
  static constexpr std::chrono::milliseconds kSendTimeout{1000};

  /// A bus that will connect to the server at `host` (name or address) and
  /// `port`. Nothing happens until open().
  SocketcandBus(std::string host, std::uint16_t port = socketcand::kDefaultPort);
  ~SocketcandBus() override;
  SocketcandBus(const SocketcandBus&) = delete;
  SocketcandBus& operator=(const SocketcandBus&) = delete;

  /// Connects, opens `channel` (the server's interface name, e.g. can0) and
  /// switches to raw mode. The bit rate is that of the server's interface;
  /// `bitrate` is accepted and not sent. Throws BusError when the connection
  /// fails, the server refuses (its error text is included) or an answer does
  /// not come within kHandshakeTimeout.
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;

  /// Sends one frame; any thread. Throws BusError when not open, and
  /// "socketcand connection to HOST:PORT lost" once the connection has failed
  /// or the server has closed it. Returns or throws within kSendTimeout
  /// (plus the wait for a send of another thread); a frame the server does
  /// not take in that time ends the connection.
  void send(const Frame& frame) override;

  /// Ends the connection and joins the receive thread. Idempotent. Returns
  /// promptly also while another thread waits in send(), which then fails.
  void close() override;

  /// True from a successful open() until close(), also after the connection
  /// was lost (send() reports that).
  bool is_open() const override;

 private:
  std::string where() const;
  [[noreturn]] void fail_open(const std::string& channel, const std::string& reason);
  std::string await_message(const std::string& channel, const char* step);
  void expect_ok(const std::string& channel, const char* step);
  void receive_loop();

  const std::string host_;
  const std::uint16_t port_;

  tcp::Socket socket_;
  socketcand::MessageReader reader_;
  std::size_t handshake_bytes_ = 0;  // read by open() so far
  Receiver receiver_;
  std::thread thread_;
  std::mutex send_mutex_;
  std::atomic<bool> open_{false};
  std::atomic<bool> lost_{false};
};

}  // namespace vantle::can
