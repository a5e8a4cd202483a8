/*
 * Converts speeds, positions and torques between the output shaft and the motor side, each
 * function a calculation with no state. The command conversions always use kGearRatio, while the
 * read-back ones take the ratio as a parameter, so the two directions match only when the caller
 * leaves the default in place.
 */
#include "drive/motion.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "util/real_text.hpp"

namespace vantle::drive {

double speed_counts_per_second(double rpm) {
  return rpm * kCountsPerMotorTurn / kSecondsPerMinute * kGearRatio;
}

double output_torque_mnm(double per_mille, double rated_mnm, double gear_ratio) {
  return per_mille * rated_mnm * gear_ratio / 1000;
}

double output_speed_rpm(double counts_per_second, double gear_ratio) {
  return counts_per_second * kSecondsPerMinute / (kCountsPerMotorTurn * gear_ratio);
}

double output_position_degrees(double counts, double gear_ratio) {
  return counts * kDegreesPerOutputTurn / (kCountsPerMotorTurn * gear_ratio);
}

double output_position_radians(double counts, double gear_ratio) {
  return counts * 2.0 * std::numbers::pi / kCountsPerMotorTurn / gear_ratio;
}

double move_counts(double degrees) {
  return degrees / kDegreesPerOutputTurn * kCountsPerMotorTurn * kGearRatio;
}

TorqueDemand torque_demand(double command_mnm, double rated_mnm) {
  if (rated_mnm == 0)
    throw std::invalid_argument("RatedTorque is 0: the torque demand cannot be worked out");
  TorqueDemand d{command_mnm, false, 0};
  // The comparison is strict, so a command exactly at the rating passes unclamped. With a rating
  // of 100 mNm the limit is about 1922.5: a command of -2000 becomes -1922.5, and per_mille,
  // worked out from the clamped value, about -1000.
  if (std::abs(command_mnm / kGearRatio) > rated_mnm) {
    const double limit = rated_mnm * kGearRatio;
    d.command_mnm = command_mnm < 0 ? -limit : limit;
    d.clamped = true;
  }
  d.per_mille = d.command_mnm * 1000 / (rated_mnm * kGearRatio);
  return d;
}

double torque_percent(double per_mille) {
  return round_to_decimals(per_mille / 10, 2);
}

std::string torque_percent_text(double per_mille) {
  return format_real(torque_percent(per_mille));
}

}  // namespace vantle::drive
