/*
 * Converts shaft counts to a wrapped reading and to electrical radians, and draws the noise a
 * reading carries.
 */
#include "sim/vantle/encoder_model.hpp"

#include <cmath>
#include <numbers>

namespace vantle::sim::encoder {

double within_turn(double shaft, double resolution) {
  const double r = resolution > 0 ? resolution : kResolution;
  double x = std::fmod(shaft, r);
  // fmod keeps the sign of its input: -1 at 4096 counts leaves -1, which becomes 4095 here.
  if (x < 0)
    x += r;
  return x >= r ? 0 : x;  // a tiny negative remainder can round up to r
}

double counts_per_electrical_radian(const Truth& truth) {
  // The default 8 poles give 4096 * 2 / 8 = 1024 counts a cycle, about 163 counts per radian.
  const double cycle = kResolution * 2 / truth.pole_count;
  return truth.polarity * cycle / (2 * std::numbers::pi);
}

double electrical_angle(const Truth& truth, double shaft) {
  return (shaft - truth.electrical_zero) / counts_per_electrical_radian(truth);
}

double Noise::next(double peak_to_peak) {
  // Returns before drawing, so noiseless readings do not advance the sequence.
  if (peak_to_peak <= 0)
    return 0;
  std::uniform_real_distribution<double> d(-peak_to_peak / 2, peak_to_peak / 2);
  return d(generator_);
}

}  // namespace vantle::sim::encoder
