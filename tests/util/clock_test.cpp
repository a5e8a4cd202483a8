// The virtual clock: time moves only through waits and advance(), timers run
// in deadline order, and a waiter sees work done by other threads first.
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace vantle
