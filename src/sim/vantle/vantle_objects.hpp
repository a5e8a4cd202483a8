// The Vantle's own objects (outside the drive profile) that the simulated
// drive works through.
#pragma once

#include <cstdint>

namespace vantle::sim::objects {

struct Entry {
  std::uint16_t index;
  std::uint8_t subindex;
};

inline constexpr Entry kThetaE{0x3000, 0};                // imposed electrical angle, 32768 = pi
inline constexpr Entry kMotorId{0x3001, 1};               // d-axis current, per mille of i_peak
inline constexpr Entry kMotorUd{0x3001, 2};               // d-axis voltage command
inline constexpr Entry kMotorTemperature{0x3001, 3};      // °C
inline constexpr Entry kBusVoltage{0x3002, 1};            // 0.1 V
inline constexpr Entry kAmplifierTemperature{0x3002, 2};  // °C
inline constexpr Entry kRawPosition{0x3003, 1};           // encoder counts within the turn
inline constexpr Entry kAlphaRaw{0x3008, 1};              // current-sense ADC counts
inline constexpr Entry kAlphaFiltered{0x3008, 2};         // sixteenths of a count
inline constexpr Entry kBetaRaw{0x3009, 1};
inline constexpr Entry kBetaFiltered{0x3009, 2};
inline constexpr Entry kPeakCurrent{0x3011, 4};  // Calibration.i_peak, mA
inline constexpr Entry kResolution{0x3013, 1};   // EncoderConfig.Resolution, counts per turn
inline constexpr Entry kLagFactor{0x3013, 5};    // EncoderConfig.LagFactor

}  // namespace vantle::sim::objects
