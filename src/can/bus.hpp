// The transport interface: one open CAN channel.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "can/frame.hpp"

namespace vantle::can {

/// Any failure of a transport: the channel cannot be opened, a frame cannot be
/// sent, the connection was lost. what() is meant for the user.
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One endpoint on a CAN channel.
///
/// Thread rules: open(), close() and send() may be called from any thread but
/// not concurrently with open() or close(). The receiver given to open() runs
/// on the transport's own receive thread, one frame at a time, in arrival
/// order; it must not block and must not call close().
class Bus {
 public:
  using Receiver = std::function<void(const Frame&)>;

  virtual ~Bus() = default;

  /// Opens `channel` at `bitrate` bit/s. Throws BusError.
  virtual void open(const std::string& channel, unsigned bitrate, Receiver receiver) = 0;
  /// Sends one frame. Throws BusError when the channel is not open or the
  /// frame cannot be sent.
  virtual void send(const Frame& frame) = 0;
  /// Closes the channel and joins the receive thread. Idempotent.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

/// Builds an unopened transport for a channel name.
using BusFactory = std::function<std::unique_ptr<Bus>(const std::string& channel)>;

}  // namespace vantle::can
