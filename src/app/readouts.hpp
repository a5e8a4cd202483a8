// Texts the window shows for values read from a node. No wxWidgets here, so
// these are tested on their own.
#pragma once

#include <cstdint>
#include <string>

#include "drive/motion.hpp"

namespace vantle::app {

/// The window's names for the drive's constants.
inline constexpr double kGearRatio = drive::kGearRatio;
inline constexpr int kEncoderResolution = static_cast<int>(drive::kCountsPerMotorTurn);

/// "{0}.{1}.{2}" from bits 31..24, 23..8 and 7..0 of the version word.
std::string get_version(std::uint32_t word);

}  // namespace vantle::app
