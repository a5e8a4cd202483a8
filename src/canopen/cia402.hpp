// The CiA 402 drive profile's vocabulary, shared by the master's motion
// tests and the simulated drive: object indexes, ControlWord bits and
// values, StatusWord bits, modes of operation. No logic.
#pragma once

#include <cstdint>

namespace vantle::canopen::cia402 {

// Objects of the drive profile, all at subindex 0.
inline constexpr std::uint16_t kControlWord = 0x6040;
inline constexpr std::uint16_t kStatusWord = 0x6041;
inline constexpr std::uint16_t kModeOfOperation = 0x6060;
inline constexpr std::uint16_t kPositionActual = 0x6064;
inline constexpr std::uint16_t kVelocityActual = 0x606C;
inline constexpr std::uint16_t kTargetTorque = 0x6071;
inline constexpr std::uint16_t kRatedTorque = 0x6076;
inline constexpr std::uint16_t kCurrentActual = 0x6078;
inline constexpr std::uint16_t kTargetPosition = 0x607A;
inline constexpr std::uint16_t kHomeOffset = 0x607C;
inline constexpr std::uint16_t kProfileVelocity = 0x6081;
inline constexpr std::uint16_t kTargetVelocity = 0x60FF;

// Modes of operation (0x6060).
inline constexpr int kNoMode = 0;
inline constexpr int kProfilePosition = 1;
inline constexpr int kProfileVelocityMode = 3;
inline constexpr int kProfileTorque = 4;
inline constexpr int kHoming = 6;

// ControlWord bits.
inline constexpr std::uint16_t kSwitchOn = 0x0001;
inline constexpr std::uint16_t kEnableVoltage = 0x0002;
inline constexpr std::uint16_t kQuickStopOff = 0x0004;  // 0 asks for a quick stop
inline constexpr std::uint16_t kEnableOperation = 0x0008;
/// New set-point (profile position) or homing operation start.
inline constexpr std::uint16_t kNewSetPoint = 0x0010;
inline constexpr std::uint16_t kChangeSetImmediately = 0x0020;
inline constexpr std::uint16_t kRelative = 0x0040;
inline constexpr std::uint16_t kFaultReset = 0x0080;

// ControlWord commands: whole words a master sends.
inline constexpr std::uint16_t kShutdownCommand = kEnableVoltage | kQuickStopOff;
inline constexpr std::uint16_t kEnableOperationCommand =
    kShutdownCommand | kSwitchOn | kEnableOperation;

// StatusWord bits.
inline constexpr std::uint16_t kReadyToSwitchOnBit = 0x0001;
inline constexpr std::uint16_t kSwitchedOnBit = 0x0002;
inline constexpr std::uint16_t kOperationEnabledBit = 0x0004;
inline constexpr std::uint16_t kFaultBit = 0x0008;
inline constexpr std::uint16_t kVoltageEnabledBit = 0x0010;
inline constexpr std::uint16_t kQuickStopBit = 0x0020;  // 0 while a quick stop is active
inline constexpr std::uint16_t kSwitchOnDisabledBit = 0x0040;
inline constexpr std::uint16_t kRemoteBit = 0x0200;
inline constexpr std::uint16_t kTargetReachedBit = 0x0400;
/// Set-point acknowledge, homing attained, or speed zero (profile velocity).
inline constexpr std::uint16_t kModeBit12 = 0x1000;

}  // namespace vantle::canopen::cia402
