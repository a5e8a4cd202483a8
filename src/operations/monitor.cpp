/*
 * Prepares a node to send its supply and motion values by TPDO, and turns those frames into the
 * units shown. set_up_monitor() fixes the mapping that the two decoders look up by name, so the
 * names must stay the same on both sides. The remaining functions apply the overheating rule and
 * word the reports.
 */
#include "operations/monitor.hpp"

#include <fmt/format.h>

#include "canopen/errors.hpp"
#include "drive/motion.hpp"
#include "util/real_text.hpp"

namespace vantle::operations {

void set_up_monitor(canopen::RemoteNode& node, Host& host) {
  host.log("Reading PDOs...");
  try {
    node.tpdo().read();
    node.rpdo().read();
  } catch (const canopen::Error&) {
    // The set-up below overwrites whatever the node held.
  }
  host.log("Clearing PDOs...");
  // Clearing comes before mapping, so entries read from the node don't stay in front of the new
  // ones.
  for (int n = 1; n <= 4; ++n) {
    node.tpdo()[n].clear();
    node.rpdo()[n].clear();
  }
  host.log("Configuring TPDO3 and TPDO4 for ADC Monitor...");
  auto& t3 = node.tpdo()[3];
  t3.add_variable("Amplifier.BusVoltage");
  t3.add_variable("Amplifier.Temperature");
  t3.add_variable("Motor.Therm");
  auto& t4 = node.tpdo()[4];
  t4.add_variable("PositionFeedback");
  t4.add_variable("VelocityFeedback");
  t3.trans_type = 10;
  t3.enabled = true;
  // Type 0 is synchronous but acyclic, unlike the fixed cycle of type 10.
  t4.trans_type = 0;
  t4.enabled = true;
  host.log("Writing TPDO's...");
  try {
    node.tpdo().save();
    node.rpdo().save();
  } catch (const canopen::Error&) {
    // A failed save is only logged, and the heartbeat write still follows; an error from that
    // write reaches the caller.
    host.log("Failed to set up TPDO's. Disabling monitor...");
  }
  node.write("HeartbeatPeriod", std::int64_t{0});
}

// A raw 241 reads as 24.1 V. Motor.Therm is mapped but not decoded here.
SupplyReading decode_tpdo3(const canopen::PdoMap& pdo) {
  // Amplifier.BusVoltage is in tenths of a volt.
  return {canopen::to_double(pdo.value("Amplifier.BusVoltage")) / 10,
          canopen::to_double(pdo.value("Amplifier.Temperature"))};
}

MotionReading decode_tpdo4(const canopen::PdoMap& pdo) {
  const double position = canopen::to_double(pdo.value("PositionFeedback"));
  return {drive::output_position_degrees(position), drive::output_position_radians(position),
          drive::output_speed_rpm(canopen::to_double(pdo.value("VelocityFeedback")))};
}

bool overheating(double amplifier_temp_c) {
  // Exactly 100 °C does not count as overheating.
  return amplifier_temp_c > kOverheatCelsius;
}

Outcome stop_overheated_test(canopen::RemoteNode& node, Host& host) {
  constexpr const char* kStopping = "Vantle Overheating - Stopping test...";
  // The mode is taken away before anything is logged, so the stop comes first.
  node.write("SetModeOfOperation", std::int64_t{0});
  host.log(kStopping);
  return Outcome::failed(kStopping);
}

std::string no_data_text(int node_id) {
  return fmt::format("No data from node {} for {} s", node_id,
                     format_rounded(kMonitorSilenceLimit));
}

std::string data_again_text(int node_id) {
  return fmt::format("Data from node {} again", node_id);
}

}  // namespace vantle::operations
