// Steps that several calibration procedures share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drive/test_modes.hpp"
#include "operations/calibration/host.hpp"
#include "operations/outcome.hpp"

namespace vantle::calibration {

inline constexpr std::string_view kReady = "Ready";

// Idle and torque are the test selector's entries 0 and 1; voltage mode is
// the calibration's own.
inline constexpr const drive::TestMode& kIdle = drive::kTestModes[0];
inline constexpr const drive::TestMode& kTorque = drive::kTestModes[1];
static_assert(kIdle.label == "Idle" && kTorque.label == "Trq (mNm)");
inline constexpr int kVoltageMode = 12;

// The calibration current ramp.
inline constexpr double kRampGuard = 1000;  // a Motor.id at or above it: no ramp
inline constexpr std::int64_t kRampStep = 100;
inline constexpr std::int64_t kRampLimit = 32000;
inline constexpr double kRampPause = 0.05;  // seconds after each step

/// A procedure's run on the selected node, from begin_procedure() to
/// end_procedure() on every way out.
class ProcedureScope {
 public:
  ProcedureScope(CalibrationHost& host, const std::string& name) : host_(host) {
    host_.begin_procedure(name);
  }
  ~ProcedureScope() { host_.end_procedure(); }
  ProcedureScope(const ProcedureScope&) = delete;
  ProcedureScope& operator=(const ProcedureScope&) = delete;

 private:
  CalibrationHost& host_;
};

/// A value as log lines and messages show it: whole numbers in plain
/// decimal, reals by vantle::format_real.
std::string value_text(const canopen::Value& v);

double read_real(CalibrationHost& host, std::string_view name);
std::int64_t read_whole(CalibrationHost& host, std::string_view name);

/// The d-axis current in mA from a fresh Motor.id (per mille of i_peak).
double motor_current(CalibrationHost& host, double i_peak);

/// Idle-first step, monitor suspend, busy text.
void begin_suspended(CalibrationHost& host, const std::string& busy);
/// "Ready", monitor resume.
void end_suspended(CalibrationHost& host);

/// "Going OpEnabled", the enable sequence to ControlWord, `mode_line`, then
/// `mode` to SetModeOfOperation.
void enable(CalibrationHost& host, std::string_view mode_line, int mode);

/// Writes 0 to SetModeOfOperation.
void set_idle_mode(CalibrationHost& host);

/// Writes `code` to Save.Single.
void store(CalibrationHost& host, std::int64_t code);

struct RampCurrents {
  double i_cal;   ///< mA
  double i_peak;  ///< mA
};
/// Raises Motor.ud in steps of 100 while the guard reading of Motor.id is
/// below 1000, the current is below i_cal and the command below 32000;
/// `progress` writes the procedure's line before each step.
RampCurrents ramp_current(CalibrationHost& host,
                          const std::function<void(double i_peak)>& progress);

/// The calibration warning (`body` with the closing question appended) and
/// what its answer makes of the procedure: Yes ends it done, No declined;
/// nullopt when it goes on (the dialog closed otherwise).
std::optional<operations::Outcome> ask(CalibrationHost& host, const std::string& body);

/// A failure that ends the procedure: its text in the log and as a warning.
operations::Outcome fail(CalibrationHost& host, const std::string& text);

}  // namespace vantle::calibration
