// Motion-test commands in output-shaft units, turned into what the drive
// takes at the motor.
#pragma once

#include <string>

namespace vantle::drive {

/// Motor turns per output-shaft turn: the double nearest 3249/169.
inline constexpr double kGearRatio = 19.224852071005916;
/// Encoder counts per motor revolution.
inline constexpr double kCountsPerMotorTurn = 4096;
inline constexpr double kSecondsPerMinute = 60;
inline constexpr double kDegreesPerOutputTurn = 360;

// The orders of operations below are fixed: the drive gets, and the log
// shows, exactly these doubles.

/// Speed demand in counts/s at the motor for `rpm` at the output:
/// rpm × 4096 ÷ 60 × ratio.
double speed_counts_per_second(double rpm);

/// Move in counts at the motor for `degrees` at the output:
/// degrees ÷ 360 × 4096 × ratio.
double move_counts(double degrees);

/// Output torque in mNm for TargetTorque `per_mille` and RatedTorque
/// `rated_mnm` (mNm at the motor): per_mille × rated × ratio ÷ 1000.
double output_torque_mnm(double per_mille, double rated_mnm, double gear_ratio = kGearRatio);

/// Output speed in RPM for `counts_per_second` at the motor:
/// counts/s × 60 ÷ (4096 × ratio).
double output_speed_rpm(double counts_per_second, double gear_ratio = kGearRatio);

/// Output position in degrees for `counts` at the motor:
/// counts × 360 ÷ (4096 × ratio).
double output_position_degrees(double counts, double gear_ratio = kGearRatio);

/// The same in radians, as the monitor's dial turns: counts × 2π ÷ 4096 ÷
/// ratio.
double output_position_radians(double counts, double gear_ratio = kGearRatio);

/// A torque command after the limit check.
struct TorqueDemand {
  double command_mnm;  ///< the command at the output, clamped when `clamped`
  bool clamped;        ///< the command asked for more than the motor's rating
  double per_mille;    ///< command × 1000 ÷ (rated × ratio)
};

/// Torque demand for `command_mnm` at the output from RatedTorque
/// (`rated_mnm`, mNm at the motor). A command whose motor torque exceeds the
/// rating is replaced by rated × ratio with the command's sign. Throws
/// std::invalid_argument when `rated_mnm` is 0: the drive then reports no
/// rating, and no demand can be worked out.
TorqueDemand torque_demand(double command_mnm, double rated_mnm);

/// The torque log's percentage: per_mille ÷ 10, rounded to 2 places (ties
/// to even, on the exact binary value).
double torque_percent(double per_mille);

/// torque_percent as the log writes it: "52.02", "100.0", "-100.0".
std::string torque_percent_text(double per_mille);

}  // namespace vantle::drive
