#include "can/log_throttle.hpp"

#include <iostream>
#include <utility>

namespace vantle::can {

std::optional<std::string> LogThrottle::report(std::string line, TimePoint now) {
  if (shown_ < kFirstLines) {
    ++shown_;
    last_line_ = now;
    return line;
  }
  ++held_back_;
  if (now - last_line_ < kSummaryInterval)
    return std::nullopt;
  last_line_ = now;
  return flush();
}

std::optional<std::string> LogThrottle::flush() {
  if (held_back_ == 0)
    return std::nullopt;
  return std::to_string(std::exchange(held_back_, 0)) + " more " + what_;
}

void LogThrottle::log(std::string line) {
  if (auto out = report(std::move(line), std::chrono::steady_clock::now()))
    std::cerr << *out << '\n';
}

}  // namespace vantle::can
