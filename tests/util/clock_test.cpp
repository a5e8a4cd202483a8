// The virtual clock: time moves only through waits and advance(), timers run
// in deadline order, and a waiter sees work done by other threads first.
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantle {
namespace {

TEST(VirtualClock, TimersFireInDeadlineOrderAsTimeAdvances) {
  VirtualClock clk;
  std::vector<std::string> fired;
  auto a = clk.start_timer(seconds(0.03), [&] { fired.push_back("a"); });
  auto b = clk.start_timer(
      seconds(0.02), [&] { fired.push_back("b"); }, false);
  auto c = clk.start_timer(seconds(0.05), [&] { fired.push_back("c"); });
  clk.advance(seconds(0.1));
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "a", "c", "a", "a", "c"}));
  EXPECT_EQ(clk.now().time_since_epoch(), seconds(0.1));
  a->stop();
  fired.clear();
  clk.advance(seconds(0.05));
  EXPECT_EQ(fired, std::vector<std::string>{"c"});
}

TEST(VirtualClock, SleepMovesTimeAndRunsTimersOnTheWay) {
  VirtualClock clk;
  int ticks = 0;
  auto t = clk.start_timer(seconds(0.01), [&] { ++ticks; });
  clk.sleep_for(seconds(0.5));
  EXPECT_EQ(ticks, 50);
  EXPECT_EQ(clk.now().time_since_epoch(), seconds(0.5));
}

TEST(VirtualClock, WaitReturnsAsSoonAsReadyWithoutMovingTime) {
  VirtualClock clk;
  std::atomic<bool> busy{true};
  clk.set_idle_check([&] { return !busy.load(); });
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard l(m);
      ready = true;
    }
    busy = false;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(clk.wait_until(lock, cv, clk.now() + seconds(1), [&] { return ready; }));
  EXPECT_EQ(clk.now().time_since_epoch(), Duration::zero());
  lock.unlock();
  worker.join();
}

TEST(VirtualClock, WaitTimesOutAtItsDeadlineWhenNothingIsInFlight) {
  VirtualClock clk;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  EXPECT_FALSE(clk.wait_until(lock, cv, clk.now() + seconds(2), [] { return false; }));
  EXPECT_EQ(clk.now().time_since_epoch(), seconds(2));
}

// Spins (in real time, with a bound) until `condition` holds: for another
// thread to get to the clock, which nothing signals.
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(VirtualClock, TimeStopsAtTheDeadlineOfEveryWaitingThread) {
  VirtualClock clk;
  // The early waiter sees work in flight until its deadline has come, so it
  // cannot move time itself: the later waiter's move must stop there.
  std::atomic<std::thread::id> early_thread{};
  clk.set_idle_check([&] {
    return std::this_thread::get_id() != early_thread.load() ||
           clk.now() >= TimePoint{seconds(0.3)};
  });
  TimePoint early_saw{};
  std::thread early([&] {
    early_thread = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    EXPECT_FALSE(clk.wait_until(lock, cv, TimePoint{seconds(0.3)}, [&] {
      early_saw = clk.now();
      return false;
    }));
  });
  ASSERT_TRUE(eventually([&] { return clk.waiting_threads() == 1; }));
  clk.sleep_until(TimePoint{seconds(1)});
  early.join();
  EXPECT_EQ(early_saw.time_since_epoch(), seconds(0.3));
  EXPECT_EQ(clk.now().time_since_epoch(), seconds(1));
}

// A worker that waits passively until `due`, then does its work while the
// clock's idle check reports it busy, as the bus's delivery thread does.
class PassiveWorker {
 public:
  PassiveWorker(VirtualClock& clk, TimePoint due, std::function<void()> work)
      : clk_(clk), due_(due), work_(std::move(work)) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      woken_ = clk_.wait_passively_until(lock, cv_, due_, [this] { return cancelled_; });
      if (!cancelled_) {
        woke_at_ = clk_.now();
        work_();
      }
      done_ = true;
    });
  }
  ~PassiveWorker() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  /// False while the worker's time has come and its work is not done.
  bool idle() {
    std::lock_guard lock(mutex_);
    return done_ || clk_.now() < due_;
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    cv_.notify_all();
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  TimePoint woke_at() {
    std::lock_guard lock(mutex_);
    return woke_at_;
  }
  bool woken_by_ready() {
    std::lock_guard lock(mutex_);
    return woken_;
  }

 private:
  VirtualClock& clk_;
  TimePoint due_;
  std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  bool woken_ = false;
  bool done_ = false;
  TimePoint woke_at_{};
  std::thread thread_;
};

TEST(VirtualClock, PassiveWaiterRunsAtItsDeadlineBeforeTimeMovesOn) {
  VirtualClock clk;
  std::vector<std::string> order;
  std::mutex order_mutex;
  const auto note = [&](const char* what) {
    std::lock_guard lock(order_mutex);
    order.push_back(what);
  };
  // At 0.25 s a timer and the worker fall due together: the worker first.
  PassiveWorker worker(clk, TimePoint{seconds(0.25)}, [&] { note("worker"); });
  clk.set_idle_check([&] { return worker.idle(); });
  auto timer = clk.start_timer(
      seconds(0.25), [&] { note("timer"); }, false);
  ASSERT_TRUE(eventually([&] { return clk.waiting_threads() == 1; }));
  clk.advance(seconds(1));
  EXPECT_TRUE(worker.done());
  EXPECT_EQ(worker.woke_at().time_since_epoch(), seconds(0.25));
  EXPECT_FALSE(worker.woken_by_ready());
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "timer"}));
  EXPECT_EQ(clk.now().time_since_epoch(), seconds(1));
}

TEST(VirtualClock, PassiveWaiterReturnsWhenReadyWithoutMovingTime) {
  VirtualClock clk;
  PassiveWorker worker(clk, TimePoint{seconds(5)}, [] {});
  ASSERT_TRUE(eventually([&] { return clk.waiting_threads() == 1; }));
  worker.cancel();
  ASSERT_TRUE(eventually([&] { return worker.done(); }));
  EXPECT_TRUE(worker.woken_by_ready());
  EXPECT_EQ(clk.waiting_threads(), 0u);
  EXPECT_EQ(clk.now().time_since_epoch(), Duration::zero());
}

TEST(SystemClock, TimerRunsUntilStopped) {
  SystemClock clk;
  std::atomic<int> n{0};
  std::unique_ptr<Timer> t;
  std::mutex m;
  std::condition_variable cv;
  t = clk.start_timer(std::chrono::milliseconds(1), [&] {
    if (++n == 3)
      cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return n >= 3; }));
  t->stop();
  const int after = n;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(n, after);
}

// The system clock's waits end on time by sleeping short and yielding the
// rest; whatever the length, they must never end before their deadline.
TEST(SystemClock, WaitsNeverEndBeforeTheirDeadline) {
  SystemClock clk;
  std::mutex m;
  std::condition_variable cv;
  for (const auto d :
       {Duration::zero(), Duration(std::chrono::microseconds(-5)),
        Duration(std::chrono::microseconds(20)), Duration(std::chrono::microseconds(250)),
        Duration(std::chrono::milliseconds(2))}) {
    SCOPED_TRACE(d.count());
    const TimePoint sleep_deadline = clk.now() + d;
    clk.sleep_until(sleep_deadline);
    EXPECT_GE(clk.now(), sleep_deadline);

    std::unique_lock lock(m);
    const TimePoint wait_deadline = clk.now() + d;
    EXPECT_FALSE(clk.wait_passively_until(lock, cv, wait_deadline, [] { return false; }));
    EXPECT_GE(clk.now(), wait_deadline);
    EXPECT_TRUE(lock.owns_lock());
  }
}

TEST(SystemClock, PassiveWaitEndsWhenReady) {
  SystemClock clk;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  const TimePoint far = clk.now() + std::chrono::seconds(30);
  EXPECT_TRUE(clk.wait_passively_until(lock, cv, far, [&] { return ready; }));
  EXPECT_LT(clk.now(), far);
  lock.unlock();
  setter.join();
}

}  // namespace
}  // namespace vantle
