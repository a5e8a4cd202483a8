// Waiting for frames that arrive on a transport's receive thread. These tests
// use real sockets and threads, so the waits are real; the timeout only bounds
// a failing test and is never slept through by a passing one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "can/bus.hpp"

namespace vantle::can::testing {

inline constexpr std::chrono::seconds kPatience{5};

/// Collects the frames a bus delivers, in arrival order. Declare it before
/// the bus that feeds it, so that the bus is closed first.
class FrameLog {
 public:
  Bus::Receiver receiver() {
    return [this](const Frame& f) {
      std::lock_guard lock(mutex_);
      frames_.push_back(f);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }

  /// Waits until at least `n` frames have arrived; false after kPatience.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return frames_.size() >= n; });
  }

  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  /// The thread that handed over each frame, in the same order.
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  std::vector<std::thread::id> threads_;
};

/// Holds whoever delivers in a receiver that calls pass() until open() (or a
/// 20 s hang guard).
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  /// Whether a receiver has reached pass(); false after kPatience.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

/// Checks `condition` until it holds; false after kPatience. For states that
/// nothing signals, such as a connection noticed as lost.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vantle::can::testing
