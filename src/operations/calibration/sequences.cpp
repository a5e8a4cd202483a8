// Several procedures in a row: one node, or every node of the scan list.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "operations/calibration/procedures.hpp"

namespace vantle::calibration {
namespace {

std::string running_line(int id) {
  return fmt::format("Running full calibration for Vantle {}", id);
}

// A warning answered Yes ends its procedure as done, so it does not stop the run; declined and
// failed do.
bool stops_a_sequence(const operations::Outcome& outcome) {
  return outcome.ending == operations::Ending::declined ||
         outcome.ending == operations::Ending::failed;
}

}  // namespace

operations::Outcome calibrate_all(CalibrationHost& host) {
  host.log(running_line(host.selected_id()));
  operations::Outcome outcome;
  for (auto* procedure :
       {test_encoder, calibrate_ibias, calibrate_igainfactor, calibrate_enczero}) {
    outcome = operations::combined(outcome, procedure(host));
    if (stops_a_sequence(outcome)) {
      host.log("Ending calibration...");
      break;
    }
  }
  return outcome;
}

std::vector<NodeOutcome> calibrate_all_vantles(CalibrationHost& host) {
  const std::vector<int> ids = host.scan_list();
  host.log(fmt::format("[{}]", fmt::join(ids, ", ")));
  const int starting_id = host.selected_id();
  std::vector<NodeOutcome> outcomes;
  for (const int id : ids) {
    host.log(std::to_string(id));
    // The place comes from the list taken at the start: with IDs 5, 9, 12, ID 9 selects entry 1.
    // An ID listed twice selects its first entry both times.
    host.select_position(
        static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin()));
    host.log(running_line(host.selected_id()));
    // Each runs whatever the one before answered.
    NodeOutcome& node = outcomes.emplace_back(NodeOutcome{host.selected_id(), {}});
    // An exception from a procedure leaves the function at once: no outcomes are returned and the
    // starting node is not selected again.
    for (auto* procedure : {calibrate_ibias, calibrate_igainfactor, calibrate_enczero})
      node.outcome = operations::combined(node.outcome, procedure(host));
  }
  // Read afresh because select_position() takes a place in the current list, which may differ from
  // the one at the start.
  const std::vector<int> now = host.scan_list();
  const auto found = std::find(now.begin(), now.end(), starting_id);
  // 0 stands for no selection before the run, so it is ruled out whatever the list holds.
  if (found == now.end() || starting_id == 0) {
    // Nothing to go back to: the node last calibrated stays selected.
    host.log(fmt::format("Vantle {} is no longer on the bus; Vantle {} stays selected", starting_id,
                         host.selected_id()));
    return outcomes;
  }
  host.select_position(static_cast<std::size_t>(found - now.begin()));
  return outcomes;
}

}  // namespace vantle::calibration
