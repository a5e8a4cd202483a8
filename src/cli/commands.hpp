// vantle-cli's commands: each one runs the window's procedures on the chosen
// node through a Session and returns the procedure's outcome.
#pragma once

#include "cli/console.hpp"
#include "cli/report.hpp"
#include "cli/request.hpp"
#include "cli/session.hpp"
#include "operations/outcome.hpp"

namespace vantle::cli {

/// Refuses, before anything reaches the bus, a test value the drive cannot
/// take (throws with the refusal).
void check_test_value(Session& session, const Request& r);

/// Runs the request's command on a connected, scanned session; its outcome
/// is the command's. Failures that are not the procedure's throw.
operations::Outcome dispatch(Session& session, const Request& r, Console& console, Report& report);

}  // namespace vantle::cli
