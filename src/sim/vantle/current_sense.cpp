#include "sim/vantle/current_sense.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::sim::current_sense {

std::int64_t raw(double analog_value) {
  return std::llround(std::clamp(analog_value, 0.0, kFullScale));
}

namespace {

// The filter works on the converter's readings: held still, it settles on
// exactly kFilteredScale times the raw reading.
double target(double analog_value) {
  return static_cast<double>(raw(analog_value)) * kFilteredScale;
}

// Closer than this, in sixteenths, the filter has arrived: far below what
// the rounded reading shows.
constexpr double kArrived = 1e-3;

}  // namespace

double Truth::beta_gain_factor() const {
  return beta.gain == 0 ? 0 : kUnityGainFactor * alpha.gain / beta.gain;
}

Phases phases(double amperes, double theta) {
  return {amperes * std::cos(theta), amperes * std::sin(theta)};
}

double analog(const Channel& channel, double amperes) {
  return channel.bias + amperes * channel.gain;
}

void Filter::settle(double analog_value) {
  value_ = target(analog_value);
}

void Filter::step(double analog_value, double dt) {
  const double goal = target(analog_value);
  value_ = goal + (value_ - goal) * std::exp(-dt / kFilterTimeConstant);
  if (std::abs(value_ - goal) < kArrived)
    value_ = goal;
}

bool Filter::settled(double analog_value) const {
  return value_ == target(analog_value);
}

std::int64_t Filter::reading() const {
  return std::llround(value_);
}

}  // namespace vantle::sim::current_sense
