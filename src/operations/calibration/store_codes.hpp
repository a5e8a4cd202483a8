// Store-single codes (index × 256 + subindex) of the calibrated objects:
// written to Save.Single, each stores one object in non-volatile memory.
#pragma once

#include <cstdint>

namespace vantle::calibration {

inline constexpr std::int64_t kStoreAlphaBias = 0x300803;
inline constexpr std::int64_t kStoreBetaBias = 0x300903;
inline constexpr std::int64_t kStoreAlphaGainfactor = 0x300806;
inline constexpr std::int64_t kStoreBetaGainfactor = 0x300906;
inline constexpr std::int64_t kStoreElectricalPolarity = 0x301102;
inline constexpr std::int64_t kStoreElectricalZero = 0x301101;
inline constexpr std::int64_t kStoreLagFactor = 0x301305;

}  // namespace vantle::calibration
