// The numbers of the calibration procedures, apart from any device access.
#pragma once

#include <cstdint>
#include <optional>

namespace vantle::calibration {

// Current sense.
inline constexpr double kBiasNominal = 2048;
inline constexpr double kBiasTolerance = 0.02;
inline constexpr double kGainNominal = 4096;  // unity gain factor
inline constexpr double kGainTolerance = 0.075;
/// Theta_e units for half an electrical turn (pi).
inline constexpr double kThetaHalfTurn = 32768;
/// The pi of the theta_e log field; the log always showed this constant.
inline constexpr double kPiShown = 3.14159;

// Encoder.
inline constexpr std::int64_t kMaxSpread = 8;            // maxDif, counts
inline constexpr double kDegreesPerCount = 0.087890625;  // 360 / 4096
inline constexpr double kExpectedJump = 22.5;            // expected_change, degrees
inline constexpr double kJumpError = 0.25;               // allowed shortfall of a jump
inline constexpr int kMaxCycles = 50;                    // max_cycles of a lag sweep
/// A user turn counts once it is more than this part of a revolution.
inline constexpr double kUserTurnFraction = 1.0 / 8;

/// Nearest whole number, ties to the even neighbour.
std::int64_t round_half_even(double x);

/// A Filtered reading (sixteenths) in counts: reading / 16, a half going
/// up, through an arithmetic shift as the firmware does it.
std::int64_t filtered_to_counts(std::int64_t reading);

struct WholeRange {
  std::int64_t low;
  std::int64_t high;
};

/// Outside 2048 ± 2 %, compared as reals (2007.04 to 2088.96).
bool bias_out_of_range(double bias);
/// The range the bias warning names: the real bounds rounded, 2007 - 2089.
WholeRange bias_message_range();

/// 4096 × (peak Alpha − Alpha bias) / (peak Beta − Beta bias); nullopt when
/// the peak Beta equals the Beta bias.
std::optional<double> gain_factor(double peak_alpha, double alpha_bias, double peak_beta,
                                  double beta_bias);
/// 4096 ± 7.5 %, bounds rounded: 3789 to 4403.
WholeRange gain_range();
/// For the rounded gain factor.
bool gain_out_of_range(std::int64_t rounded);

/// A Theta_e value as the log shows it, in radians by kPiShown.
double theta_shown(double theta_e);

/// Counts per electrical cycle: resolution × 2 / poles.
double electrical_cycle(double resolution, double poles);

struct RawPair {
  double first;
  double second;
};
/// Two raw readings more than half a revolution apart are taken as
/// straddling the encoder's wrap: the larger is raised by a revolution.
/// Either way the sum, all the zero uses, comes out the same.
RawPair unwrap(RawPair raw, double resolution);

/// The mean of the two readings reduced to one electrical cycle
/// (0 <= z < cycle), fraction dropped.
std::int64_t electrical_zero(RawPair raw, double cycle);

/// +1 or -1 from the raw move d = first_raw − start_raw of the first
/// approach: d's sign when |d| is under half a cycle, otherwise the opposite
/// (the encoder wrapped between the two readings).
int polarity(double first_raw, double start_raw, double cycle);

/// Electrical degrees the shaft moved between two PositionFeedback readings,
/// rounded half to even.
std::int64_t jump(double start, double end, double poles);
/// The smallest jump accepted: 22.5 × 0.75 = 16.875, rounded: 17.
std::int64_t smallest_jump();

/// i_cal (mA) × kt / 1000, in mNm.
double calibration_torque(double i_cal, double kt);

/// The lag factor of one sweep direction: the lag under which the speed
/// magnitude peaked, the first of equal peaks keeping it.
class LagSweep {
 public:
  /// One pass: the magnitude read under lag(). True for a new maximum.
  bool take(double magnitude);
  /// Moves to the next lag and returns it (to be written before the next
  /// reading).
  std::int64_t next() { return ++lag_; }
  /// More than kMaxCycles passes in a row without a new maximum.
  bool over() const { return cycles_ > kMaxCycles; }

  std::int64_t lag() const { return lag_; }
  int cycles() const { return cycles_; }
  double max() const { return max_; }
  /// nullopt while no magnitude has risen above 0.
  std::optional<std::int64_t> saved_lag() const { return saved_; }

 private:
  std::int64_t lag_ = 0;
  int cycles_ = 0;
  double max_ = 0;
  std::optional<std::int64_t> saved_;
};

/// (first + second) / 2 as a real.
double mean_lag(std::int64_t first, std::int64_t second);

/// Whether the shaft moved more than an eighth of a revolution, either way.
bool turned_far_enough(double start, double position, double resolution);
/// The smallest whole move that counts: R / 8 rounded down, plus one.
std::int64_t counts_to_turn(double resolution);

}  // namespace vantle::calibration
