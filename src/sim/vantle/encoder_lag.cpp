#include "sim/vantle/encoder_lag.hpp"

#include <cmath>

namespace vantle::sim::lag {

namespace {

using motor::kCoulombFriction;
using motor::kCountsPerRadian;
using motor::kInertia;
using motor::kViscousFriction;

// The speed (mechanical rad/s) at which `torque` (> friction, N·m) with a
// commutation error of `k` rad per rad/s balances friction. The torque left
// falls and friction rises with speed: one crossing, found by bisection.
double balance_speed(double torque, double k) {
  double lo = 0;
  double hi = (torque - kCoulombFriction) / kViscousFriction;
  for (int i = 0; i < 100 && hi - lo > 1e-9; ++i) {
    const double mid = (lo + hi) / 2;
    if (torque * torque_share(k * mid) - kCoulombFriction - kViscousFriction * mid > 0)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

double error_per_speed(int pole_count, double lag_error) {
  return pole_count / 2.0 * kStep * std::abs(lag_error);
}

double torque_share(double error) {
  return 1 / (1 + error * error);
}

void turn(motor::Rotor& rotor, double torque, double k, double dt) {
  const double magnitude = std::abs(torque);
  if (k == 0 || magnitude <= kCoulombFriction) {
    motor::apply_torque(rotor, torque, dt);
    return;
  }
  const double w = balance_speed(magnitude, k);
  // The slope of the balance there: friction's, plus the torque's loss.
  const double e = k * w;
  const double slope = kViscousFriction + magnitude * 2 * e * k / ((1 + e * e) * (1 + e * e));
  const double tau = kInertia / slope;
  const double steady = std::copysign(w * kCountsPerRadian, torque);
  const double decay = std::exp(-dt / tau);
  rotor.position += steady * dt + (rotor.velocity - steady) * tau * (1 - decay);
  rotor.velocity = steady + (rotor.velocity - steady) * decay;
}

}  // namespace vantle::sim::lag
