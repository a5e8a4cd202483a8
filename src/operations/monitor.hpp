// The live monitor's set-up on a node and what its TPDO frames carry.
#pragma once

#include "canopen/remote_node.hpp"
#include "operations/host.hpp"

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

/// The amplifier temperature above which the monitor stops a test, °C.
inline constexpr double kOverheatCelsius = 100;
/// The monitor's stop of a test on an overheating amplifier: mode 0, then
/// "Vantle Overheating - Stopping test...".
void stop_overheated_test(canopen::RemoteNode& node, Host& host);

/// Bus voltage in V from Amplifier.BusVoltage (tenths of a volt).
double bus_voltage_volts(double tenths);

}  // namespace vantle::operations
