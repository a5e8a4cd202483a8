// The encoder procedures: stability test, electrical zero and polarity, lag
// factor, user direction.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "operations/calibration/arithmetic.hpp"
#include "operations/calibration/procedures.hpp"
#include "operations/calibration/steps.hpp"
#include "operations/calibration/store_codes.hpp"
#include "util/real_text.hpp"

namespace vantle::calibration {

using operations::Outcome;

namespace {

constexpr double kSampleTime = 1.0;  // seconds of PositionFeedback samples

// Each approach steps Theta_e from ±22.5° electrical towards 0 without
// writing 0 itself.
constexpr auto kApproachStart = static_cast<std::int64_t>(kThetaHalfTurn) / 8;  // 22.5°
constexpr std::int64_t kApproachStep = 128;
constexpr double kApproachPause = 0.05;  // after each angle
constexpr double kApproachSettle = 0.25;

constexpr std::int64_t kLagTorque = 500;  // cmd_value, per mille of RatedTorque
constexpr double kLagPause = 0.05;
constexpr double kLagTurnaround = 0.5;

constexpr double kUserTurnLimit = 60;  // seconds

/// Steps Theta_e from `sign` × 22.5° towards 0, then reads the raw position.
std::int64_t approach(CalibrationHost& host, int sign) {
  for (std::int64_t a = kApproachStart; a >= kApproachStep; a -= kApproachStep) {
    host.write("Theta_e", sign * a);
    host.sleep(kApproachPause);
  }
  host.sleep(kApproachSettle);
  const std::int64_t raw = read_whole(host, "Encoder.RawPosition");
  host.log(fmt::format("After approaching theta_e = 0 from {}22.5, Encoder raw = {}",
                       sign < 0 ? "-" : "+", raw));
  return raw;
}

/// One lag sweep under the torque already commanded; the lag of its peak
/// speed, nullopt when the speed never rose above 0.
std::optional<std::int64_t> lag_sweep(CalibrationHost& host) {
  LagSweep sweep;
  canopen::Value max_shown = std::int64_t{0};
  for (;;) {
    const canopen::Value speed = host.read("VelocityFeedback");
    const canopen::Value magnitude =
        std::holds_alternative<double>(speed)
            ? canopen::Value(std::abs(std::get<double>(speed)))
            : canopen::Value(static_cast<std::int64_t>(std::abs(canopen::to_int64(speed))));
    if (sweep.take(canopen::to_double(magnitude)))
      max_shown = magnitude;
    host.log(fmt::format("Lag: {}, Vel: {}, MaxVel: {}, Cycles: {}", sweep.lag(),
                         value_text(magnitude), value_text(max_shown), sweep.cycles()));
    host.write("EncoderConfig.LagFactor", sweep.next());
    if (sweep.over())
      return sweep.saved_lag();
    host.sleep(kLagPause);
  }
}

}  // namespace

Outcome test_encoder(CalibrationHost& host) {
  const ProcedureScope scope(host, "Test Magnetic Encoder");
  host.log("Testing magnetic encoder...");
  host.show_busy("Testing magnetic encoder...");
  host.log(std::string(kIdle.log_line));
  set_idle_mode(host);
  host.sleep(1);

  // Back-to-back reads: the SDO round trip paces them, the clock ends them.
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  // The first sample is taken whatever the clock says: a spread needs one.
  const TimePoint end = host.now() + vantle::seconds(kSampleTime);
  do {
    const std::int64_t p = read_whole(host, "PositionFeedback");
    high = std::max(high, p);
    low = std::min(low, p);
  } while (host.now() < end);
  const std::int64_t spread = high - low;
  host.log(fmt::format("Max Pos: {} Min Pos: {} Diff: {}", high, low, spread));

  if (spread > kMaxSpread) {
    const auto answered = ask(
        host, fmt::format("Encoder Readings Unstable! \n\nEncoder variation: {} counts\nMax "
                          "Acceptable Variation: {} counts\n\nDebugging steps:\n- Ensure magnet "
                          "to encoder spacing is 1.5mm +/- 0.5mm\n- Verify magnet concentric to "
                          "the shaft and rotates properly",
                          spread, kMaxSpread));
    host.log("Encoder readings unstable...");
    if (answered)
      return *answered;
  }
  host.show_status(std::string(kReady));
  return Outcome::done();
}

Outcome calibrate_enczero(CalibrationHost& host) {
  const ProcedureScope scope(host, "Encoder Zero");
  host.log("Event handler 'calibrate_enczero'");
  begin_suspended(host, "Calibrating encoder...");
  enable(host, "Setting Mode = VOLTAGE", kVoltageMode);
  host.write("Theta_e", -kApproachStart);
  const RampCurrents ramp = ramp_current(host, [&host](double i_peak) {
    const double id = motor_current(host, i_peak);
    host.log(fmt::format("id = {}, ud = {}", format_real(id), value_text(host.read("Motor.ud"))));
  });

  const std::int64_t start_raw = read_whole(host, "Encoder.RawPosition");
  const std::int64_t first_start = read_whole(host, "PositionFeedback");
  const std::int64_t first_raw = approach(host, -1);
  const std::int64_t first_end = read_whole(host, "PositionFeedback");

  host.write("Theta_e", kApproachStart);
  host.sleep(1);
  const std::int64_t second_start = read_whole(host, "PositionFeedback");
  const std::int64_t second_raw = approach(host, +1);
  const std::int64_t second_end = read_whole(host, "PositionFeedback");

  const canopen::Value resolution_read = host.read("EncoderConfig.Resolution");
  const canopen::Value poles_read = host.read("Calibration.poles");
  // Without a positive resolution and pole count there is no electrical
  // cycle: idle the node, keep the stored zero and polarity, and fail, which
  // stops a sequence too.
  for (const auto& [name, value] : {std::pair{"EncoderConfig.Resolution", &resolution_read},
                                    std::pair{"Calibration.poles", &poles_read}}) {
    if (canopen::to_double(*value) <= 0) {
      set_idle_mode(host);
      const std::string text =
          fmt::format("Encoder Zero cannot be computed: {} is {}", name, value_text(*value));
      return fail(host, text);
    }
  }
  const double resolution = canopen::to_double(resolution_read);
  const double poles = canopen::to_double(poles_read);
  const double cycle = electrical_cycle(resolution, poles);

  const std::int64_t zero = electrical_zero(
      unwrap({static_cast<double>(first_raw), static_cast<double>(second_raw)}, resolution), cycle);
  // The first raw reading as read, not as unwrap() may have raised it: the
  // starting raw position is in the same unraised frame, and the half-cycle
  // rule of polarity() already covers a wrap between the two.
  const int sign = polarity(static_cast<double>(first_raw), static_cast<double>(start_raw), cycle);

  host.write("Calibration.e_polarity", static_cast<double>(sign));
  store(host, kStoreElectricalPolarity);
  host.log(
      fmt::format("Electrical polarity = {}", value_text(host.read("Calibration.e_polarity"))));
  host.log(
      fmt::format("Previous electrical zero = {}", value_text(host.read("Calibration.e_zero"))));
  host.write("Calibration.e_zero", zero);
  store(host, kStoreElectricalZero);
  host.log(fmt::format("New electrical zero = {}", zero));

  const std::int64_t first_jump =
      jump(static_cast<double>(first_start), static_cast<double>(first_end), poles);
  const std::int64_t second_jump =
      jump(static_cast<double>(second_start), static_cast<double>(second_end), poles);
  set_idle_mode(host);

  if (first_jump < smallest_jump() || second_jump < smallest_jump()) {
    host.log("Encoder Zero Failed!");
    const double torque = calibration_torque(ramp.i_cal, read_real(host, "Calibration.kt"));
    const auto answered = ask(
        host, fmt::format("Encoder Zero Failed! \n\nFirst Jump: {}°\nSecond Jump: {}°\nExpected "
                          "Jump: >= {}°\n\nDebugging steps:\n- Ensure proper configuration file "
                          "has been loaded\n- Verify output friction is less than cal torque for "
                          "the motor ({}mNm)",
                          first_jump, second_jump, smallest_jump(), format_real(torque)));
    if (answered)
      return *answered;
  }
  end_suspended(host);
  return Outcome::done();
}

Outcome calibrate_enclag(CalibrationHost& host) {
  const ProcedureScope scope(host, "Encoder Lag");
  host.log("Event handler 'calibrate_enclag'");
  enable(host, kTorque.log_line, kTorque.drive_mode);
  host.write("EncoderConfig.LagFactor", std::int64_t{0});

  std::int64_t lags[2] = {};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      host.write("TargetTorque", kLagTorque);
    } else {
      host.write("TargetTorque", -kLagTorque);
      host.write("EncoderConfig.LagFactor", std::int64_t{0});
      host.sleep(kLagTurnaround);
    }
    const std::optional<std::int64_t> lag = lag_sweep(host);
    if (!lag) {
      // No peak means no lag to average: nothing is stored, the node goes
      // idle, and the second sweep is not run. The node's working lag factor
      // is the sweep's last; its stored one comes back at the next reset.
      host.log(std::string(kIdle.log_line));
      set_idle_mode(host);
      const std::string text = fmt::format(
          "Encoder Lag failed: the motor did not move in the {} sweep (TargetTorque {}). "
          "The stored lag factor is unchanged; it is in force again after the next reset.",
          pass == 0 ? "first" : "second", pass == 0 ? kLagTorque : -kLagTorque);
      return fail(host, text);
    }
    lags[pass] = *lag;
  }

  const double mean = mean_lag(lags[0], lags[1]);
  host.log(fmt::format("Lag_1: {}, Lag_2: {}, Setting LagFactor: {}", lags[0], lags[1],
                       format_real(mean)));
  host.write("EncoderConfig.LagFactor", mean);
  store(host, kStoreLagFactor);
  host.log(std::string(kIdle.log_line));
  set_idle_mode(host);
  return Outcome::done();
}

Outcome set_user_dir(CalibrationHost& host) {
  const ProcedureScope scope(host, "Set User Direction");
  host.log("Event handler 'set_user_dir'");
  host.write("EncoderConfig.UserPolarity", std::int64_t{1});
  const double resolution = read_real(host, "EncoderConfig.Resolution");
  const double start = read_real(host, "PositionFeedback");
  host.show_busy("Please turn motor in positive (+) direction...");

  // The window takes no input while this waits, so the wait ends on its own.
  const TimePoint deadline = host.now() + vantle::seconds(kUserTurnLimit);
  for (;;) {
    host.log("Waiting...");
    host.sleep(1);
    if (turned_far_enough(start, read_real(host, "PositionFeedback"), resolution))
      return Outcome::done();
    if (host.now() >= deadline) {
      const std::string text = fmt::format(
          "The motor was not turned far enough: it has to move at least {} counts within {} s",
          counts_to_turn(resolution), kUserTurnLimit);
      const Outcome failed = fail(host, text);
      host.show_status(std::string(kReady));
      return failed;
    }
  }
}

}  // namespace vantle::calibration
