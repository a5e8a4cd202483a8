// The quick tests of the test selector, and the value typed for them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "canopen/cia402.hpp"

namespace vantle::drive {

// Modes of operation the tests set.
using canopen::cia402::kHoming;
using canopen::cia402::kNoMode;
using canopen::cia402::kProfilePosition;
using canopen::cia402::kProfileTorque;
using canopen::cia402::kProfileVelocityMode;

/// What the test value box holds for a test.
enum class Command { none, torque, speed, move, homing_offset };

struct TestMode {
  std::string_view label;     ///< the selector's text
  int drive_mode;             ///< SetModeOfOperation
  std::string_view log_line;  ///< logged when the mode is set
  Command command;
  /// Whether "updating mode..." is logged when a node's mode is read back
  /// into the selector (not for idle and torque, as the window always did).
  bool logs_read_back;
  std::string_view command_name;  ///< vantle-cli's word for the test
};

/// The selector's entries, in selector order.
inline constexpr std::array<TestMode, 5> kTestModes{{
    {"Idle", kNoMode, "Setting Mode = IDLE", Command::none, false, "idle"},
    {"Trq (mNm)", kProfileTorque, "Setting Mode = TORQUE", Command::torque, false, "torque"},
    {"Vel (RPM)", kProfileVelocityMode, "Setting Mode = VELOCITY", Command::speed, true,
     "velocity"},
    {"Pos (deg)", kProfilePosition, "Setting Mode = POSITION", Command::move, true, "position"},
    {"Homing", kHoming, "Setting Mode = HOMING", Command::homing_offset, true, "home"},
}};

/// ControlWord values of the tests: fault reset, shutdown, then switch on
/// with operation enabled.
inline constexpr std::array<int, 3> kEnableSequence{canopen::cia402::kFaultReset,
                                                    canopen::cia402::kShutdownCommand,
                                                    canopen::cia402::kEnableOperationCommand};
/// Operation enabled with "change set immediately" (bit 5), for position tests.
inline constexpr int kPositionControl =
    canopen::cia402::kEnableOperationCommand | canopen::cia402::kChangeSetImmediately;
/// ControlWord bit 4: new set-point (position) or homing operation start.
inline constexpr int kControlBit4 = canopen::cia402::kNewSetPoint;
/// StatusWord bit 12: set-point acknowledge (position) or homing attained.
inline constexpr int kStatusBit12 = canopen::cia402::kModeBit12;
/// ProfileVelocity of position tests, counts/s at the motor.
inline constexpr int kPositionTestVelocity = 130000;
/// StatusWord poll periods, seconds.
inline constexpr double kSetPointPoll = 0.01;
inline constexpr double kHomingPoll = 0.1;
/// Longest wait for each StatusWord bit-12 change, seconds. A drive answers
/// a set-point within a few milliseconds, so a second means it is not
/// following; homing may have to travel, so it gets half a minute. Either
/// way a node that never changes the bit cannot hold the window for longer.
inline constexpr double kSetPointAckLimit = 1.0;
inline constexpr double kHomingLimit = 30.0;

/// The entry at selector index `selector`; nullptr when there is none (a
/// selector with nothing chosen gives -1).
const TestMode* test_mode(int selector);

/// The selector index showing drive mode `mode` as read back from a node;
/// nullopt for a mode no test uses.
std::optional<int> selector_for_drive_mode(std::int64_t mode);

/// The test value box read as a whole number: blanks around it, an optional
/// sign, single underscores between digits ("-1_000"); nullopt for anything
/// else, and for numbers beyond int64. The ID box reads the same way.
std::optional<std::int64_t> parse_test_value(std::string_view text);

}  // namespace vantle::drive
