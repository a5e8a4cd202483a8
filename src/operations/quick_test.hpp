// The quick motion tests: the test selector's step (the mode) and Go's step
// (one command in output-shaft units).
#pragma once

#include <cstdint>

#include "canopen/remote_node.hpp"
#include "drive/test_mode.hpp"
#include "operations/host.hpp"

namespace vantle::operations {

/// The selector's step for `mode`. Idle: its log line and its mode (the
/// drive stays enabled). Every other test: "Going OpEnabled", the enable
/// sequence, its log line and mode; the position test then writes the
/// position control word and its profile velocity.
void select_test_mode(canopen::RemoteNode& node, const drive::TestMode& mode, Host& host);

/// Go's step: one command for `mode` (not Idle) in its units (mNm, RPM,
/// degrees, homing offset), with its log line. False when the drive did not
/// acknowledge a set-point or report homing attained in time; the user has
/// then been told through host.refuse() and bit 4 is taken back. Idle has no
/// command: std::invalid_argument.
bool run_test_command(canopen::RemoteNode& node, const drive::TestMode& mode, std::int64_t value,
                      Host& host);

/// The object Go's command for `command` sets (TargetTorque, ...); nullptr
/// for none.
const char* command_object(drive::Command command);

}  // namespace vantle::operations
