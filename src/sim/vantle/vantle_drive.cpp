#include "sim/vantle/vantle_drive.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "canopen/errors.hpp"
#include "sim/vantle/motor_model.hpp"
#include "sim/vantle/vantle_objects.hpp"
#include "util/clock.hpp"

namespace vantle::sim {

namespace {

using Device = cia402::State;

using objects::Entry;
using objects::kAmplifierTemperature;
using objects::kBusVoltage;
using objects::kMotorTemperature;

// What the master writes; each write moves the model on. The voltage
// command has a hook of its own.
constexpr std::array<Entry, 12> kInputs{{
    {cia402::kControlWord, 0},
    {cia402::kModeOfOperation, 0},
    {cia402::kTargetTorque, 0},
    {cia402::kRatedTorque, 0},
    {cia402::kTargetPosition, 0},
    {cia402::kHomeOffset, 0},
    {cia402::kProfileVelocity, 0},
    {cia402::kTargetVelocity, 0},
    objects::kThetaE,
    objects::kPeakCurrent,
    objects::kResolution,
    objects::kLagFactor,
}};
// What the model reports; each read catches the model up first.
constexpr std::array<Entry, 12> kOutputs{{
    {cia402::kStatusWord, 0},
    {cia402::kPositionActual, 0},
    {cia402::kVelocityActual, 0},
    kBusVoltage,
    kAmplifierTemperature,
    kMotorTemperature,
    objects::kRawPosition,
    objects::kMotorId,
    objects::kAlphaRaw,
    objects::kAlphaFiltered,
    objects::kBetaRaw,
    objects::kBetaFiltered,
}};

// The model's time step, and the most steps one catch-up takes: beyond
// that the steps grow, so a node left alone for an hour costs no more.
constexpr Duration kStep = std::chrono::milliseconds(1);
constexpr int kMaxSteps = 10'000;

// Homing: a creep towards the home mark, then a stop on it.
constexpr double kHomingSpeed = 8192;  // counts/s
constexpr double kHomingRun = 0.5;     // s

// The amplifier shuts down (fault) at this temperature, °C.
constexpr double kFaultTemperature = 125;
// Below this bus voltage (0.1 V) the drive reports its power stage off.
constexpr double kMinimumBusVoltage = 180;

// PositionFeedback is an INTEGER32 that wraps, as the drive's counter does.
constexpr double kPositionSpan = 4294967296.0;
constexpr double kPositionMax = 2147483648.0;

std::int64_t clamp_to(double x, std::int64_t lo, std::int64_t hi) {
  return std::clamp<std::int64_t>(std::llround(std::clamp(x, -9e18, 9e18)), lo, hi);
}

bool holds(const canopen::ObjectDictionary& od, Entry e) {
  return od.find(e.index, e.subindex) != nullptr;
}

// The model being observed on this thread: a read of one of its outputs
// from inside the observation must not start another.
thread_local const VantleDrive::Model* t_observing = nullptr;

}  // namespace

class VantleDrive::Model {
 public:
  explicit Model(SimNode& node)
      : node_(node),
        has_current_(holds(node.dictionary(), {cia402::kCurrentActual, 0})),
        last_(clock().now()) {}

  void attach(const std::shared_ptr<Model>& self) {
    for (const Entry& e : kInputs)
      node_.set_write_hook(e.index, e.subindex, [self](const SimNode::Write&) { self->observe(); });
    node_.set_write_hook(objects::kMotorUd.index, objects::kMotorUd.subindex,
                         [self](const SimNode::Write&) { self->observe([&] { self->arm(); }); });
    for (const Entry& e : kOutputs)
      node_.set_read_hook(e.index, e.subindex, [self] { self->observe(); });
    if (has_current_)
      node_.set_read_hook(cia402::kCurrentActual, 0, [self] { self->observe(); });
    const canopen::DataType mode_type = node_.dictionary().find(cia402::kModeOfOperation, 0)->type;
    node_.set_write_check(cia402::kModeOfOperation, 0,
                          [mode_type](const SimNode::Write& w) -> std::optional<std::uint32_t> {
                            const auto mode = canopen::to_int64(canopen::decode(mode_type, w.data));
                            if (cia402::known_mode(static_cast<int>(mode)))
                              return std::nullopt;
                            return static_cast<std::uint32_t>(canopen::AbortCode::ValueRange);
                          });
    node_.set_lifecycle_hook(
        [self](SimNode::Lifecycle event) { self->observe([&] { self->on_lifecycle(event); }); });
    observe([this] {
      in_ = read_inputs();
      settle_filters();
    });
  }

  /// Catches up to now, applies `change` and the inputs, and publishes.
  void observe(const std::function<void()>& change = {}) {
    if (t_observing == this)
      return;
    const Model* outer = t_observing;
    t_observing = this;
    struct Restore {
      const Model* outer;
      ~Restore() { t_observing = outer; }
    } restore{outer};
    std::lock_guard lock(mutex_);
    adopt_position();
    advance(clock().now());
    if (change)
      change();
    take_inputs();
    check_faults();
    publish();
  }

  VantleDrive::State snapshot() {
    observe();
    std::lock_guard lock(mutex_);
    VantleDrive::State s;
    s.device = device_;
    s.mode = in_.mode;
    s.position = rotor_.position;
    s.velocity = rotor_.velocity;
    s.torque = torque_;
    s.amplifier_temperature = amplifier_temperature();
    s.motor_temperature = heat_.motor;
    s.bus_voltage = bus_voltage();
    s.status_word = status_word();
    s.set_point_acknowledged = ack_;
    s.homing_attained = homing_ == Homing::Attained;
    return s;
  }

  VantleDrive::Truths truths() {
    std::lock_guard lock(mutex_);
    return truths_;
  }

  void set_truths(const VantleDrive::Truths& t) {
    truths_ = t;
    settle_filters();  // as if the channels had always been so
  }

  void turn_shaft(double counts) { rotor_.position += counts; }

  void silence(bool on) { node_.set_silent(on); }

  std::optional<double> forced_temperature;
  std::optional<double> forced_voltage;
  bool stalled = false;
  Duration ack_delay{};

  void set_stalled(bool on) {
    if (on && !stalled)
      frozen_bit12_ = bit12();
    stalled = on;
    if (!on)
      finish_homing();
  }

 private:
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

  double input(std::uint16_t index) const { return canopen::to_double(node_.value(index, 0)); }
  double input(Entry e) const { return canopen::to_double(node_.value(e.index, e.subindex)); }

  Inputs read_inputs() const {
    Inputs in;
    in.control = static_cast<std::uint16_t>(input(cia402::kControlWord));
    in.mode = static_cast<int>(input(cia402::kModeOfOperation));
    in.target_torque = input(cia402::kTargetTorque);
    in.rated_torque = input(cia402::kRatedTorque);
    in.target_position = input(cia402::kTargetPosition);
    in.home_offset = input(cia402::kHomeOffset);
    in.profile_velocity = input(cia402::kProfileVelocity);
    in.target_velocity = input(cia402::kTargetVelocity);
    in.ud = input(objects::kMotorUd);
    in.theta_e = input(objects::kThetaE);
    in.peak_current = input(objects::kPeakCurrent);
    in.resolution = input(objects::kResolution);
    in.lag_factor = input(objects::kLagFactor);
    return in;
  }

  // A position set from inside the device (set_value) is where the encoder
  // now stands.
  void adopt_position() {
    if (!published_position_)
      return;
    const auto stored = canopen::to_int64(node_.value(cia402::kPositionActual, 0));
    if (stored != *published_position_)
      rebase(static_cast<double>(stored));
  }

  // The shaft in counts as the encoder sees it, unaffected by where the
  // position counter was set.
  double shaft() const { return rotor_.position + encoder_offset_; }

  // The encoder's whole-count reading within its turn, `noise` off.
  double raw_position(double noise = 0) const {
    return encoder::within_turn(std::round(shaft() + noise), in_.resolution);
  }

  // Sets the position counter to `position` where the shaft stands now;
  // set-points keep their place on the shaft.
  void rebase(double position) {
    const double shift = position - rotor_.position;
    encoder_offset_ -= shift;
    rotor_.position = position;
    if (set_point_)
      *set_point_ += shift;
    if (queued_)
      *queued_ += shift;
  }

  void advance(TimePoint now) {
    if (now <= last_) {
      last_ = now;  // a clock set back (a test's new clock) starts afresh
      return;
    }
    Duration left = now - last_;
    last_ = now;
    for (int steps = 0; left > Duration::zero(); ++steps) {
      Duration dt = left;
      if (!steady()) {
        const int budget = kMaxSteps - steps;
        if (budget > 1)
          dt = std::min(left, std::max(kStep, left / budget));
      }
      step(std::chrono::duration<double>(dt).count());
      left -= dt;
    }
    wrap_position();
  }

  // True when a step of any length is exact: the inputs and the motion stay
  // as they are (torque drive and coasting have a closed form).
  bool steady() const {
    const bool at_rest = rotor_.velocity == 0;
    // The current, the field it pulls the rotor with and the filters that
    // read it move together: small steps while any of them changes.
    if (voltage_on() || current_d_ != 0 || !filters_settled())
      return false;
    if (!powered_)
      return true;
    switch (device_) {
      case Device::QuickStopActive:
        return false;
      case Device::OperationEnabled:
        break;
      default:
        return true;
    }
    switch (in_.mode) {
      case cia402::kProfileVelocityMode:
        return rotor_.velocity == in_.target_velocity;
      case cia402::kProfilePosition:
        return at_rest && (!set_point_ || arrived()) && !queued_;
      case cia402::kHoming:
        return at_rest && (homing_ == Homing::Idle || homing_ == Homing::Attained ||
                           (homing_ == Homing::Stopping && stalled));
      default:
        return true;
    }
  }

  void step(double dt) {
    const double steady_current =
        voltage_on() ? voltage::steady_current(in_.ud, truths_.winding_resistance) : 0;
    current_d_ = voltage::step_current(current_d_, steady_current, dt);
    const Sensed now = sensed();
    alpha_filter_.step(now.alpha, dt);
    beta_filter_.step(now.beta, dt);

    double torque = 0;
    if (powered_ && device_ == Device::OperationEnabled) {
      torque = drive(dt);
    } else if (powered_ && device_ == Device::QuickStopActive) {
      torque = motor::ramp_velocity(rotor_, 0, motor::kQuickStopDeceleration, dt);
      if (rotor_.velocity == 0)
        device_ = Device::SwitchOnDisabled;  // quick stop done: the drive disables itself
    } else {
      motor::apply_torque(rotor_, 0, dt);
    }
    torque_ = torque;
    motor::heat(heat_, torque, dt);
  }

  double drive(double dt) {
    switch (in_.mode) {
      case cia402::kProfileTorque:
        return torque_step(dt);
      case cia402::kVoltageMode:
        return voltage_step(dt);
      case cia402::kProfileVelocityMode:
        return motor::ramp_velocity(rotor_, in_.target_velocity, motor::kProfileAcceleration, dt);
      case cia402::kProfilePosition:
        return position_step(dt);
      case cia402::kHoming:
        return homing_step(dt);
      default:  // no mode: no torque
        motor::apply_torque(rotor_, 0, dt);
        return 0;
    }
  }

  // The commanded torque, less what the load's friction takes, turns the
  // rotor; the lag factor decides how much of it the commutation delivers.
  // Returns the commanded torque: the current flows whatever it achieves.
  double torque_step(double dt) {
    const double torque = in_.target_torque / 1000 * in_.rated_torque / 1000;
    const double pushing =
        std::copysign(std::max(0.0, std::abs(torque) - truths_.load_friction), torque);
    const double true_lag = torque >= 0 ? truths_.lag.forward : truths_.lag.backward;
    lag::turn(rotor_, pushing,
              lag::error_per_speed(truths_.encoder.pole_count, in_.lag_factor - true_lag), dt);
    return torque;
  }

  // The d-axis current's field pulls the rotor towards the imposed angle;
  // too weak a field leaves it to coast. No q-axis current, no torque.
  double voltage_step(double dt) {
    const double field = current_d_ < 0 ? field_angle() + std::numbers::pi : field_angle();
    const double rotor = encoder::electrical_angle(truths_.encoder, shaft());
    const auto turned = voltage::align(rotor, field, current_d_,
                                       motor::kCoulombFriction + truths_.load_friction, dt);
    if (!turned) {
      motor::apply_torque(rotor_, 0, dt);
      return 0;
    }
    const double counts = *turned * encoder::counts_per_electrical_radian(truths_.encoder);
    rotor_.position += counts;
    rotor_.velocity = counts / dt;
    return 0;
  }

  // The firmware applies a voltage command only once it was given in
  // voltage mode with the power stage on: entering the mode starts from no
  // voltage, whatever an earlier run left in Motor.ud.
  void arm() {
    if (powered_ && device_ == Device::OperationEnabled && in_.mode == cia402::kVoltageMode)
      voltage_armed_ = true;
  }

  bool voltage_on() const {
    return voltage_armed_ && powered_ && device_ == Device::OperationEnabled &&
           in_.mode == cia402::kVoltageMode;
  }

  double field_angle() const { return voltage::angle(in_.theta_e); }

  // What the two current-sense channels see of the d-axis current, before
  // the converter rounds it.
  struct Sensed {
    double alpha;
    double beta;
  };
  Sensed sensed() const {
    const current_sense::Phases p = current_sense::phases(current_d_, field_angle());
    return {current_sense::analog(truths_.current_sense.alpha, p.alpha),
            current_sense::analog(truths_.current_sense.beta, p.beta)};
  }

  void settle_filters() {
    const Sensed now = sensed();
    alpha_filter_.settle(now.alpha);
    beta_filter_.settle(now.beta);
  }

  bool filters_settled() const {
    const Sensed now = sensed();
    return alpha_filter_.settled(now.alpha) && beta_filter_.settled(now.beta);
  }

  double position_step(double dt) {
    if (!set_point_)
      return motor::ramp_velocity(rotor_, 0, motor::kProfileAcceleration, dt);
    const double torque =
        motor::move_to(rotor_, *set_point_, in_.profile_velocity, motor::kProfileAcceleration, dt);
    if (arrived() && queued_) {
      set_point_ = queued_;
      queued_.reset();
    }
    return torque;
  }

  double homing_step(double dt) {
    if (homing_ == Homing::Running) {
      const double torque =
          motor::ramp_velocity(rotor_, kHomingSpeed, motor::kProfileAcceleration, dt);
      homing_time_ += dt;
      if (homing_time_ >= kHomingRun)
        homing_ = Homing::Stopping;
      return torque;
    }
    const double torque = motor::ramp_velocity(rotor_, 0, motor::kProfileAcceleration, dt);
    finish_homing();
    return torque;
  }

  // On the home mark and at rest: the position becomes the offset.
  void finish_homing() {
    if (homing_ == Homing::Stopping && rotor_.velocity == 0 && !stalled) {
      rebase(in_.home_offset);
      homing_ = Homing::Attained;
    }
  }

  bool arrived() const {
    return set_point_ && rotor_.position == *set_point_ && rotor_.velocity == 0;
  }

  void wrap_position() {
    double shift = 0;
    if (rotor_.position >= kPositionMax)
      shift = -kPositionSpan * std::floor((rotor_.position + kPositionMax) / kPositionSpan);
    if (rotor_.position < -kPositionMax)
      shift = kPositionSpan * std::floor((kPositionMax - rotor_.position) / kPositionSpan);
    if (shift != 0)
      rebase(rotor_.position + shift);
  }

  void stop_motion() {
    voltage_armed_ = false;
    set_point_.reset();
    queued_.reset();
    ack_ = false;
    if (homing_ == Homing::Running || homing_ == Homing::Stopping)
      homing_ = Homing::Idle;
  }

  void on_lifecycle(SimNode::Lifecycle event) {
    switch (event) {
      case SimNode::Lifecycle::PowerOff:
      case SimNode::Lifecycle::Bootloader:
        // No application runs: the power stage is off until the next boot.
        powered_ = false;
        device_ = Device::SwitchOnDisabled;
        stop_motion();
        break;
      case SimNode::Lifecycle::ResetNode:
        // The firmware starts afresh from the restored values; the rotor
        // and the temperatures are physics and carry on. The position
        // counter starts again from the encoder's reading within the turn.
        powered_ = true;
        device_ = Device::SwitchOnDisabled;
        stop_motion();
        homing_ = Homing::Idle;
        in_ = read_inputs();
        rebase(raw_position());
        current_d_ = 0;
        settle_filters();
        break;
      case SimNode::Lifecycle::ResetCommunication:
        break;
    }
  }

  void take_inputs() {
    const Inputs next = read_inputs();
    if (next.mode != in_.mode) {
      // A new mode starts from rest: no set-point, no homing result.
      stop_motion();
      homing_ = Homing::Idle;
    }
    const std::uint16_t previous = in_.control;
    in_ = next;
    if (next.control != previous)
      apply_control(previous, next.control);
  }

  void apply_control(std::uint16_t previous, std::uint16_t cw) {
    if (!powered_)
      return;
    device_ = cia402::next_state(device_, previous, cw);
    if (device_ != Device::OperationEnabled) {
      stop_motion();
      return;
    }
    const bool rose = (cw & cia402::kNewSetPoint) && !(previous & cia402::kNewSetPoint);
    const bool fell = !(cw & cia402::kNewSetPoint) && (previous & cia402::kNewSetPoint);
    if (in_.mode == cia402::kProfilePosition) {
      if (rose && !stalled)
        take_set_point(cw);
      if (fell)
        ack_ = false;
    } else if (in_.mode == cia402::kHoming) {
      if (rose && !stalled) {
        homing_ = Homing::Running;
        homing_time_ = 0;
      } else if (fell && (homing_ == Homing::Running || homing_ == Homing::Stopping)) {
        homing_ = Homing::Idle;  // taken back before it attained: interrupted
      }
    }
  }

  void take_set_point(std::uint16_t cw) {
    double target = in_.target_position;
    if (cw & cia402::kRelative)
      target += set_point_ ? *set_point_ : rotor_.position;
    if ((cw & cia402::kChangeSetImmediately) || !set_point_ || arrived()) {
      set_point_ = target;
      queued_.reset();
    } else {
      queued_ = target;  // after the move in progress
    }
    ack_ = true;
    ack_at_ = last_ + ack_delay;
  }

  void check_faults() {
    if (powered_ && device_ != Device::Fault && amplifier_temperature() >= kFaultTemperature) {
      device_ = Device::Fault;
      stop_motion();
    }
  }

  double amplifier_temperature() const { return forced_temperature.value_or(heat_.amplifier); }
  double bus_voltage() const { return forced_voltage.value_or(motor::bus_voltage(torque_)); }

  bool bit12() const {
    switch (in_.mode) {
      case cia402::kProfilePosition:
        return ack_ && last_ >= ack_at_;
      case cia402::kHoming:
        return homing_ == Homing::Attained;
      case cia402::kProfileVelocityMode:
        return rotor_.velocity == 0;  // speed zero
      default:
        return false;
    }
  }

  bool target_reached() const {
    if (device_ != Device::OperationEnabled)
      return false;
    switch (in_.mode) {
      case cia402::kProfilePosition:
        return set_point_ ? arrived() : rotor_.velocity == 0;
      case cia402::kProfileVelocityMode:
        return rotor_.velocity == in_.target_velocity;
      case cia402::kProfileTorque:
        return true;
      case cia402::kHoming:
        return homing_ != Homing::Running && homing_ != Homing::Stopping;
      default:
        return false;
    }
  }

  std::uint16_t status_word() const {
    std::uint16_t s = cia402::state_bits(device_) | cia402::kRemoteBit;
    if (bus_voltage() >= kMinimumBusVoltage)
      s |= cia402::kVoltageEnabledBit;
    if (target_reached())
      s |= cia402::kTargetReachedBit;
    if (stalled ? frozen_bit12_ : bit12())
      s |= cia402::kModeBit12;
    return s;
  }

  void publish() {
    node_.set_value(cia402::kStatusWord, 0, std::int64_t{status_word()});
    // One reading of the encoder, noise and all, for both of its values.
    const double noise = noise_.next(truths_.encoder.noise);
    const std::int64_t position = clamp_to(rotor_.position + noise, INT32_MIN, INT32_MAX);
    node_.set_value(cia402::kPositionActual, 0, position);
    published_position_ = position;
    node_.set_value(cia402::kVelocityActual, 0, clamp_to(rotor_.velocity, INT32_MIN, INT32_MAX));
    if (has_current_) {
      node_.set_value(cia402::kCurrentActual, 0,
                      clamp_to(1000 * torque_ / motor::kMotorRatedTorque, INT16_MIN, INT16_MAX));
    }
    node_.set_value(kBusVoltage.index, kBusVoltage.subindex, clamp_to(bus_voltage(), 0, 65535));
    node_.set_value(kAmplifierTemperature.index, kAmplifierTemperature.subindex,
                    clamp_to(amplifier_temperature(), INT16_MIN, INT16_MAX));
    node_.set_value(kMotorTemperature.index, kMotorTemperature.subindex,
                    clamp_to(heat_.motor, INT16_MIN, INT16_MAX));
    set(objects::kRawPosition, clamp_to(raw_position(noise), 0, 65535));
    const double per_mille = in_.peak_current > 0 ? 1e6 * current_d_ / in_.peak_current : 0;
    set(objects::kMotorId, clamp_to(per_mille, INT16_MIN, INT16_MAX));
    const Sensed now = sensed();
    set(objects::kAlphaRaw, current_sense::raw(now.alpha));
    set(objects::kAlphaFiltered, alpha_filter_.reading());
    set(objects::kBetaRaw, current_sense::raw(now.beta));
    set(objects::kBetaFiltered, beta_filter_.reading());
  }

  void set(Entry e, std::int64_t value) { node_.set_value(e.index, e.subindex, value); }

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

bool VantleDrive::fits(const canopen::ObjectDictionary& od) {
  const auto held = [&od](const auto& entries) {
    return std::all_of(entries.begin(), entries.end(), [&od](Entry e) { return holds(od, e); });
  };
  return held(kInputs) && held(kOutputs) && holds(od, objects::kMotorUd);
}

VantleDrive::VantleDrive(SimNode& node) {
  if (!fits(node.dictionary())) {
    throw canopen::ObjectNotFoundError(
        "the simulated drive needs the CiA 402 and Vantle objects it works through");
  }
  model_ = std::make_shared<Model>(node);
  model_->attach(model_);
}

VantleDrive::~VantleDrive() = default;

VantleDrive::State VantleDrive::state() {
  return model_->snapshot();
}

void VantleDrive::force_temperature(std::optional<double> celsius) {
  model_->observe([&] { model_->forced_temperature = celsius; });
}

void VantleDrive::force_bus_voltage(std::optional<double> tenths_of_volt) {
  model_->observe([&] { model_->forced_voltage = tenths_of_volt; });
}

void VantleDrive::stall_bit12(bool stalled) {
  model_->observe([&] { model_->set_stalled(stalled); });
}

void VantleDrive::delay_set_point_ack(Duration delay) {
  model_->observe([&] { model_->ack_delay = delay; });
}

void VantleDrive::silence(bool silent) {
  model_->silence(silent);
}

VantleDrive::Truths VantleDrive::truths() const {
  return model_->truths();
}

void VantleDrive::set_truths(const Truths& truths) {
  const auto refuse = [](const char* what) {
    throw std::invalid_argument(std::string("simulated drive: ") + what);
  };
  if (truths.encoder.pole_count < 2 || truths.encoder.pole_count % 2 != 0)
    refuse("a motor has an even number of poles, at least 2");
  if (truths.encoder.polarity != 1 && truths.encoder.polarity != -1)
    refuse("the electrical polarity is +1 or -1");
  if (!(truths.encoder.noise >= 0) || !(truths.load_friction >= 0))
    refuse("noise and friction are not negative");
  if (!(truths.winding_resistance > 0))
    refuse("the winding resistance is positive");
  model_->observe([&] { model_->set_truths(truths); });
}

void VantleDrive::turn_shaft(double counts) {
  model_->observe([&] { model_->turn_shaft(counts); });
}

}  // namespace vantle::sim
