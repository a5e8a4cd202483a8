#include "can/bus_turns.hpp"

#include <algorithm>

namespace vantle::can {

Pacer::Pacer(double frames_per_second, std::size_t burst)
    : interval_(frames_per_second > 0 ? std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(1.0 / frames_per_second))
                                      : SteadyClock::duration::zero()),
      window_(interval_ * static_cast<long>(burst)) {}

Pacer::SteadyClock::time_point Pacer::admit() {
  const auto now = SteadyClock::now();
  if (interval_ == SteadyClock::duration::zero())
    return now;
  std::lock_guard lock(mutex_);
  busy_until_ = std::max(busy_until_, now) + interval_;
  return busy_until_ - window_;
}

bool Turns::take(std::uint64_t seat, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  std::condition_variable mine;
  waiting_.emplace(seat, &mine);
  choose_locked();
  if (mine.wait_for(lock, patience, [&] { return holder_ == seat; }))
    return true;
  waiting_.erase(seat);
  return false;
}

void Turns::end(std::uint64_t seat) {
  std::lock_guard lock(mutex_);
  waiting_.erase(seat);
  last_ = seat;
  holder_.reset();
  choose_locked();
}

std::size_t Turns::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void Turns::choose_locked() {
  if (holder_ || waiting_.empty())
    return;
  auto next = waiting_.upper_bound(last_);
  if (next == waiting_.end())
    next = waiting_.begin();
  holder_ = next->first;
  next->second->notify_one();
}

}  // namespace vantle::can
