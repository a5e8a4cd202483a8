// The CiA 402 device control of the simulated drive: the state machine over
// the profile's words, and the modes this drive takes.
#pragma once

#include <cstdint>

#include "canopen/cia402.hpp"

namespace vantle::sim::cia402 {

// The profile's objects, bits and modes.
using namespace canopen::cia402;

/// Manufacturer-specific: the Vantle's voltage mode.
inline constexpr int kVoltageMode = 12;

/// True for a mode the drive takes.
constexpr bool known_mode(int mode) {
  return mode == kNoMode || mode == kProfilePosition || mode == kProfileVelocityMode ||
         mode == kProfileTorque || mode == kHoming || mode == kVoltageMode;
}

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
