// How the socketcand server's clients share one bus: a pacer that spaces
// their frames as a real bus would, and the turns they send in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace vantle::can {

// Spaces the frames of one bus as a real bus would, after a free burst: a
// frame may go once the frames before it would have left the wire. Any thread.
class Pacer {
 public:
  using SteadyClock = std::chrono::steady_clock;

  /// `frames_per_second` zero or less: no pacing.
  Pacer(double frames_per_second, std::size_t burst);

  // When the next frame may go; now or earlier while within the burst.
  SteadyClock::time_point admit();

 private:
  const SteadyClock::duration interval_;
  const SteadyClock::duration window_;
  std::mutex mutex_;
  SteadyClock::time_point busy_until_{};
};

// Lets the clients of one bus send in turn. Of the clients with a frame
// ready, the one whose seat (the order they opened the bus in) comes next
// after the seat served last goes next; so each waits for one frame per
// other sending client, however fast the others send. Any thread.
class Turns {
 public:
  // Blocks until it is `seat`'s turn; false when the turn has not come
  // within `patience`. A turn taken is ended with end().
  bool take(std::uint64_t seat, std::chrono::milliseconds patience);

  void end(std::uint64_t seat);

  // Clients waiting, the one whose turn it is included.
  std::size_t waiting();

 private:
  void choose_locked();

  std::mutex mutex_;
  // Seats with a frame ready, and how to wake each.
  std::map<std::uint64_t, std::condition_variable*> waiting_;
  std::optional<std::uint64_t> holder_;
  std::uint64_t last_ = 0;
};

}  // namespace vantle::can
