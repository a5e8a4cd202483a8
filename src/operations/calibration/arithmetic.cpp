/*
 * Works out the calibration figures from readings passed in. The current-sense functions check
 * bias and gain against tolerance bands; the encoder functions turn raw readings into an
 * electrical zero, a polarity and a jump. A pair of readings goes through unwrap() before
 * electrical_zero(), which takes their plain mean. Only LagSweep keeps state between calls.
 */
#include "operations/calibration/arithmetic.hpp"

#include <cmath>

namespace vantle::calibration {

std::int64_t round_half_even(double x) {
  // Independent of the floating-point environment's rounding mode.
  const double lower = std::floor(x);
  const double diff = x - lower;
  double r = lower;
  // On a tie the lower neighbour is kept if even: 2.5 gives 2, 3.5 gives 4. Comparing fmod with
  // zero also catches negative odd numbers, whose remainder is -1.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0))
    r = lower + 1.0;
  return static_cast<std::int64_t>(r);
}

std::int64_t filtered_to_counts(std::int64_t reading) {
  // Bit 3 is worth half a count and is added back after the shift: 23 gives 1, 24 gives 1 + 1 = 2,
  // and -8 gives -1 + 1 = 0.
  return (reading >> 4) + ((reading & 8) >> 3);
}

bool bias_out_of_range(double bias) {
  return bias > kBiasNominal * (1 + kBiasTolerance) || bias < kBiasNominal * (1 - kBiasTolerance);
}

WholeRange bias_message_range() {
  return {round_half_even(kBiasNominal * (1 - kBiasTolerance)),
          round_half_even(kBiasNominal * (1 + kBiasTolerance))};
}

std::optional<double> gain_factor(double peak_alpha, double alpha_bias, double peak_beta,
                                  double beta_bias) {
  if (peak_beta == beta_bias)
    return std::nullopt;
  return kGainNominal * (peak_alpha - alpha_bias) / (peak_beta - beta_bias);
}

WholeRange gain_range() {
  return {round_half_even(kGainNominal * (1 - kGainTolerance)),
          round_half_even(kGainNominal * (1 + kGainTolerance))};
}

bool gain_out_of_range(std::int64_t rounded) {
  const WholeRange r = gain_range();
  return rounded > r.high || rounded < r.low;
}

double theta_shown(double theta_e) {
  return theta_e / kThetaHalfTurn * kPiShown;
}

double electrical_cycle(double resolution, double poles) {
  return resolution * 2 / poles;
}

RawPair unwrap(RawPair raw, double resolution) {
  // At 4096 counts, 4090 and 10 lie 4080 apart, so 10 becomes 4106 and the mean 4098 instead of
  // 2050. A gap of exactly half a revolution is left alone.
  if (std::abs(raw.first - raw.second) > resolution / 2) {
    if (raw.first > raw.second)
      raw.first += resolution;
    else
      raw.second += resolution;
  }
  return raw;
}

std::int64_t electrical_zero(RawPair raw, double cycle) {
  const double mean = (raw.first + raw.second) / 2;
  double z = std::fmod(mean, cycle);
  // fmod keeps the sign of the mean, so a negative remainder is moved up one cycle.
  if (z < 0)
    z += cycle;
  if (z >= cycle)  // a tiny negative remainder can round up to the cycle
    z = 0;
  return static_cast<std::int64_t>(z);
}

int polarity(double first_raw, double start_raw, double cycle) {
  const double d = first_raw - start_raw;
  const int sign = d >= 0 ? 1 : -1;
  // With a cycle of 600, going from 10 to 590 gives d = 580, which is not under 300, so the result
  // is -1.
  return std::abs(d) < cycle / 2 ? sign : -sign;
}

std::int64_t jump(double start, double end, double poles) {
  return round_half_even(std::abs(start - end) * kDegreesPerCount * poles);
}

std::int64_t smallest_jump() {
  return round_half_even(kExpectedJump * (1 - kJumpError));
}

double calibration_torque(double i_cal, double kt) {
  return i_cal * kt / 1000;
}

bool LagSweep::take(double magnitude) {
  if (magnitude > max_) {
    max_ = magnitude;
    // Stores the lag this magnitude was read under, so take() must come before next().
    saved_ = lag_;
    cycles_ = 0;
    return true;
  }
  ++cycles_;
  return false;
}

double mean_lag(std::int64_t first, std::int64_t second) {
  return static_cast<double>(first + second) / 2;
}

bool turned_far_enough(double start, double position, double resolution) {
  return std::abs(start - position) > resolution * kUserTurnFraction;
}

std::int64_t counts_to_turn(double resolution) {
  // Adding one after the floor matches the strict comparison in turned_far_enough(): 4096 counts
  // give 513, as 512 is not enough.
  return static_cast<std::int64_t>(std::floor(resolution * kUserTurnFraction)) + 1;
}

}  // namespace vantle::calibration
