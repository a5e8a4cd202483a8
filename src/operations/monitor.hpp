// The live monitor's set-up on a node, what its TPDO frames carry in the
// units shown, and its rules: the overheating stop and a silent node.
#pragma once

#include <string>

#include "canopen/pdo.hpp"
#include "canopen/remote_node.hpp"
#include "operations/host.hpp"
#include "operations/outcome.hpp"

namespace vantle::operations {

/// The SYNC period the monitor runs at, seconds. TPDO 3 goes every 10th
/// SYNC, TPDO 4 at a SYNC after a change.
inline constexpr double kMonitorSyncPeriod = 0.01;

/// Sets node `node` up for the monitor, with the window's log lines: reads
/// its PDOs, clears all eight, maps TPDO 3 (Amplifier.BusVoltage,
/// Amplifier.Temperature, Motor.Therm; every 10th SYNC) and TPDO 4
/// (PositionFeedback, VelocityFeedback; on change), writes them ("Failed to
/// set up TPDO's. Disabling monitor..." when that fails), and sets
/// HeartbeatPeriod to 0. The PDOs' callbacks are the caller's.
void set_up_monitor(canopen::RemoteNode& node, Host& host);

/// What TPDO 3 carries, in the units shown.
struct SupplyReading {
  double bus_voltage_v = 0;
  double amplifier_temp_c = 0;
};
SupplyReading decode_tpdo3(const canopen::PdoMap& pdo);

/// What TPDO 4 carries, at the output shaft.
struct MotionReading {
  double position_deg = 0;
  double position_rad = 0;  ///< the same, as the dial turns
  double speed_rpm = 0;
};
MotionReading decode_tpdo4(const canopen::PdoMap& pdo);

/// The amplifier temperature above which the monitor stops a test, °C.
inline constexpr double kOverheatCelsius = 100;
/// The overheating rule: at every TPDO 3 refresh that reads above
/// kOverheatCelsius, the monitor stops the test (stop_overheated_test()).
bool overheating(double amplifier_temp_c);
/// The monitor's stop of a test on an overheating amplifier: mode 0, then
/// "Vantle Overheating - Stopping test..."; failed, with that line.
Outcome stop_overheated_test(canopen::RemoteNode& node, Host& host);

/// How long the monitor waits for a TPDO 3 frame, which comes every tenth
/// SYNC (0.1 s), before it takes the node or the bus for lost, seconds.
inline constexpr double kMonitorSilenceLimit = 1.0;
/// "No data from node N for 1 s": the monitor's report of a silent node.
std::string no_data_text(int node_id);
/// "Data from node N again": frames came after a silence.
std::string data_again_text(int node_id);

}  // namespace vantle::operations
