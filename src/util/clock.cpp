#include "util/clock.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(_WIN32)
#include <windows.h>
// Not in every mingw-w64's headers; Windows 10 1803 and later know it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

namespace vantle {

namespace {

std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_clock = std::make_shared<SystemClock>();

// Real-time poll interval of the virtual clock while other threads finish the
// work in flight.
constexpr auto kSettlePoll = std::chrono::microseconds(50);

class ThreadTimer final : public Timer {
 public:
  ThreadTimer(Duration period, std::function<void()> fn, bool repeat)
      : period_(period), fn_(std::move(fn)), repeat_(repeat) {
    thread_ = std::thread([this] { run(); });
  }
  ~ThreadTimer() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopped from its own callback
      } else {
        thread_.join();
      }
    }
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now() + period_;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (cv_.wait_until(lock, next, [this] { return stopped_; }))
        return;
      lock.unlock();
      fn_();
      lock.lock();
      if (!repeat_)
        return;
      next += period_;
      // After a stall, skip the missed periods instead of firing a burst.
      const auto now = std::chrono::steady_clock::now();
      if (next < now)
        next = now + period_;
    }
  }

  Duration period_;
  std::function<void()> fn_;
  bool repeat_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

Clock& clock() {
  std::lock_guard lock(g_clock_mutex);
  return *g_clock;
}

std::shared_ptr<Clock> shared_clock() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock;
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = c ? std::move(c) : std::make_shared<SystemClock>();
}

// ---- SystemClock -------------------------------------------------------------

TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

namespace {

// A sleeping thread wakes up to its timer slack (50 µs by default on Linux)
// late, and a virtual machine adds its own delay. The waits that time
// something, such as the back-to-back delay between a script's writes or a
// frame's time on the simulated wire, ask for the least slack, sleep until
// shortly before the deadline and spin until it is there. Windows wakes a
// thread at its timer's resolution (15.6 ms unless raised); its sleeps use a
// high-resolution waitable timer, good to about half a millisecond.
#if defined(_WIN32)
constexpr auto kOnTimeMargin = std::chrono::microseconds(500);
#else
constexpr auto kOnTimeMargin = std::chrono::microseconds(60);
#endif

void use_least_timer_slack() {
#if defined(__linux__)
  thread_local bool set = false;
  if (!set) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    set = true;
  }
#elif defined(_WIN32)
  // Condition-variable waits and plain sleeps then wake within 1 ms.
  static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)raised;
#endif
}

void sleep_until_near(TimePoint deadline) {
#if defined(_WIN32)
  struct WaitableTimer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
    WaitableTimer() {
      if (!handle)  // an older Windows: the ordinary timer, at the raised period
        handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~WaitableTimer() {
      if (handle)
        CloseHandle(handle);
    }
  };
  thread_local WaitableTimer timer;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= Duration::zero())
    return;
  LARGE_INTEGER due{};  // relative, in 100 ns units
  due.QuadPart = -std::max<LONGLONG>(
      1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
  if (timer.handle && SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(timer.handle, INFINITE);
    return;
  }
#endif
  std::this_thread::sleep_until(deadline);
}

// Spins, and does not yield: on a busy processor a yield hands the processor
// to a thread that keeps it for its whole time slice (milliseconds), and the
// waiting thread loses the head start the scheduler gives a thread that
// wakes from sleep. The spin lasts kOnTimeMargin at most per wait.
void spin_until(TimePoint deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

void SystemClock::sleep_until(TimePoint deadline) {
  use_least_timer_slack();
  sleep_until_near(deadline - kOnTimeMargin);
  spin_until(deadline);
}

bool SystemClock::wait_passively_until(std::unique_lock<std::mutex>& lock,
                                       std::condition_variable& cv, TimePoint deadline,
                                       const std::function<bool()>& ready) {
  use_least_timer_slack();
  if (cv.wait_until(lock, deadline - kOnTimeMargin, ready))
    return true;
  lock.unlock();
  spin_until(deadline);
  lock.lock();
  return ready();
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline, const std::function<bool()>& ready) {
  return cv.wait_until(lock, deadline, ready);
}

std::unique_ptr<Timer> SystemClock::start_timer(Duration period, std::function<void()> fn,
                                                bool repeat) {
  return std::make_unique<ThreadTimer>(period, std::move(fn), repeat);
}

// ---- VirtualClock ------------------------------------------------------------

struct VirtualClock::Entry {
  TimePoint due;
  Duration period;
  bool repeat;
  std::uint64_t seq;
  std::function<void()> fn;
  bool active = true;
  std::thread::id running_on;  // thread running the callback, if any
};

class VirtualClock::Handle final : public Timer {
 public:
  Handle(VirtualClock& owner, std::shared_ptr<Entry> entry)
      : owner_(owner), entry_(std::move(entry)) {}
  ~Handle() override { stop(); }

  void stop() override {
    std::unique_lock lock(owner_.mutex_);
    entry_->active = false;
    // Wait for a callback running on another thread; never for our own.
    owner_.changed_.wait(lock, [&] {
      return entry_->running_on == std::thread::id{} ||
             entry_->running_on == std::this_thread::get_id();
    });
    auto& t = owner_.timers_;
    t.erase(std::remove(t.begin(), t.end(), entry_), t.end());
  }

 private:
  VirtualClock& owner_;
  std::shared_ptr<Entry> entry_;
};

VirtualClock::VirtualClock(TimePoint start) : now_(start) {}
VirtualClock::~VirtualClock() = default;

void VirtualClock::set_idle_check(std::function<bool()> idle) {
  std::lock_guard lock(mutex_);
  idle_ = std::move(idle);
}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::settle() const {
  std::function<bool()> idle;
  {
    std::lock_guard lock(mutex_);
    idle = idle_;
  }
  if (!idle)
    return;
  while (!idle())
    std::this_thread::sleep_for(kSettlePoll);
}

// A thread in wait_until or wait_passively_until, enrolled for as long as it
// waits.
struct VirtualClock::Waiter {
  TimePoint deadline;
  // Passive waiters only: how to wake them once time reaches the deadline.
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
  bool woken = false;
  int notifying = 0;  // movers about to notify `cv`; the waiter stays until none is
};

class VirtualClock::Enrolment {
 public:
  Enrolment(VirtualClock& owner, Waiter& w) : owner_(owner), w_(w) {
    std::lock_guard lock(owner_.mutex_);
    owner_.waiters_.push_back(&w_);
  }
  ~Enrolment() {
    {
      std::unique_lock lock(owner_.mutex_);
      owner_.changed_.wait(lock, [&] { return w_.notifying == 0; });
      auto& v = owner_.waiters_;
      v.erase(std::remove(v.begin(), v.end(), &w_), v.end());
    }
    owner_.changed_.notify_all();
  }
  Enrolment(const Enrolment&) = delete;
  Enrolment& operator=(const Enrolment&) = delete;

 private:
  VirtualClock& owner_;
  Waiter& w_;
};

bool VirtualClock::overdue_waiter(const Waiter* self) const {
  return std::any_of(waiters_.begin(), waiters_.end(),
                     [&](const Waiter* w) { return w != self && w->deadline <= now_; });
}

void VirtualClock::move_to(TimePoint t, std::unique_lock<std::mutex>& lock) {
  if (t > now_)
    now_ = t;
  std::vector<Waiter*> wake;
  for (auto* w : waiters_) {
    if (w->cv && !w->woken && w->deadline <= now_) {
      w->woken = true;
      ++w->notifying;
      wake.push_back(w);
    }
  }
  lock.unlock();
  for (auto* w : wake) {
    // Taking the waiter's mutex orders this after its last look at the time,
    // so the notification cannot fall between that look and its wait.
    { std::lock_guard sync(*w->mutex); }
    w->cv->notify_all();
  }
  if (!wake.empty()) {
    {
      std::lock_guard relock(mutex_);
      for (auto* w : wake)
        --w->notifying;
    }
    changed_.notify_all();
  }
}

void VirtualClock::step_towards(TimePoint target, const Waiter* self) {
  std::unique_lock step(step_mutex_);
  settle();
  std::unique_lock lock(mutex_);
  std::shared_ptr<Entry> due;
  for (auto& e : timers_) {
    if (!e->active)
      continue;
    if (!due || e->due < due->due || (e->due == due->due && e->seq < due->seq))
      due = e;
  }
  // Deadlines of the other waiters that time has not reached yet.
  TimePoint stop = target;
  auto passive = TimePoint::max();
  for (const auto* w : waiters_) {
    if (w == self || w->deadline <= now_)
      continue;
    if (w->cv) {
      passive = std::min(passive, w->deadline);
    } else {
      stop = std::min(stop, w->deadline);
    }
  }
  const TimePoint timer_due = due ? due->due : TimePoint::max();
  const bool run_timer = passive > std::min(timer_due, stop) && timer_due <= stop;
  const TimePoint next = run_timer ? timer_due : std::min(passive, stop);
  if (next > now_ && overdue_waiter(self)) {
    // Time stays until every waiter it has reached has run.
    step.unlock();
    changed_.wait(lock, [&] { return !overdue_waiter(self); });
    return;
  }
  if (!run_timer) {
    move_to(next, lock);
    settle();
    return;
  }
  if (due->repeat) {
    due->due += due->period;
  } else {
    due->active = false;
  }
  due->running_on = std::this_thread::get_id();
  move_to(next, lock);
  due->fn();
  {
    std::lock_guard relock(mutex_);
    due->running_on = {};
  }
  changed_.notify_all();
  settle();
}

void VirtualClock::advance(Duration d) {
  settle();
  const TimePoint target = now() + d;
  while (now() < target)
    step_towards(target, nullptr);
  // Timers due exactly at the target still run.
  for (;;) {
    bool pending = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& e : timers_)
        pending = pending || (e->active && e->due <= target);
    }
    if (!pending)
      break;
    step_towards(target, nullptr);
  }
  settle();
}

std::size_t VirtualClock::waiting_threads() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void VirtualClock::sleep_until(TimePoint deadline) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  wait_until(lock, cv, deadline, [] { return false; });
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              TimePoint deadline, const std::function<bool()>& ready) {
  Waiter self{deadline};
  Enrolment enrolled(*this, self);
  for (;;) {
    std::function<bool()> idle;
    {
      std::lock_guard l(mutex_);
      idle = idle_;
    }
    // The caller's mutex is held here, so a receive thread that is about to
    // change what `ready` reads still counts as busy.
    const bool quiet = !idle || idle();
    if (ready())
      return true;
    if (!quiet) {
      cv.wait_for(lock, kSettlePoll);
      continue;
    }
    if (now() >= deadline)
      return ready();
    lock.unlock();
    step_towards(deadline, &self);
    lock.lock();
  }
}

bool VirtualClock::wait_passively_until(std::unique_lock<std::mutex>& lock,
                                        std::condition_variable& cv, TimePoint deadline,
                                        const std::function<bool()>& ready) {
  Waiter self{deadline, lock.mutex(), &cv};
  {
    Enrolment enrolled(*this, self);
    while (!ready() && now() < deadline)
      cv.wait(lock);
    // A mover may be waiting for this mutex to notify us; leaving the clock
    // waits for it, so the mutex must be free meanwhile.
    lock.unlock();
  }
  lock.lock();
  return ready();
}

std::unique_ptr<Timer> VirtualClock::start_timer(Duration period, std::function<void()> fn,
                                                 bool repeat) {
  auto e = std::make_shared<Entry>();
  {
    std::lock_guard lock(mutex_);
    e->due = now_ + period;
    e->period = period;
    e->repeat = repeat;
    e->seq = next_seq_++;
    e->fn = std::move(fn);
    timers_.push_back(e);
  }
  return std::make_unique<Handle>(*this, e);
}

}  // namespace vantle
