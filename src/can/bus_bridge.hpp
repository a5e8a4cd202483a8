// Two CAN channels joined into one: what either side receives, the other
// sends. vantle-sim uses it to put its simulated nodes, which live on an
// in-process channel, onto a SocketCAN interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "can/bus.hpp"
#include "can/log_throttle.hpp"

namespace vantle::can {

/// Forwards frames between an inner and an outer endpoint. Neither side gets
/// back what it sent, since a transport does not deliver an endpoint's own
/// frames to it. A frame that cannot be passed on (the outer interface is
/// down, say) is dropped, counted and reported on standard error, at most a
/// few lines before a summary: a bus loses such frames too, and the side that
/// waits for an answer times out.
///
/// Threads: forwarding runs on the two transports' receive threads; a send to
/// the outer side holds the bridge's lock, so a frame never meets an outer
/// endpoint that is being replaced. replace_outer() and the destructor run on
/// one other thread.
class BusBridge {
 public:
  /// Opens `inner` on `inner_channel` and `outer` on `outer_channel` at
  /// `bitrate` and starts forwarding. Throws BusError from either open(); the
  /// inner side is then closed again.
  BusBridge(std::unique_ptr<Bus> inner, const std::string& inner_channel,
            std::unique_ptr<Bus> outer, const std::string& outer_channel, unsigned bitrate);
  ~BusBridge();
  BusBridge(const BusBridge&) = delete;
  BusBridge& operator=(const BusBridge&) = delete;

  /// Opens `outer` on the outer channel and puts it in the place of the
  /// present outer endpoint, which is then closed. When the open fails the
  /// present endpoint stays and BusError is thrown.
  void replace_outer(std::unique_ptr<Bus> outer);

  /// Frames dropped because the other side refused them, both ways.
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  Bus::Receiver to_inner();
  void to_outer(const Frame& frame);

  std::string outer_channel_;
  unsigned bitrate_;
  void report(LogThrottle& throttle, const BusError& error);

  std::atomic<std::uint64_t> dropped_{0};
  std::mutex log_mutex_;  // an old and a new outer endpoint may both report
  LogThrottle inner_refusals_;
  LogThrottle outer_refusals_;
  std::unique_ptr<Bus> inner_;
  std::mutex outer_mutex_;
  std::unique_ptr<Bus> outer_;
};

}  // namespace vantle::can
