// A Linux SocketCAN interface (can0, vcan0, ...) through a raw CAN socket.
#pragma once

#include <string>
#include <thread>

#include "can/bus.hpp"

namespace vantle::can {

/// Sends and receives classic frames with 11-bit identifiers on one SocketCAN
/// interface. Frames this endpoint sends are not delivered back to it; error
/// frames, remote frames and frames with extended identifiers are dropped.
/// On systems other than Linux every open() fails.
class SocketCanBus final : public Bus {
 public:
  SocketCanBus() = default;
  ~SocketCanBus() override;
  SocketCanBus(const SocketCanBus&) = delete;
  SocketCanBus& operator=(const SocketCanBus&) = delete;

  /// Binds to the interface named `channel`. The bit rate is a setting of the
  /// interface itself (ip link set CHANNEL type can bitrate N), made outside
  /// this program; `bitrate` is accepted and not applied. Throws BusError,
  /// e.g. "cannot open SocketCAN interface can0: No such device".
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;

  /// Queues one frame on the interface. Throws BusError when not open or when
  /// the kernel refuses it (interface down, transmit queue full).
  void send(const Frame& frame) override;

  /// Stops and joins the receive thread and closes the socket. Idempotent.
  void close() override;
  bool is_open() const override { return fd_ >= 0; }

 private:
  void receive_loop();

  std::string channel_;
  int fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the receive thread's poll()
  Receiver receiver_;
  std::thread thread_;
};

}  // namespace vantle::can
