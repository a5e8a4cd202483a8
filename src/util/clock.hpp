// The clock behind every wait of the device link, the simulator and the window.
//
// Production code uses the steady system clock. Tests install a VirtualClock so
// that a 0.5 s scan wait or a 16 s calibration ramp passes instantly while the
// order of events (timers, SYNC, frames) stays exactly what it would be in real
// time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantle {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

/// Converts seconds given as a real number to a Duration.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

/// A periodic or one-shot callback started by Clock::start_timer. Destroying it
/// stops it.
class Timer {
 public:
  virtual ~Timer() = default;
  /// Stops the timer; once this returns the callback is not running and will
  /// not run again. Safe to call more than once and from the callback itself.
  virtual void stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  /// Blocks the calling thread until `deadline`.
  virtual void sleep_until(TimePoint deadline) = 0;
  void sleep_for(Duration d) { sleep_until(now() + d); }

  /// Blocks until `ready()` holds or `deadline` has passed and returns the
  /// final value of `ready()`. `lock` holds the mutex that guards what `ready`
  /// reads; other threads change that state under the mutex and notify `cv`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& ready) = 0;

  /// Calls `fn` at now() + `period`, then every `period` after that; once only
  /// when `repeat` is false. Callbacks must be short and must not wait on the
  /// clock: on the real clock they run on a thread of the timer's own, on the
  /// virtual clock on whichever thread moves time forward.
  virtual std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                             bool repeat = true) = 0;
};

/// The process-wide clock (a SystemClock unless a test installed another).
Clock& clock();
/// Replaces the process-wide clock. Components created afterwards use it;
/// install it before building the objects under test.
void set_clock(std::shared_ptr<Clock> c);

/// The steady system clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleep_until(TimePoint deadline) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& ready) override;
  std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                     bool repeat = true) override;
};

/// Simulated time for tests. Time stands still until a thread waits on the
/// clock (or a test calls advance()); a waiting thread first lets in-flight
/// work settle (see set_idle_check), then moves time to the next timer due or
/// to its own deadline, whichever comes first, runs that timer and repeats.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimePoint start = TimePoint{});
  ~VirtualClock() override;

  /// `idle` answers whether all work that other threads do without waiting on
  /// the clock (frames queued on the in-process bus, say) has finished. Time
  /// moves only when it answers true.
  void set_idle_check(std::function<bool()> idle);

  /// Moves time forward by `d`, running every timer that falls due on the way.
  void advance(Duration d);

  TimePoint now() const override;
  void sleep_until(TimePoint deadline) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& ready) override;
  std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                     bool repeat = true) override;

 private:
  struct Entry;
  class Handle;

  void settle() const;
  /// Moves time towards `target`: runs the earliest timer due at or before it,
  /// or sets the time to `target` when none is. Returns after one step.
  void step_towards(TimePoint target);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_;
  std::function<bool()> idle_;
  std::vector<std::shared_ptr<Entry>> timers_;
  std::uint64_t next_seq_ = 0;
  std::mutex step_mutex_;  // one thread moves time at a time
};

}  // namespace vantle
