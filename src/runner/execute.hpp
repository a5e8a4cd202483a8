// Execution of a validated script: object writes become SDO downloads to the
// runner's node, command lines adjust the run or only log.
#pragma once

#include <memory>
#include <vector>

#include "runner/csv.hpp"

namespace vantle::canopen {
class ObjectDictionary;
class RemoteNode;
}  // namespace vantle::canopen

namespace canopen_runner {

/// The node object that every object write goes to; set by the entry point
/// before a run and left in place afterwards. Part of the runner's module
/// state (see state.hpp): one run at a time.
extern std::shared_ptr<vantle::canopen::RemoteNode> node;

/// Executes `records` from the first, with `replace_id` for "$ID" and
/// `start_id` as the script's starting node ID (which only command lines
/// mention: every write goes to `node`). Failed writes are printed and
/// counted in `errors`, and the run goes on; failures of other kinds (no
/// node, a transfer that fails otherwise) end it by exception.
///
/// A record that validation with `dictionary` reports as an error (run under
/// force) is skipped: nothing half-understood goes on the bus.
void execute_canopen_runner(const std::vector<Record>& records, int replace_id, int start_id,
                            const vantle::canopen::ObjectDictionary* dictionary = nullptr);

}  // namespace canopen_runner
