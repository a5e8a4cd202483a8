// The in-process virtual CAN bus: every endpoint opened on the same channel
// name in one process receives the frames that all the others send, in the
// order they were sent, on the channel's one delivery thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "can/bus.hpp"

namespace vantle::can {

/// Frames one endpoint may have waiting on its channel: a segmented transfer
/// or a burst of PDOs fits; a flooding sender waits for its own frames only.
inline constexpr std::size_t kEndpointQueueFrames = 256;
/// Frames a channel holds in all: about half a second of a full 1 Mbit/s bus.
inline constexpr std::size_t kChannelQueueFrames = 4096;
/// Extra room for frames sent from a delivery thread (a node's answers): they
/// cannot wait, so beyond this they are lost, as on an overloaded controller.
inline constexpr std::size_t kDeliveryReserveFrames = 1024;
/// Longest an ordinary sender waits for room before its send fails.
inline constexpr std::chrono::milliseconds kSendWait{2000};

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
  /// not receive its own frame. Fails while the channel is down. When this
  /// endpoint already has kEndpointQueueFrames waiting, or the channel is
  /// full, waits for room up to kSendWait and then fails. Called from a
  /// delivery thread (a receiver answering) it never waits: a frame that finds
  /// no room there is dropped.
  void send(const Frame& frame) override;
  void close() override;
  bool is_open() const override;

  /// True when no frame is queued or being handled on any channel: the
  /// virtual clock's idle check.
  static bool idle();

  /// Channels that exist now: a channel goes when its last endpoint closes
  /// (unless it is down), taking its delivery thread with it.
  static std::size_t channel_count();

  /// Fault injection: a channel that is down refuses to open and to send, as
  /// an unplugged adapter does. Endpoints already open stay open.
  static void set_channel_down(const std::string& channel, bool down);

  struct Endpoint;  // implementation detail

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantle::can
