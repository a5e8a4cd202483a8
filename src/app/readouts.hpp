// Texts the window shows for values read from a node. No wxWidgets here, so
// these are tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "drive/motion.hpp"

namespace vantle::app {

/// The window's names for the drive's constants.
inline constexpr double kGearRatio = drive::kGearRatio;
inline constexpr int kEncoderResolution = static_cast<int>(drive::kCountsPerMotorTurn);

/// "{0}.{1}.{2}" from bits 31..24, 23..8 and 7..0 of the version word.
std::string get_version(std::uint32_t word);

/// Output torque in mNm from TargetTorque (per mille) and RatedTorque (mNm
/// at the motor): torque × rated × ratio / 1000.
double output_torque_mnm(double target_torque, double rated_torque, double gear_ratio);
/// Output speed in RPM from TargetVelocity (counts/s): v × 60 / (4096 × ratio).
double output_speed_rpm(double target_velocity, double gear_ratio);

/// The CAN channel for a port name ("can0" to "can3") on an operating system
/// (as vantle::os_name() gives it); nullopt where no connection
/// is attempted.
std::optional<std::string> channel_for_port(const std::string& os, const std::string& port);

}  // namespace vantle::app
