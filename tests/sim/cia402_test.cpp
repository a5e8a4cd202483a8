// The CiA 402 device control state machine of the simulated drive.
#include "sim/vantle/cia402.hpp"

#include <gtest/gtest.h>

namespace vantle::sim::cia402 {
namespace {

using S = State;

TEST(Cia402, ControlWordCommands) {
  struct Row {
    std::uint16_t word;
    Command command;
  } rows[] = {
      {0x00, Command::DisableVoltage},  {0x80, Command::DisableVoltage},
      {0x0D, Command::DisableVoltage},  // bit 1 clear rules out everything else
      {0x02, Command::QuickStop},       {0x0B, Command::QuickStop},
      {0x06, Command::Shutdown},        {0x0E, Command::Shutdown},
      {0x07, Command::SwitchOn},        {0x0F, Command::EnableOperation},
      {0x2F, Command::EnableOperation}, {0x3F, Command::EnableOperation},
  };
  for (const auto& r : rows)
    EXPECT_EQ(command_of(r.word), r.command) << std::hex << r.word;
}

TEST(Cia402, Transitions) {
  struct Row {
    State from;
    std::uint16_t previous;
    std::uint16_t word;
    State to;
  } rows[] = {
      // The master's enable sequence: fault reset, shutdown, enable.
      {S::SwitchOnDisabled, 0, 128, S::SwitchOnDisabled},
      {S::SwitchOnDisabled, 128, 6, S::ReadyToSwitchOn},
      {S::ReadyToSwitchOn, 6, 15, S::OperationEnabled},
      // Step by step.
      {S::ReadyToSwitchOn, 6, 7, S::SwitchedOn},
      {S::SwitchedOn, 7, 15, S::OperationEnabled},
      {S::SwitchOnDisabled, 0, 7, S::SwitchOnDisabled},  // no switch on before shutdown
      {S::SwitchOnDisabled, 0, 15, S::SwitchOnDisabled},
      // Back down.
      {S::OperationEnabled, 15, 7, S::SwitchedOn},  // disable operation
      {S::OperationEnabled, 15, 6, S::ReadyToSwitchOn},
      {S::OperationEnabled, 15, 0, S::SwitchOnDisabled},
      {S::OperationEnabled, 15, 128, S::SwitchOnDisabled},
      {S::SwitchedOn, 7, 6, S::ReadyToSwitchOn},
      {S::SwitchedOn, 7, 0, S::SwitchOnDisabled},
      {S::ReadyToSwitchOn, 6, 0, S::SwitchOnDisabled},
      // Quick stop: from operation enabled it brakes first.
      {S::OperationEnabled, 15, 2, S::QuickStopActive},
      {S::OperationEnabled, 15, 11, S::QuickStopActive},
      {S::SwitchedOn, 7, 2, S::SwitchOnDisabled},
      {S::ReadyToSwitchOn, 6, 2, S::SwitchOnDisabled},
      {S::QuickStopActive, 2, 15, S::QuickStopActive},
      {S::QuickStopActive, 2, 0, S::SwitchOnDisabled},
      // Position words keep the drive enabled.
      {S::OperationEnabled, 15, 47, S::OperationEnabled},
      {S::OperationEnabled, 47, 63, S::OperationEnabled},
      // Fault: only a rising bit 7 leaves it, to switch on disabled.
      {S::Fault, 0, 128, S::SwitchOnDisabled},
      {S::Fault, 6, 0x86, S::SwitchOnDisabled},
      {S::Fault, 128, 128, S::Fault},
      {S::Fault, 0, 6, S::Fault},
      {S::Fault, 0, 15, S::Fault},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(next_state(r.from, r.previous, r.word), r.to)
        << name(r.from) << " + " << r.word << " (after " << r.previous << ")";
  }
}

TEST(Cia402, StateBitsAreTheProfilePatterns) {
  // Bits 0-3, 5 and 6, as the profile tells the states apart.
  struct Row {
    State state;
    std::uint16_t pattern;
  } rows[] = {
      {S::SwitchOnDisabled, 0x40}, {S::ReadyToSwitchOn, 0x21}, {S::SwitchedOn, 0x23},
      {S::OperationEnabled, 0x27}, {S::QuickStopActive, 0x07}, {S::Fault, 0x08},
  };
  for (const auto& r : rows)
    EXPECT_EQ(state_bits(r.state) & 0x6F, r.pattern) << name(r.state);
}

}  // namespace
}  // namespace vantle::sim::cia402
