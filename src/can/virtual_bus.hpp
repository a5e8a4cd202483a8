// The in-process virtual CAN bus: every endpoint opened on the same channel
// name in one process receives the frames that all the others send, in the
// order they were sent, on the channel's one delivery thread.
#pragma once

#include <memory>
#include <string>

#include "can/bus.hpp"

namespace vantle::can {

class VirtualBus final : public Bus {
 public:
  VirtualBus();
  ~VirtualBus() override;
  VirtualBus(const VirtualBus&) = delete;
  VirtualBus& operator=(const VirtualBus&) = delete;

  /// Joins the channel; the bit rate is accepted as given. Fails while the
  /// channel is down.
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;
  /// Queues the frame for every other endpoint of the channel; the sender does
  /// not receive its own frame. Fails while the channel is down.
  void send(const Frame& frame) override;
  void close() override;
  bool is_open() const override;

  /// True when no frame is queued or being handled on any channel: the
  /// virtual clock's idle check.
  static bool idle();

  /// Fault injection: a channel that is down refuses to open and to send, as
  /// an unplugged adapter does. Endpoints already open stay open.
  static void set_channel_down(const std::string& channel, bool down);

  struct Endpoint;  // implementation detail

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantle::can
