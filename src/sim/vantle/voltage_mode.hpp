// The Vantle's voltage mode: a d-axis voltage command at an imposed
// electrical angle drives a current through the winding, and the current's
// field pulls the rotor round to that angle.
#pragma once

#include <optional>

#include "sim/vantle/motor_model.hpp"

namespace vantle::sim::voltage {

/// The command (Motor.ud) for the whole bus voltage.
inline constexpr double kFullCommand = 32768;
/// The bus voltage behind a full command, V.
inline constexpr double kBusVolts = motor::kBusVoltage / 10;
/// Winding resistance, Ω: ud 4000, the calibration ramp's 40th step, drives
/// 1.5 A, the calibration current.
inline constexpr double kWindingResistance = 3.90625;
/// The winding's L/R, s.
inline constexpr double kWindingTimeConstant = 0.001;
/// Torque per ampere at the motor, N·m/A (Calibration.kt's 35 mN·m/A).
inline constexpr double kTorqueConstant = 0.035;
/// How fast the rotor settles on the field, s.
inline constexpr double kAlignTimeConstant = 0.005;
/// Theta_e for pi.
inline constexpr double kHalfTurn = 32768;

/// Theta_e in radians.
double angle(double theta_e);

/// The current, A, a command drives through `resistance` (Ω) once settled.
double steady_current(double ud, double resistance);

/// The current `dt` seconds on from `current` on its way to `steady`
/// (exact for a command held that long).
double step_current(double current, double steady, double dt);

/// How far the rotor at electrical angle `rotor` turns in `dt` seconds in
/// the field of `amperes` along `field` (radians both), against `friction`
/// (N·m): towards the field, until the pull, the torque constant times the
/// current times the sine of the angle between them, no longer beats the
/// friction. nullopt when even the full pull does not: the field then
/// neither holds nor moves the rotor.
std::optional<double> align(double rotor, double field, double amperes, double friction, double dt);

}  // namespace vantle::sim::voltage
