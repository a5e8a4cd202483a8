// The simulated Vantle motor and gearbox: rotor mechanics and heating, in
// encoder counts and counts/s at the motor, torque in N·m at the motor. Each
// step is exact for inputs that stay the same over it, so a long step costs
// no more than a short one and loses nothing while the inputs hold.
#pragma once

#include <numbers>

#include "sim/vantle/encoder_model.hpp"

namespace vantle::sim::motor {

inline constexpr double kCountsPerRadian = encoder::kResolution / (2 * std::numbers::pi);

// Mechanics, seen at the motor shaft with the gearbox's share included. A
// tenth of the rating (10 mN·m) turns the rotor at about 200 rad/s (about
// 100 RPM at the output), reached within half a second.
inline constexpr double kInertia = 4.5e-6;          // kg·m²
inline constexpr double kViscousFriction = 4.5e-5;  // N·m·s/rad
inline constexpr double kCoulombFriction = 1.0e-3;  // N·m; stops a coasting rotor for good
inline constexpr double kMotorRatedTorque = 0.100;  // N·m, the motor's own rating

// Profiles: velocity ramps and positioning moves, and the quick stop ramp.
inline constexpr double kProfileAcceleration = 1.0e6;    // counts/s²
inline constexpr double kQuickStopDeceleration = 4.0e6;  // counts/s²

// Heating: a rise above ambient in proportion to the square of the load
// (torque over the rating), reached with a first-order lag.
inline constexpr double kAmbient = 25;                // °C
inline constexpr double kAmplifierRise = 40;          // °C at the rating
inline constexpr double kAmplifierTimeConstant = 20;  // s
inline constexpr double kMotorRise = 60;              // °C at the rating
inline constexpr double kMotorTimeConstant = 60;      // s

// Supply: 48 V that sags a volt at the rating.
inline constexpr double kBusVoltage = 480;  // 0.1 V
inline constexpr double kBusSag = 10;       // 0.1 V at the rating

struct Rotor {
  double position = 0;  ///< counts
  double velocity = 0;  ///< counts/s
};

/// Turns the rotor for `dt` seconds under `torque` against friction; a rotor
/// at rest stays there while the torque does not overcome the dry friction.
void apply_torque(Rotor& rotor, double torque, double dt);

/// Moves the velocity towards `target` by at most `acceleration` (counts/s²)
/// and settles on it exactly. Returns the mean torque the motion took.
double ramp_velocity(Rotor& rotor, double target, double acceleration, double dt);

/// One step of a positioning move to `target`, at most `speed` counts/s with
/// `acceleration` both ways; the rotor ends exactly on the target, at rest.
/// Returns the mean torque the motion took.
double move_to(Rotor& rotor, double target, double speed, double acceleration, double dt);

/// Torque that keeps the rotor at `velocity` while accelerating it.
double torque_for(double acceleration, double velocity);

struct Temperatures {
  double amplifier = kAmbient;  ///< °C
  double motor = kAmbient;      ///< °C
};

/// Heats or cools for `dt` seconds at `torque`.
void heat(Temperatures& t, double torque, double dt);

/// Bus voltage in 0.1 V at `torque`.
double bus_voltage(double torque);

}  // namespace vantle::sim::motor
