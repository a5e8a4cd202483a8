// The in-process virtual CAN bus: every endpoint opened on the same channel
// name in one process receives the frames that all the others send, in the
// order they were sent, on the channel's one delivery thread.
//
// Frames take their time on the wire: one after another, each arrives when
// the wire is free and its bits (wire_time.hpp) have passed at the channel's
// bit rate, on the process clock. So a test on the virtual clock sees as many
// frames per second as a real bus carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "can/bus.hpp"
#include "util/clock.hpp"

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
/// The bit rate of a channel that every endpoint opened with a rate of 0.
inline constexpr unsigned kVirtualBusBitrate = 1'000'000;
/// Most frames a sender delivers on its own thread (send_delivering) before
/// it hands the rest to the delivery thread: it has its own work to go on with.
inline constexpr std::size_t kSenderDeliveryFrames = 64;

class VirtualBus final : public Bus {
 public:
  VirtualBus();
  ~VirtualBus() override;
  VirtualBus(const VirtualBus&) = delete;
  VirtualBus& operator=(const VirtualBus&) = delete;

  /// Joins the channel. The first endpoint to give a bit rate (not 0) sets
  /// the channel's rate for as long as the channel exists; endpoints that give
  /// another rate, or 0, join at that rate, as a socketcand client does at
  /// whatever rate the bus runs. Fails while the channel is down.
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;
  /// Queues the frame for every other endpoint of the channel; the sender does
  /// not receive its own frame. Fails while the channel is down. When this
  /// endpoint already has kEndpointQueueFrames waiting, or the channel is
  /// full, waits for room up to kSendWait and then fails. Called from a
  /// delivery thread (a receiver answering) it never waits: a frame that finds
  /// no room there is dropped.
  void send(const Frame& frame) override;
  /// As send(), but when the frame is due at once (no wire time) and the
  /// channel has nothing queued and nobody delivering, the calling thread
  /// delivers it itself, then whatever fell due meanwhile (the answers of the
  /// receivers), up to kSenderDeliveryFrames, and leaves the rest to the
  /// delivery thread. Saves the delivery thread's wake-up on a round trip.
  /// Receivers may then run on the calling thread: call it holding no lock
  /// that a receiver, or a thread a receiver waits for, may take.
  void send_delivering(const Frame& frame);
  /// Waits until fewer than `frames` frames are queued on the channel (on
  /// the wire, or due and not yet handed out), at most `patience`; false when
  /// they are not. Throws BusError when the endpoint is not open or the
  /// channel is down. A server that takes frames from its clients only then
  /// keeps the wire's queue short, so that nobody's frame waits behind a
  /// flood that has already been taken.
  bool wait_for_room(std::size_t frames, std::chrono::milliseconds patience);
  void close() override;
  bool is_open() const override;

  /// True when no frame that is due is queued or being handled on any
  /// channel, and the delivery thread of every channel with frames still on
  /// the wire waits on the clock for the next one: the virtual clock's idle
  /// check.
  static bool idle();

  /// True when no frame is queued or being handled on any channel.
  static bool drained();

  /// When the earliest frame queued on any channel is due; nullopt when none
  /// is queued.
  static std::optional<TimePoint> next_due();

  /// Process-wide switch of wire time (on by default). Off, frames are
  /// delivered as soon as the delivery thread gets to them, for benchmarks of
  /// everything but the wire. Frames already queued keep their time.
  static void set_wire_time(bool on);
  static bool wire_time_on();

  /// Fault injection: every wait of a delivery thread for a frame's time on
  /// the wire ends `late` after the frame is due, as on a busy processor.
  static void set_wake_lateness(Duration late);

  /// Channels that exist now: a channel goes when its last endpoint closes
  /// (unless it is down), taking its delivery thread with it.
  static std::size_t channel_count();

  /// Fault injection: a channel that is down refuses to open and to send, as
  /// an unplugged adapter does. Endpoints already open stay open.
  static void set_channel_down(const std::string& channel, bool down);

  struct Endpoint;  // implementation detail

 private:
  struct State;
  /// The open channel's mutex, locked; throws BusError when the endpoint is
  /// not open or the channel is down.
  std::unique_lock<std::mutex> lock_open_channel() const;

  std::unique_ptr<State> state_;
};

}  // namespace vantle::can
