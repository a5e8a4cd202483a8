// Several procedures in a row: one node, or every node of the scan list.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "calibration/procedures.hpp"

namespace vantle::calibration {
namespace {

std::string running_line(int id) {
  return fmt::format("Running full calibration for Vantle {}", id);
}

bool answered_no(const std::optional<bool>& result) {
  return result.has_value() && !*result;
}

}  // namespace

void calibrate_all(CalibrationHost& host) {
  host.log(running_line(host.selected_id()));
  for (auto* procedure :
       {test_encoder, calibrate_ibias, calibrate_igainfactor, calibrate_enczero}) {
    if (answered_no(procedure(host))) {
      host.log("Ending calibration...");
      return;
    }
  }
}

void calibrate_all_vantles(CalibrationHost& host) {
  const std::vector<int> ids = host.scan_list();
  host.log(fmt::format("[{}]", fmt::join(ids, ", ")));
  const int starting_id = host.selected_id();
  for (const int id : ids) {
    host.log(std::to_string(id));
    host.select_position(
        static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin()));
    host.log(running_line(host.selected_id()));
    // Each runs whatever the one before answered.
    calibrate_ibias(host);
    calibrate_igainfactor(host);
    calibrate_enczero(host);
  }
  const std::vector<int> now = host.scan_list();
  const auto found = std::find(now.begin(), now.end(), starting_id);
  if (found == now.end() || starting_id == 0) {
    // Nothing to go back to: the node last calibrated stays selected.
    host.log(fmt::format("Vantle {} is no longer on the bus; Vantle {} stays selected", starting_id,
                         host.selected_id()));
    return;
  }
  host.select_position(static_cast<std::size_t>(found - now.begin()));
}

}  // namespace vantle::calibration
