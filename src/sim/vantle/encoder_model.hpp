// The simulated drive's magnetic encoder: the raw reading within one turn,
// the electrical angle a shaft position stands for, and the reading noise.
#pragma once

#include <cstdint>
#include <random>

namespace vantle::sim::encoder {

/// Counts per turn of the encoder itself, on the motor shaft.
inline constexpr double kResolution = 4096;

/// The truths a calibration measures.
struct Truth {
  /// Raw reading at which the rotor's electrical angle is 0.
  double electrical_zero = 300;
  /// +1: the raw reading rises as the electrical angle does; -1: it falls.
  int polarity = 1;
  /// The motor's poles (twice its pole pairs): a turn has pole_count / 2
  /// electrical cycles, each of kResolution * 2 / pole_count counts.
  int pole_count = 8;
  /// Peak-to-peak noise on every position reading, counts.
  double noise = 0;
};

/// `shaft` (counts, any value) within one turn of `resolution` counts:
/// 0 <= result < resolution. A resolution of 0 or less is taken as
/// kResolution.
double within_turn(double shaft, double resolution);

/// Electrical angle (radians, not wrapped) of the rotor with the encoder at
/// `shaft` counts.
double electrical_angle(const Truth& truth, double shaft);

/// Counts the shaft turns for one electrical radian, signed by the polarity.
double counts_per_electrical_radian(const Truth& truth);

/// Uniform noise of a given peak-to-peak size, the same sequence every run.
class Noise {
 public:
  /// A value in [-peak_to_peak / 2, peak_to_peak / 2]; 0 for no noise.
  double next(double peak_to_peak);

 private:
  std::minstd_rand generator_{20240607};
};

}  // namespace vantle::sim::encoder
