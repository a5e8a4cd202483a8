#include "sim/vantle/voltage_mode.hpp"

#include <cmath>
#include <numbers>

namespace vantle::sim::voltage {

namespace {

constexpr double kPi = std::numbers::pi;
// Closer than this the current, A, or the rotor, electrical rad, has arrived.
constexpr double kArrivedCurrent = 1e-12;
constexpr double kArrivedAngle = 1e-9;

// `x` in (-pi, pi].
double wrap(double x) {
  x = std::remainder(x, 2 * kPi);
  return x == -kPi ? kPi : x;
}

}  // namespace

double angle(double theta_e) {
  return theta_e / kHalfTurn * kPi;
}

double steady_current(double ud, double resistance) {
  return ud / kFullCommand * kBusVolts / resistance;
}

double step_current(double current, double steady, double dt) {
  const double next = steady + (current - steady) * std::exp(-dt / kWindingTimeConstant);
  return std::abs(next - steady) < kArrivedCurrent ? steady : next;
}

std::optional<double> align(double rotor, double field, double amperes, double friction,
                            double dt) {
  const double pull = kTorqueConstant * std::abs(amperes);
  if (pull <= friction)
    return std::nullopt;
  // The rotor stays where the pull at its angle no longer beats the friction:
  // within `slack` of the field, approached from the side it comes from.
  const double slack = std::asin(friction / pull);
  const double off = wrap(field - rotor);
  if (std::abs(off) <= slack)
    return 0.0;
  const double way = off - std::copysign(slack, off);
  const double turned = way * (1 - std::exp(-dt / kAlignTimeConstant));
  return std::abs(way - turned) < kArrivedAngle ? way : turned;
}

}  // namespace vantle::sim::voltage
