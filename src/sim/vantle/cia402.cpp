#include "sim/vantle/cia402.hpp"

namespace vantle::sim::cia402 {

Command command_of(std::uint16_t cw) {
  if (!(cw & kEnableVoltage))
    return Command::DisableVoltage;
  if (!(cw & kQuickStopOff))
    return Command::QuickStop;
  if (!(cw & kSwitchOn))
    return Command::Shutdown;
  if (!(cw & kEnableOperation))
    return Command::SwitchOn;
  return Command::EnableOperation;
}

State next_state(State state, std::uint16_t previous, std::uint16_t cw) {
  if (state == State::Fault) {
    // Only the rising edge of the reset bit leaves a fault.
    const bool reset = (cw & kFaultReset) && !(previous & kFaultReset);
    return reset ? State::SwitchOnDisabled : State::Fault;
  }
  const Command c = command_of(cw);
  switch (state) {
    case State::SwitchOnDisabled:
      return c == Command::Shutdown ? State::ReadyToSwitchOn : state;
    case State::ReadyToSwitchOn:
      switch (c) {
        case Command::SwitchOn:
          return State::SwitchedOn;
        case Command::EnableOperation:  // switch on and enable in one go
          return State::OperationEnabled;
        case Command::DisableVoltage:
        case Command::QuickStop:
          return State::SwitchOnDisabled;
        case Command::Shutdown:
          return state;
      }
      break;
    case State::SwitchedOn:
      switch (c) {
        case Command::EnableOperation:
          return State::OperationEnabled;
        case Command::Shutdown:
          return State::ReadyToSwitchOn;
        case Command::DisableVoltage:
        case Command::QuickStop:
          return State::SwitchOnDisabled;
        case Command::SwitchOn:
          return state;
      }
      break;
    case State::OperationEnabled:
      switch (c) {
        case Command::SwitchOn:  // disable operation
          return State::SwitchedOn;
        case Command::Shutdown:
          return State::ReadyToSwitchOn;
        case Command::DisableVoltage:
          return State::SwitchOnDisabled;
        case Command::QuickStop:
          return State::QuickStopActive;
        case Command::EnableOperation:
          return state;
      }
      break;
    case State::QuickStopActive:
      // Quick stop option code 2: the drive brakes, then disables itself;
      // only disable voltage cuts the ramp short.
      return c == Command::DisableVoltage ? State::SwitchOnDisabled : state;
    case State::Fault:
      break;
  }
  return state;
}

std::uint16_t state_bits(State state) {
  switch (state) {
    case State::SwitchOnDisabled:
      return kSwitchOnDisabledBit;
    case State::ReadyToSwitchOn:
      return kQuickStopBit | kReadyToSwitchOnBit;
    case State::SwitchedOn:
      return kQuickStopBit | kSwitchedOnBit | kReadyToSwitchOnBit;
    case State::OperationEnabled:
      return kQuickStopBit | kOperationEnabledBit | kSwitchedOnBit | kReadyToSwitchOnBit;
    case State::QuickStopActive:
      return kOperationEnabledBit | kSwitchedOnBit | kReadyToSwitchOnBit;
    case State::Fault:
      return kFaultBit;
  }
  return 0;
}

const char* name(State state) {
  switch (state) {
    case State::SwitchOnDisabled:
      return "switch on disabled";
    case State::ReadyToSwitchOn:
      return "ready to switch on";
    case State::SwitchedOn:
      return "switched on";
    case State::OperationEnabled:
      return "operation enabled";
    case State::QuickStopActive:
      return "quick stop active";
    case State::Fault:
      return "fault";
  }
  return "?";
}

}  // namespace vantle::sim::cia402
