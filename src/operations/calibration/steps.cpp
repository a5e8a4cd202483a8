/*
 * Builds the procedures' common steps from object reads and writes on the selected node:
 * converting values, enabling and idling the drive, raising the current, and ending with a
 * question or a failure. Device errors are not caught here, so a step can stop halfway and the
 * error passes through the procedure.
 */
#include "operations/calibration/steps.hpp"

#include <type_traits>
#include <variant>

#include "util/real_text.hpp"

namespace vantle::calibration {

std::string value_text(const canopen::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>)
          return format_real(x);
        else if constexpr (std::is_same_v<T, std::string>)
          return x;
        else
          return std::to_string(x);
      },
      v);
}

double read_real(CalibrationHost& host, std::string_view name) {
  return canopen::to_double(host.read(name));
}

std::int64_t read_whole(CalibrationHost& host, std::string_view name) {
  return canopen::to_int64(host.read(name));
}

// With i_peak = 3000 mA, a Motor.id of 500 gives 1500 mA.
double motor_current(CalibrationHost& host, double i_peak) {
  return read_real(host, "Motor.id") * i_peak / 1000;
}

void begin_suspended(CalibrationHost& host, const std::string& busy) {
  host.idle_first();
  host.suspend_monitor();
  host.show_busy(busy);
}

void end_suspended(CalibrationHost& host) {
  host.show_status(std::string(kReady));
  host.resume_monitor();
}

void enable(CalibrationHost& host, std::string_view mode_line, int mode) {
  host.log("Going OpEnabled");
  for (const int word : drive::kEnableSequence)
    host.write("ControlWord", std::int64_t{word});
  host.log(std::string(mode_line));
  host.write("SetModeOfOperation", std::int64_t{mode});
}

void set_idle_mode(CalibrationHost& host) {
  host.write("SetModeOfOperation", std::int64_t{kIdle.drive_mode});
}

void store(CalibrationHost& host, std::int64_t code) {
  host.write("Save.Single", code);
}

// Returns the two configured currents, not the one reached, and leaves the last Motor.ud in force
// so that the caller can measure under it. The longest ramp is 320 steps, about 16 s of pauses.
RampCurrents ramp_current(CalibrationHost& host,
                          const std::function<void(double i_peak)>& progress) {
  const double i_cal = read_real(host, "Calibration.i_cal");
  const double i_peak = read_real(host, "Calibration.i_peak");
  std::int64_t ud = 0;
  // Read once, before the first step: it decides whether the ramp starts at all, and from then on
  // i_cal and kRampLimit end it.
  const double guard = read_real(host, "Motor.id");
  // At most kRampLimit / kRampStep steps; the checks stop at the first that
  // fails, so the current is read only while the guard allows a step.
  while (guard < kRampGuard && motor_current(host, i_peak) < i_cal && ud < kRampLimit) {
    progress(i_peak);
    ud += kRampStep;
    host.write("Motor.ud", ud);
    host.sleep(kRampPause);
  }
  return {i_cal, i_peak};
}

std::optional<operations::Outcome> ask(CalibrationHost& host, const std::string& body) {
  const std::string question = body + "\n\nWould you like to continue calibration?";
  switch (host.warn(question)) {
    case Answer::yes:
      return operations::Outcome{operations::Ending::done, {}, question};
    case Answer::no:
      return operations::Outcome::declined(question);
    // Closing the dialog without an answer resumes the procedure after its warning;
    // calibrate_igainfactor() then goes on to its store steps.
    case Answer::other:
      break;
  }
  return std::nullopt;
}

// Leaves the drive as it is, so a procedure that enabled it writes idle mode before calling this.
operations::Outcome fail(CalibrationHost& host, const std::string& text) {
  host.log(text);
  host.message(operations::Severity::warning, text);
  return operations::Outcome::failed(text);
}

}  // namespace vantle::calibration
