// The current-sense bias and gain factor.
#include <fmt/format.h>

#include <array>

#include "canopen/errors.hpp"
#include "operations/calibration/arithmetic.hpp"
#include "operations/calibration/procedures.hpp"
#include "operations/calibration/steps.hpp"
#include "operations/calibration/store_codes.hpp"
#include "util/real_text.hpp"

namespace vantle::calibration {

using operations::Outcome;

namespace {

constexpr const char* kWiringChecks =
    "\n\nDebugging steps:\n- Ensure proper configuration file has been loaded\n- Verify phase "
    "leads are properly connected";

// The angles of the two peaks: Alpha one step below +pi, Beta at -pi/2.
constexpr auto kThetaBelowPi = static_cast<std::int64_t>(kThetaHalfTurn) - 1;
constexpr auto kThetaMinusHalfPi = -static_cast<std::int64_t>(kThetaHalfTurn) / 2;

struct Channel {
  const char* name;
  const char* bias;
  const char* filtered;
  std::int64_t store_bias;
};
constexpr std::array<Channel, 2> kChannels{{
    {"Alpha", "Alpha.Bias", "Alpha.Filtered", kStoreAlphaBias},
    {"Beta", "Beta.Bias", "Beta.Filtered", kStoreBetaBias},
}};

/// The peak of `filtered`, logged with the current and the angle it was
/// taken at.
std::int64_t peak(CalibrationHost& host, const char* channel, const char* filtered, double i_peak,
                  bool round_current) {
  const std::int64_t counts = filtered_to_counts(read_whole(host, filtered));
  double current = motor_current(host, i_peak);
  // The Alpha line has always shown the current to two decimals, the Beta
  // line in full.
  if (round_current)
    current = round_to_decimals(current, 2);
  const double theta = theta_shown(read_real(host, "Theta_e"));
  host.log(fmt::format("Peak {} = {} at motor current = {} mA (theta_e = {:0.2f})", channel, counts,
                       format_real(current), theta));
  return counts;
}

}  // namespace

Outcome calibrate_ibias(CalibrationHost& host) {
  const ProcedureScope scope(host, "Current Sense Bias");
  host.log("Event handler 'calibrate_ibias'");
  begin_suspended(host, "Calibrating ibias...");
  enable(host, "Setting Mode = VOLTAGE MODE", kVoltageMode);
  host.sleep(2);

  for (const Channel& c : kChannels) {
    host.log(fmt::format("Previous {} iSense bias = {}", c.name, value_text(host.read(c.bias))));
    const std::int64_t bias = filtered_to_counts(read_whole(host, c.filtered));
    host.write(c.bias, bias);
    host.log(fmt::format("New {} iSense bias = {}", c.name, bias));
  }
  for (const Channel& c : kChannels)
    store(host, c.store_bias);

  const canopen::Value alpha = host.read("Alpha.Bias");
  const canopen::Value beta = host.read("Beta.Bias");
  if (bias_out_of_range(canopen::to_double(alpha)) || bias_out_of_range(canopen::to_double(beta))) {
    host.log("iSense Bias out of bounds!");
    const WholeRange range = bias_message_range();
    const auto answered =
        ask(host,
            fmt::format("iSense Bias out of bounds!\n\nAlpha Bias: {}\nBeta Bias: {}\n"
                        "Acceptable Range: {} - {}{}",
                        value_text(alpha), value_text(beta), range.low, range.high, kWiringChecks));
    if (answered)
      return *answered;
  }

  host.log(std::string(kIdle.log_line));
  set_idle_mode(host);
  end_suspended(host);
  return Outcome::done();
}

Outcome calibrate_igainfactor(CalibrationHost& host) {
  const ProcedureScope scope(host, "Current Sense Gainfactor");
  host.log("Event handler 'calibrate_igainfactor'");
  begin_suspended(host, "Calibrating igainfactor...");
  const auto unity = static_cast<std::int64_t>(kGainNominal);
  host.write("Alpha.Gainfactor", unity);
  host.write("Beta.Gainfactor", unity);
  enable(host, "Setting Mode = VOLTAGE", kVoltageMode);

  host.write("Theta_e", kThetaBelowPi);
  const RampCurrents ramp = ramp_current(host, [&host](double i_peak) {
    const std::string alpha = value_text(host.read("Alpha.Raw"));
    const std::string beta = value_text(host.read("Beta.Raw"));
    const double id = round_to_decimals(motor_current(host, i_peak), 2);
    const double iq = read_real(host, "CurrentFeedback") * i_peak / 1000;
    const std::string ud = value_text(host.read("Motor.ud"));
    host.log(fmt::format("alpha = {}, beta = {}, id = {}, iq = {}, ud = {}", alpha, beta,
                         format_real(id), format_real(iq), ud));
  });
  host.sleep(1);
  const std::int64_t peak_alpha = peak(host, "Alpha", "Alpha.Filtered", ramp.i_peak, true);

  host.write("Theta_e", kThetaMinusHalfPi);
  host.sleep(1);
  const std::int64_t peak_beta = peak(host, "Beta", "Beta.Filtered", ramp.i_peak, false);
  set_idle_mode(host);

  const double alpha_bias = read_real(host, "Alpha.Bias");
  const double beta_bias = read_real(host, "Beta.Bias");
  const std::optional<double> gain = gain_factor(static_cast<double>(peak_alpha), alpha_bias,
                                                 static_cast<double>(peak_beta), beta_bias);
  if (!gain) {
    // No ratio to write: both gain factors stay at the 4096 written above,
    // unstored, with the node already idle. A failure stops a sequence here.
    const std::string text = fmt::format(
        "Beta Gainfactor cannot be computed: peak Beta equals the Beta bias ({})", peak_beta);
    return fail(host, text);
  }
  // The range test comes first: a reversed or dead channel gives a factor
  // (negative, or beyond the object's type) that the node cannot hold, and
  // that must still end in the warning, not in a failed write.
  const std::int64_t rounded = round_half_even(*gain);
  const bool out_of_range = gain_out_of_range(rounded);
  // The real value goes to the node; the stack rounds it into the object.
  try {
    host.write("Beta.Gainfactor", *gain);
  } catch (const canopen::ValueError& e) {
    if (!out_of_range)
      throw;
    host.log(fmt::format("Beta Gainfactor {} not written: {}", rounded, e.what()));
  }
  host.log(fmt::format("New Beta Gainfactor = {}", value_text(host.read("Beta.Gainfactor"))));

  if (out_of_range) {
    host.log("Beta Gainfactor out of bounds!");
    const WholeRange range = gain_range();
    const auto answered =
        ask(host, fmt::format("Beta Gainfactor out of bounds! \n\nGainfactor: {}\nAcceptable "
                              "Range: {} - {}{}",
                              rounded, range.low, range.high, kWiringChecks));
    if (answered)
      return *answered;
  }

  store(host, kStoreAlphaGainfactor);
  store(host, kStoreBetaGainfactor);
  end_suspended(host);
  return Outcome::done();
}

}  // namespace vantle::calibration
