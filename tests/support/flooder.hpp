// Clients that flood a socketcand server with frames, and the round trips of
// a well-behaved master beside them: for the fairness tests and benchmarks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_socketcand_client.hpp"

namespace vantle::test {

/// Writes 8-byte frames that no node answers to `bus`, as fast as the server
/// reads them, until stopped or `limit` has passed. It opens the bus and
/// never asks for raw mode: it sends and reads nothing.
class Flooder {
 public:
  Flooder(std::uint16_t port, const std::string& bus, std::chrono::seconds limit) : client_(port) {
    if (!client_.join(bus, false))
      throw std::runtime_error("flooder not admitted");
    std::string chunk;
    while (chunk.size() < 65536)
      chunk += "< send 123 8 11 22 33 44 55 66 77 88 >";
    thread_ = std::thread([this, chunk, until = std::chrono::steady_clock::now() + limit] {
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        const int err = client_.socket().send_all(chunk, std::chrono::milliseconds(200));
        if (err != 0 && err != ETIMEDOUT)
          break;
      }
    });
  }
  ~Flooder() { stop(); }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

 private:
  RawSocketcandClient client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// `n` flooders of one bus.
inline std::vector<std::unique_ptr<Flooder>> flood(std::uint16_t port, const std::string& bus,
                                                   int n, std::chrono::seconds limit) {
  std::vector<std::unique_ptr<Flooder>> flooders;
  for (int i = 0; i < n; ++i)
    flooders.push_back(std::make_unique<Flooder>(port, bus, limit));
  return flooders;
}

/// Durations in order, for the median, percentiles and maximum.
class Durations {
 public:
  using Duration = std::chrono::steady_clock::duration;

  void add(Duration d) {
    samples_.push_back(d);
    sorted_ = false;
  }
  std::size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }

  /// The sample at `fraction` (0 to 1) of the way up; zero when empty.
  Duration at(double fraction) {
    if (samples_.empty())
      return Duration::zero();
    if (!sorted_)
      std::sort(samples_.begin(), samples_.end());
    sorted_ = true;
    const auto i = static_cast<std::size_t>(fraction * static_cast<double>(samples_.size() - 1));
    return samples_[i];
  }
  Duration median() { return at(0.5); }
  Duration max() { return at(1.0); }

 private:
  std::vector<Duration> samples_;
  bool sorted_ = false;
};

}  // namespace vantle::test
