// The clock behind every wait of the device link, the simulator and the window.
//
// Production code uses the steady system clock. Tests install a VirtualClock so
// that a 0.5 s scan wait or a 16 s calibration ramp passes instantly while the
// order of events (timers, SYNC, frames) stays exactly what it would be in real
// time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  /// As wait_until, for a thread that serves others, such as the in-process
  /// bus's delivery thread: on a virtual clock it never moves time itself.
  /// Whoever changes what `ready` reads must notify `cv` under `lock`'s mutex.
  virtual bool wait_passively_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    TimePoint deadline, const std::function<bool()>& ready) {
    return wait_until(lock, cv, deadline, ready);
  }

  /// Calls `fn` at now() + `period`, then every `period` after that; once only
  /// when `repeat` is false. Callbacks must be short and must not wait on the
  /// clock: on the real clock they run on a thread of the timer's own, on the
  /// virtual clock on whichever thread moves time forward.
  virtual std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                             bool repeat = true) = 0;
};

/// The process-wide clock (a SystemClock unless a test installed another).
Clock& clock();
/// The same, kept alive for a wait that may outlast set_clock().
std::shared_ptr<Clock> shared_clock();
/// Replaces the process-wide clock. Components created afterwards use it;
/// install it before building the objects under test.
void set_clock(std::shared_ptr<Clock> c);

/// The steady system clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  /// Ends within microseconds of `deadline`, not a timer slack later.
  void sleep_until(TimePoint deadline) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& ready) override;
  /// Times out within microseconds of `deadline`, as sleep_until does.
  bool wait_passively_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& ready) override;
  std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                     bool repeat = true) override;
};

/// Simulated time for tests. Time stands still until a thread waits on the
/// clock (or a test calls advance()); a waiting thread first lets in-flight
/// work settle (see set_idle_check), then moves time to the next timer due or
/// to its own deadline, whichever comes first, runs that timer and repeats.
///
/// The deadline of every waiting thread stops time as a timer does: time
/// stops there, and moves past it only once that thread has run. At one
/// instant, passive waiters (wait_passively_until) run first, then timers,
/// then the other waiters time out.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimePoint start = TimePoint{});
  ~VirtualClock() override;

  /// `idle` answers whether all work that other threads do without waiting on
  /// the clock (frames due on the in-process bus, say) has finished. Time
  /// moves only when it answers true. Work that falls due later belongs to a
  /// passive waiter, whose deadline stops time when it falls due.
  void set_idle_check(std::function<bool()> idle);

  /// Moves time forward by `d`, running every timer that falls due on the way.
  void advance(Duration d);

  /// Threads waiting on the clock now (tests wait for a worker to get there).
  std::size_t waiting_threads() const;

  TimePoint now() const override;
  void sleep_until(TimePoint deadline) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& ready) override;
  /// Waits until `ready()` holds or another thread has moved time to
  /// `deadline`; `cv` is notified then, under `lock`'s mutex.
  bool wait_passively_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& ready) override;
  std::unique_ptr<Timer> start_timer(Duration period, std::function<void()> fn,
                                     bool repeat = true) override;

 private:
  struct Entry;
  struct Waiter;
  class Handle;
  class Enrolment;

  void settle() const;
  /// Moves time towards `target` for `self` (nullptr for advance()): runs
  /// the earliest timer due at or before it, or moves time to the earliest
  /// deadline of another waiter or to `target`. Returns after one step, or
  /// once the waiters time has reached have run.
  void step_towards(TimePoint target, const Waiter* self);
  /// With mutex_ held: whether a waiter other than `self` has reached its
  /// deadline and not yet run.
  bool overdue_waiter(const Waiter* self) const;
  /// Sets the time (with mutex_ held in `lock`) and wakes the passive waiters
  /// it reaches; returns with `lock` released.
  void move_to(TimePoint t, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_;
  std::function<bool()> idle_;
  std::vector<std::shared_ptr<Entry>> timers_;
  std::vector<Waiter*> waiters_;
  std::uint64_t next_seq_ = 0;
  std::mutex step_mutex_;  // one thread moves time at a time
};

}  // namespace vantle
