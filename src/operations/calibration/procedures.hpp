// The calibration procedures of the Calibrate menu, on the selected node
// through a CalibrationHost. Each returns its outcome: done at its normal end
// and when its warning was answered Yes (which ends it there), declined for
// No, failed when it could not do its work (the user has been told why).
// Device failures (canopen::Error) and stop signals (Interrupted) throw, and
// end a procedure, and a sequence, where they occur.
#pragma once

#include <vector>

#include "operations/calibration/host.hpp"
#include "operations/outcome.hpp"

namespace vantle::calibration {

/// Samples PositionFeedback for one second in mode 0; warns on a spread of
/// more than 8 counts.
operations::Outcome test_encoder(CalibrationHost& host);

/// Takes the Alpha and Beta filtered readings in voltage mode as the new
/// current-sense biases, stores them, warns outside 2048 ± 2 %.
operations::Outcome calibrate_ibias(CalibrationHost& host);

/// Measures both channels' peaks at the calibration current, sets and (in
/// range) stores the Beta gain factor; warns outside 4096 ± 7.5 %.
operations::Outcome calibrate_igainfactor(CalibrationHost& host);

/// Finds and stores the electrical zero and polarity from two approaches to
/// electrical angle 0; warns when either approach moved the shaft too little.
operations::Outcome calibrate_enczero(CalibrationHost& host);

/// Sweeps the encoder lag factor in torque mode both ways and stores the
/// mean of the lags at peak speed. No warning.
operations::Outcome calibrate_enclag(CalibrationHost& host);

/// Sets the user polarity to 1 and waits for the user to turn the motor.
/// No warning.
operations::Outcome set_user_dir(CalibrationHost& host);

/// Encoder test, bias, gain factor and encoder zero on the selected node,
/// stopping after a warning answered No or a failure; the outcomes in a row
/// (combined()).
operations::Outcome calibrate_all(CalibrationHost& host);

/// One node's part of a sequence over several nodes.
struct NodeOutcome {
  int node = 0;
  operations::Outcome outcome;
};

/// Bias, gain factor and encoder zero on every node of the scan list in
/// turn, whatever the answers, then the starting node selected again; each
/// node's outcomes in a row, in the order calibrated.
std::vector<NodeOutcome> calibrate_all_vantles(CalibrationHost& host);

}  // namespace vantle::calibration
