// The runner's process-wide state. It serves one run at a time and is not
// guarded: only the thread that runs a script touches it.
#pragma once

namespace canopen_runner {

/// Whether progress lines are printed. Off at start; the main function sets
/// it from its parameter on every call.
extern bool verbose;

/// Error count of a run: the entry points set it to 0; each printed warning
/// and error of the validation report (parse_error_code) and each failed
/// object write adds one. A non-zero count means the run failed.
extern int errors;

// `node`, the node object that every object write goes to, is declared with
// the executor (execute.hpp): it needs the CANopen master, which the value
// parsing and validation here do without.

}  // namespace canopen_runner
