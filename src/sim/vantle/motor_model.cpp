#include "sim/vantle/motor_model.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::sim::motor {

namespace {

// Velocity decay rate of friction alone (1/s), and counts/s² per N·m.
constexpr double kDecay = kViscousFriction / kInertia;
constexpr double kCountsPerNewtonMetre = kCountsPerRadian / kInertia;

double sign(double x) {
  return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

// First-order approach of `value` to `goal`, exact for any step.
void relax(double& value, double goal, double time_constant, double dt) {
  value = goal + (value - goal) * std::exp(-dt / time_constant);
}

}  // namespace

void apply_torque(Rotor& r, double torque, double dt) {
  double left = dt;
  // Dry friction changes sign when the rotor passes through rest: at most
  // one stop and one start within a step.
  for (int phase = 0; phase < 3 && left > 0; ++phase) {
    double s = sign(r.velocity);
    if (s == 0) {
      if (std::abs(torque) <= kCoulombFriction)
        return;  // held by dry friction
      s = sign(torque);
    }
    // v(t) = steady + (v0 - steady)·e^(-kDecay·t) while the sign holds.
    const double steady = (torque - kCoulombFriction * s) * kCountsPerNewtonMetre / kDecay;
    const double v0 = r.velocity;
    double t = left;
    bool stops = false;
    if (v0 != 0 && steady * s < 0) {
      const double t_stop = std::log((v0 - steady) / -steady) / kDecay;
      if (t_stop <= left) {
        t = t_stop;
        stops = true;
      }
    }
    const double e = std::exp(-kDecay * t);
    r.position += steady * t + (v0 - steady) * (1 - e) / kDecay;
    r.velocity = stops ? 0 : steady + (v0 - steady) * e;
    left -= t;
  }
}

double torque_for(double acceleration, double velocity) {
  return (acceleration * kInertia + velocity * kViscousFriction) / kCountsPerRadian +
         kCoulombFriction * sign(velocity);
}

double ramp_velocity(Rotor& r, double target, double acceleration, double dt) {
  if (dt <= 0)
    return 0;
  const double v0 = r.velocity;
  const double gap = target - v0;
  const double t_ramp = std::abs(gap) / acceleration;
  double distance;
  if (t_ramp >= dt) {
    r.velocity = v0 + std::copysign(acceleration * dt, gap);
    distance = (v0 + r.velocity) / 2 * dt;
  } else {
    r.velocity = target;
    distance = (v0 + target) / 2 * t_ramp + target * (dt - t_ramp);
  }
  r.position += distance;
  return torque_for((r.velocity - v0) / dt, distance / dt);
}

double move_to(Rotor& r, double target, double speed, double acceleration, double dt) {
  const double v0 = r.velocity;
  const double d = target - r.position;
  if (dt <= 0 || (d == 0 && v0 == 0))
    return 0;
  // Along the move: distance left and speed towards the target.
  const double s = d > 0 ? 1 : -1;
  const double ahead = std::abs(d), v = v0 * s;
  // The fastest speed at the end of this step from which the rest of the way
  // can still be braked: v1² = 2·a·(ahead - (v + v1)·dt/2), solved for v1.
  const double rest = ahead - v * dt / 2;
  const double braking =
      rest > 0 ? (std::sqrt(acceleration * acceleration * dt * dt + 8 * acceleration * rest) -
                  acceleration * dt) /
                     2
               : 0;
  const double v1 =
      v + std::clamp(std::min(speed, braking) - v, -acceleration * dt, acceleration * dt);
  const double left = ahead - (v + v1) / 2 * dt;
  // On or past the target, or close and slow enough to stop within a step.
  if (left <= 0 || (left < 1 && v1 <= acceleration * dt)) {
    r = {target, 0};
  } else {
    r = {target - s * left, s * v1};
  }
  return torque_for((r.velocity - v0) / dt, (r.position - (target - d)) / dt);
}

void heat(Temperatures& t, double torque, double dt) {
  const double load = torque / kMotorRatedTorque;
  relax(t.amplifier, kAmbient + kAmplifierRise * load * load, kAmplifierTimeConstant, dt);
  relax(t.motor, kAmbient + kMotorRise * load * load, kMotorTimeConstant, dt);
}

double bus_voltage(double torque) {
  return kBusVoltage - kBusSag * std::abs(torque) / kMotorRatedTorque;
}

}  // namespace vantle::sim::motor
