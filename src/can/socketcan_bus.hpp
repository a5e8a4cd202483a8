// A Linux SocketCAN interface (can0, vcan0, ...) through a raw CAN socket.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "can/bus.hpp"

namespace vantle::can {

namespace socketcan {

/// How long a send keeps trying while the interface's transmit queue is full.
/// A node scan sends 127 requests back to back and an interface queues 10
/// frames by default; at 125 kbit/s ten frames leave in about 10 ms.
inline constexpr std::chrono::milliseconds kFullQueueWait{100};

/// The pause between two tries. The kernel says "queue full" (ENOBUFS) but
/// does not signal when room comes free, so the sender waits a little.
inline constexpr std::chrono::milliseconds kFullQueuePause{1};

/// Why this system offers no SocketCAN: "" when the kernel makes CAN sockets,
/// otherwise a reason for the user ("SocketCAN is only available on Linux",
/// or the kernel's refusal, e.g. "Address family not supported by protocol").
std::string unavailable();

/// One try at handing a frame to the kernel, without blocking: 0, or the
/// error number.
using WriteAttempt = std::function<int()>;

/// The write step of SocketCanBus::send(), apart so that a full queue can be
/// tried without a CAN interface. Repeats `attempt` while it fails with
/// ENOBUFS or EAGAIN (queue or socket buffer full), for up to kFullQueueWait,
/// and at once after EINTR. Throws BusError "cannot send on SocketCAN
/// interface CHANNEL: TEXT" with the last error otherwise. Any thread.
void write_frame(const std::string& channel, const WriteAttempt& attempt);

}  // namespace socketcan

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
  /// this program; `bitrate` is accepted and not applied. Throws BusError
  /// naming the interface: "cannot open SocketCAN interface can0: " followed by
  /// "No such device", "the interface is down (ip link set can0 up)" or "not a
  /// CAN interface".
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;

  /// Queues one frame on the interface, waiting up to socketcan::
  /// kFullQueueWait for room in a full transmit queue. Throws BusError when
  /// not open or when the kernel refuses it (interface down, queue still full).
  void send(const Frame& frame) override;

  /// Stops and joins the receive thread and closes the socket. Idempotent.
  void close() override;
  bool is_open() const override { return fd_ >= 0; }

  /// The kernel's index of the interface bound by open(); 0 when closed. An
  /// interface deleted and made again gets a new index, and a socket bound to
  /// the old one stays deaf: compare with if_nametoindex() to notice.
  unsigned interface_index() const { return index_; }

 private:
  void receive_loop();

  std::string channel_;
  unsigned index_ = 0;
  int fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the receive thread's poll()
  Receiver receiver_;
  std::thread thread_;
};

}  // namespace vantle::can
