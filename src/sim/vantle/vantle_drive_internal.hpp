// The model behind VantleDrive: one class, its definitions spread by concern.
// vantle_drive_objects.cpp holds its plumbing (the objects it works through,
// the node's hooks, the inputs it reads and the outputs it publishes);
// vantle_drive_motion.cpp its motion (the clock's steps, device control and
// each mode's stepping); vantle_drive_faults.cpp its readings and faults (the
// current-sense filters, the encoder's reading, temperatures and bus voltage,
// the fault they lead to, and the knobs tests turn). The concerns share the
// model's one lock and its state, so collaborators would only pass them around.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "sim/device/sim_node.hpp"
#include "sim/vantle/motor_model.hpp"
#include "sim/vantle/vantle_drive.hpp"
#include "sim/vantle/vantle_objects.hpp"
#include "util/clock.hpp"

namespace vantle::sim {

class VantleDrive::Model {
 public:
  explicit Model(SimNode& node);

  void attach(const std::shared_ptr<Model>& self);

  /// Catches up to now, applies `change` and the inputs, and publishes.
  void observe(const std::function<void()>& change = {});

  VantleDrive::State snapshot();

  VantleDrive::Truths truths();
  void set_truths(const VantleDrive::Truths& t);
  void turn_shaft(double counts);
  void silence(bool on);

  std::optional<double> forced_temperature;
  std::optional<double> forced_voltage;
  bool stalled = false;
  Duration ack_delay{};

  void set_stalled(bool on);

 private:
  using Device = cia402::State;

  struct Inputs {
    std::uint16_t control = 0;
    int mode = 0;
    double target_torque = 0;     // per mille of rated_torque
    double rated_torque = 0;      // mN·m
    double target_position = 0;   // counts
    double home_offset = 0;       // counts
    double profile_velocity = 0;  // counts/s
    double target_velocity = 0;   // counts/s
    double ud = 0;                // d-axis voltage command, of voltage::kFullCommand
    double theta_e = 0;           // imposed electrical angle, of voltage::kHalfTurn
    double peak_current = 0;      // mA, the unit of Motor.id (per mille)
    double resolution = 0;        // counts per turn the raw reading wraps at
    double lag_factor = 0;        // lag factor steps
  };
  enum class Homing { Idle, Running, Stopping, Attained };
  // What the two current-sense channels see of the d-axis current, before
  // the converter rounds it.
  struct Sensed {
    double alpha;
    double beta;
  };

  // Objects and plumbing (vantle_drive_objects.cpp).
  double input(std::uint16_t index) const;
  double input(objects::Entry e) const;
  Inputs read_inputs() const;
  void take_inputs();
  void adopt_position();
  void on_lifecycle(SimNode::Lifecycle event);
  std::uint16_t status_word() const;
  void publish();
  void set(objects::Entry e, std::int64_t value);

  // Motion (vantle_drive_motion.cpp).
  // The shaft in counts as the encoder sees it, unaffected by where the
  // position counter was set.
  double shaft() const { return rotor_.position + encoder_offset_; }
  void rebase(double position);
  void advance(TimePoint now);
  bool steady() const;
  void step(double dt);
  double drive(double dt);
  double torque_step(double dt);
  double voltage_step(double dt);
  void arm();
  bool voltage_on() const;
  double field_angle() const;
  double position_step(double dt);
  double homing_step(double dt);
  void finish_homing();
  bool arrived() const;
  void wrap_position();
  void stop_motion();
  void apply_control(std::uint16_t previous, std::uint16_t cw);
  void take_set_point(std::uint16_t cw);
  bool bit12() const;
  bool target_reached() const;

  // Readings and faults (vantle_drive_faults.cpp).
  double raw_position(double noise = 0) const;
  Sensed sensed() const;
  void settle_filters();
  bool filters_settled() const;
  void check_faults();
  double amplifier_temperature() const;
  double bus_voltage() const;

  SimNode& node_;
  const bool has_current_;
  std::mutex mutex_;
  TimePoint last_;
  Inputs in_;
  Device device_ = Device::SwitchOnDisabled;
  bool powered_ = true;
  motor::Rotor rotor_;
  motor::Temperatures heat_;
  double torque_ = 0;                // N·m over the last step
  std::optional<double> set_point_;  // the position being moved to or held
  std::optional<double> queued_;     // the next one, taken on arrival
  bool ack_ = false;
  TimePoint ack_at_;  // when a delayed acknowledge shows
  Homing homing_ = Homing::Idle;
  double homing_time_ = 0;  // s
  bool frozen_bit12_ = false;
  std::optional<std::int64_t> published_position_;
  double encoder_offset_ = 0;  // shaft() less the position counter, counts
  VantleDrive::Truths truths_;
  encoder::Noise noise_;
  double current_d_ = 0;  // A
  bool voltage_armed_ = false;
  current_sense::Filter alpha_filter_;
  current_sense::Filter beta_filter_;
};

}  // namespace vantle::sim
