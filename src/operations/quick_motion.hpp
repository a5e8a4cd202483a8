// The quick motion tests: the test selector's step (the mode) and Go's step
// (one command in output-shaft units).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "canopen/object_dictionary.hpp"
#include "canopen/remote_node.hpp"
#include "drive/test_modes.hpp"
#include "operations/host.hpp"
#include "operations/outcome.hpp"

namespace vantle::operations {

/// The selector's step for `mode`. Idle: its log line and its mode (the
/// drive stays enabled). Every other test: "Going OpEnabled", the enable
/// sequence, its log line and mode; the position test then writes the
/// position control word and its profile velocity.
void select_test_mode(canopen::RemoteNode& node, const drive::TestMode& mode, Host& host);

/// Go's step: one command for `mode` (not Idle) in its units (mNm, RPM,
/// degrees, homing offset), with its log line. Failed when the drive did not
/// acknowledge a set-point or report homing attained in time; the user has
/// then been told through host.refuse() and bit 4 is taken back. A node that
/// was reset while the command worked: canopen::NodeResetError. Idle has no
/// command: std::invalid_argument.
Outcome run_test_command(canopen::RemoteNode& node, const drive::TestMode& mode, std::int64_t value,
                         Host& host);

/// Why `value` cannot be commanded in `mode`, checked in the user's units
/// before anything is written: the demand it gives at the motor would not
/// fit the target object's type in `od`. The torque test clamps any command
/// to the motor's rating and is never refused; a move is checked alone,
/// before the present position is added.
std::optional<std::string> test_value_refusal(const drive::TestMode& mode, std::int64_t value,
                                              const canopen::ObjectDictionary& od);

/// The quick test's name in messages: "the Vel (RPM) test".
std::string test_name(const drive::TestMode& mode);

/// The object Go's command for `command` sets (TargetTorque, ...); nullptr
/// for none.
const char* command_object(drive::Command command);

}  // namespace vantle::operations
