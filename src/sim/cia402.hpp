// The CiA 402 device control of the simulated drive: the objects it works
// through, the bits of ControlWord and StatusWord, and the state machine.
#pragma once

#include <cstdint>

#include "drive/test_mode.hpp"

namespace vantle::sim::cia402 {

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

// Modes of operation: those the master's tests set, and one more.
using drive::kHoming;
using drive::kNoMode;
using drive::kProfilePosition;
using drive::kProfileTorque;
using drive::kProfileVelocityMode;
/// Manufacturer-specific: the Vantle's voltage mode.
inline constexpr int kVoltageMode = 12;

/// True for a mode the drive takes.
constexpr bool known_mode(int mode) {
  return mode == kNoMode || mode == kProfilePosition || mode == kProfileVelocityMode ||
         mode == kProfileTorque || mode == kHoming || mode == kVoltageMode;
}

// ControlWord bits.
inline constexpr std::uint16_t kSwitchOn = 0x0001;
inline constexpr std::uint16_t kEnableVoltage = 0x0002;
inline constexpr std::uint16_t kQuickStopOff = 0x0004;  // 0 asks for a quick stop
inline constexpr std::uint16_t kEnableOperation = 0x0008;
/// New set-point (profile position) or homing operation start.
inline constexpr std::uint16_t kNewSetPoint = drive::kControlBit4;
inline constexpr std::uint16_t kChangeSetImmediately = 0x0020;
inline constexpr std::uint16_t kRelative = 0x0040;
inline constexpr std::uint16_t kFaultReset = 0x0080;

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
inline constexpr std::uint16_t kModeBit12 = drive::kStatusBit12;

/// The states a master can see. Not ready to switch on and fault reaction
/// active pass at once here.
enum class State {
  SwitchOnDisabled,
  ReadyToSwitchOn,
  SwitchedOn,
  OperationEnabled,
  QuickStopActive,
  Fault,
};

/// The device control command in ControlWord bits 0 to 3.
enum class Command { DisableVoltage, QuickStop, Shutdown, SwitchOn, EnableOperation };

Command command_of(std::uint16_t control_word);

/// The state after `control_word` arrives in `state`; `previous` is the word
/// before it, for the fault reset edge.
State next_state(State state, std::uint16_t previous, std::uint16_t control_word);

/// StatusWord bits 0 to 6 for a state.
std::uint16_t state_bits(State state);

const char* name(State state);

}  // namespace vantle::sim::cia402
