// A CAN channel reached over TCP through a socketcand server in raw mode: a
// CAN interface on another machine, or the simulator's shared virtual bus.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "can/bus.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/tcp.hpp"

namespace vantle::can {

class SocketcandBus final : public Bus {
 public:
  /// How long open() waits for the connection and for each answer of the
  /// handshake. Real time: these are network waits.
  static constexpr std::chrono::milliseconds kHandshakeTimeout{3000};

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
  /// or the server has closed it.
  void send(const Frame& frame) override;

  /// Ends the connection and joins the receive thread. Idempotent.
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
  Receiver receiver_;
  std::thread thread_;
  std::mutex send_mutex_;
  std::atomic<bool> open_{false};
  std::atomic<bool> lost_{false};
};

}  // namespace vantle::can
