// The calibration procedures of the Calibrate menu, on the selected node
// through a CalibrationHost. Each returns the procedure result: true when its
// warning was answered Yes, false for No, nullopt at its normal end. Device
// failures (canopen::Error) end a procedure, and a sequence, where they occur.
#pragma once

#include <optional>

#include "calibration/host.hpp"

namespace vantle::calibration {

/// Samples PositionFeedback for one second in mode 0; warns on a spread of
/// more than 8 counts.
std::optional<bool> test_encoder(CalibrationHost& host);

/// Takes the Alpha and Beta filtered readings in voltage mode as the new
/// current-sense biases, stores them, warns outside 2048 ± 2 %.
std::optional<bool> calibrate_ibias(CalibrationHost& host);

/// Measures both channels' peaks at the calibration current, sets and (in
/// range) stores the Beta gain factor; warns outside 4096 ± 7.5 %.
std::optional<bool> calibrate_igainfactor(CalibrationHost& host);

/// Finds and stores the electrical zero and polarity from two approaches to
/// electrical angle 0; warns when either approach moved the shaft too little.
std::optional<bool> calibrate_enczero(CalibrationHost& host);

/// Sweeps the encoder lag factor in torque mode both ways and stores the
/// mean of the lags at peak speed. No warning.
std::optional<bool> calibrate_enclag(CalibrationHost& host);

/// Sets the user polarity to 1 and waits for the user to turn the motor.
/// No warning.
std::optional<bool> set_user_dir(CalibrationHost& host);

/// Encoder test, bias, gain factor and encoder zero on the selected node,
/// stopping after a warning answered No.
void calibrate_all(CalibrationHost& host);

/// Bias, gain factor and encoder zero on every node of the scan list in
/// turn, whatever the answers, then the starting node selected again.
void calibrate_all_vantles(CalibrationHost& host);

}  // namespace vantle::calibration
