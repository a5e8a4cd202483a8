// The simulated drive's two phase-current sense channels, Alpha and Beta:
// the ADC reading a phase current gives, and the filtered reading behind it.
//
// Convention: a current vector of `amperes` along electrical angle theta
// splits into Alpha = amperes·cos(theta) and Beta = amperes·sin(theta). Just
// below theta = +pi the current runs along -Alpha, at -pi/2 along -Beta:
// both channels then read below their bias, and the gain-factor ratio of
// the two signals (peak less bias) comes out positive.
#pragma once

#include <cstdint>

namespace vantle::sim::current_sense {

/// The largest reading of the 12-bit converter.
inline constexpr double kFullScale = 4095;
/// Filtered readings count sixteenths of a raw count.
inline constexpr double kFilteredScale = 16;
/// Time constant of the filter, s.
inline constexpr double kFilterTimeConstant = 0.005;
/// The gain factor that leaves a channel as it is.
inline constexpr double kUnityGainFactor = 4096;

struct Channel {
  double bias;  ///< reading at zero current, counts
  double gain;  ///< counts per ampere
};

/// The truths a calibration measures.
struct Truth {
  Channel alpha{2051, 1000};
  /// Beta reads 4096/4150 of Alpha's signal: a Beta gain factor of 4150
  /// evens the two out.
  Channel beta{2045, 1000 * kUnityGainFactor / 4150};

  /// The Beta gain factor that evens Beta out with Alpha; 0 with Beta dead.
  double beta_gain_factor() const;
};

struct Phases {
  double alpha;  ///< A
  double beta;   ///< A
};

/// The phase currents of a current vector of `amperes` along `theta` (rad).
Phases phases(double amperes, double theta);

/// The converter's value for `amperes` through the channel, before it is
/// rounded to a reading and clamped to the converter's range.
double analog(const Channel& channel, double amperes);

/// The raw reading: analog() rounded, within 0 to kFullScale.
std::int64_t raw(double analog_value);

/// The filtered reading: a first-order filter of the raw readings, in
/// sixteenths of a count; held still it reads kFilteredScale × raw.
class Filter {
 public:
  /// Starts settled on `analog_value`.
  void settle(double analog_value);
  /// Follows `analog_value` for `dt` seconds (exact for a value held that
  /// long).
  void step(double analog_value, double dt);
  /// True once the reading can no longer change while the input holds.
  bool settled(double analog_value) const;
  std::int64_t reading() const;

 private:
  double value_ = 0;  // sixteenths
};

}  // namespace vantle::sim::current_sense
