// Which drives this program has energised, so that every way out of it (a
// stop signal, a failed command) can leave them idle.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canopen/remote_node.hpp"

namespace vantle::operations {

/// Starts following, for the rest of the process, every write it makes to a
/// node: a mode other than idle (SetModeOfOperation) marks the node
/// energised, mode 0 marks it idle again, and the targets a procedure sets
/// (TargetTorque, TargetVelocity, Motor.ud) are remembered.
void follow_energised_drives();

/// The IDs of the nodes energised now, in the order they were energised.
std::vector<int> energised_drives();

/// Leaves every energised node idle: each target it was given set to 0,
/// "Setting Mode = IDLE" and mode 0, then ControlWord 6 (shutdown: the
/// power stage off). A node that fails a transfer is given up with one log
/// line, so that a lost bus costs one time-out per node. Returns the IDs
/// made idle.
std::vector<int> leave_drives_idle(const std::function<void(const std::string&)>& log);

/// The stop points of the procedure a host runs: each transfer and wait
/// calls check(), which ends the procedure after a stop signal (Interrupted)
/// or once the node it works on has been reset (canopen::NodeResetError).
class StopPoints {
 public:
  /// A procedure begins on `node` (nullptr: none selected, so only signals
  /// are watched).
  void begin(const canopen::RemoteNode* node, const std::string& procedure);
  void end();
  void check();
  /// The procedure running, else the last one a stop signal interrupted;
  /// empty for none.
  std::string procedure() const;

 private:
  std::optional<canopen::ResetWatch> watch_;
  std::string interrupted_;
};

/// Tests: forgets every node followed.
void forget_energised_drives();

}  // namespace vantle::operations
