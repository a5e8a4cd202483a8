// Torque mode with the encoder's lag. The commutation works from a position
// reading that lags the shaft; the lag factor (EncoderConfig.LagFactor) puts
// back what the lag takes. A lag factor off the true lag leaves an error in
// the commutation angle that grows with speed and costs torque, so a torque
// turns the rotor fastest with the lag factor on the true lag.
#pragma once

#include "sim/vantle/motor_model.hpp"

namespace vantle::sim::lag {

/// The true lag, in lag factor steps, for each way of turning.
struct Truth {
  double forward = 12;   ///< under a positive torque
  double backward = 13;  ///< under a negative torque
};

/// Time one lag factor step stands for: a period of a 4 kHz control loop, s.
inline constexpr double kStep = 250e-6;

/// The commutation error, electrical rad per mechanical rad/s, of a lag
/// factor `lag_error` steps off the true lag on a motor of `pole_count` poles.
double error_per_speed(int pole_count, double lag_error);

/// The share of the current that makes torque at a commutation error of
/// `error` electrical radians: 1/(1 + error²), close to cos(error) for a
/// small error and, unlike it, never negative.
double torque_share(double error);

/// Turns the rotor for `dt` seconds under `torque` (N·m at the motor) with a
/// commutation error of `error_per_speed` times the speed. Without an error
/// this is motor::apply_torque. With one, the speed settles on the speed at
/// which the torque left balances friction, exponentially, at the rate the
/// balance there sets: slower speeds cost the torque less, so the error also
/// damps the motion.
void turn(motor::Rotor& rotor, double torque, double error_per_speed, double dt);

}  // namespace vantle::sim::lag
