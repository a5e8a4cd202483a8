// The runner's main function and its two entry points: `start`, which the
// window's configuration upload calls, and `run_main`, the command line.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace canopen_runner {

/// The largest script file the entry points read: a script sets up one node,
/// in tens or hundreds of lines, and this holds some 30,000.
inline constexpr std::size_t kMaxScriptFileSize = 1u << 20;

/// Validates the script in `csvfile` (read from its current position, then
/// rewound to its start for the execution), prints the report and, when it
/// found no error or `force` is set, executes the script. `replace_id`
/// stands for "$ID" (-1: none); `start_id` is passed on to the executor; with
/// `edsfile` the object writes are checked against that EDS (warning 11);
/// `v` turns progress lines on; `no_warnings` neither prints nor counts
/// warnings. The outcome is the error count `errors`.
void canopen_runner(std::istream& csvfile, int replace_id, int start_id,
                    const std::optional<std::string>& edsfile, bool v, bool force,
                    bool no_warnings);

/// Runs the script at `csvfile` on node `can_id` over a connection of its own
/// on `channel` (the one the caller opens for port `can_device`, which the
/// report names), with a node object from `edsfile`, and closes the
/// connection. True when the error count is 0 at the end. A connection that
/// cannot be opened, an unreadable EDS or script, and transfer failures other
/// than the three that are counted throw (the connection is closed then too).
bool start(const std::string& can_device, const std::string& channel, int can_id,
           const std::string& edsfile, const std::string& csvfile);

/// The command line: [--strict] CAN port name, node ID, EDS path, script
/// path; or --help (on standard output, status 0). Returns the process's exit
/// status: 0 after a run whatever its count (with --strict only for a count of
/// 0, else 1), 2 for missing or malformed arguments (with a usage line,
/// nothing touched), 1 when the run ended by a failure it does not handle
/// (its text on standard error).
int run_main(int argc, const char* const* argv);

/// The CAN channel the entry points open for a port name: the SocketCAN
/// interface itself on Linux, PCAN_USBBUS<last digit + 1> on Windows; none
/// elsewhere, where no connection is opened.
std::optional<std::string> runner_channel(const std::string& os, const std::string& port);

}  // namespace canopen_runner
