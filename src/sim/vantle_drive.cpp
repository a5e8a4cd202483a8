#include "sim/vantle_drive.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>

#include "canopen/errors.hpp"
#include "sim/motor_model.hpp"
#include "util/clock.hpp"

namespace vantle::sim {

namespace {

using Device = cia402::State;

struct Entry {
  std::uint16_t index;
  std::uint8_t subindex;
};

// Vantle objects outside the drive profile.
constexpr Entry kBusVoltage{0x3002, 1};            // 0.1 V
constexpr Entry kAmplifierTemperature{0x3002, 2};  // °C
constexpr Entry kMotorTemperature{0x3001, 3};      // °C

// What the master writes; each write moves the model on.
constexpr std::array<std::uint16_t, 8> kInputs{
    cia402::kControlWord,     cia402::kModeOfOperation, cia402::kTargetTorque,
    cia402::kRatedTorque,     cia402::kTargetPosition,  cia402::kHomeOffset,
    cia402::kProfileVelocity, cia402::kTargetVelocity,
};
// What the model reports; each read catches the model up first.
constexpr std::array<Entry, 6> kOutputs{{
    {cia402::kStatusWord, 0},
    {cia402::kPositionActual, 0},
    {cia402::kVelocityActual, 0},
    kBusVoltage,
    kAmplifierTemperature,
    kMotorTemperature,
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
    for (const std::uint16_t index : kInputs)
      node_.set_write_hook(index, 0, [self](const SimNode::Write&) { self->observe(); });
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
    observe([this] { in_ = read_inputs(); });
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

  void silence(bool on) { node_.set_silent(on); }

  std::optional<double> forced_temperature;
  std::optional<double> forced_voltage;
  bool stalled = false;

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
  };
  enum class Homing { Idle, Running, Stopping, Attained };

  double input(std::uint16_t index) const { return canopen::to_double(node_.value(index, 0)); }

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
    return in;
  }

  // A position set from inside the device (set_value) is where the encoder
  // now stands.
  void adopt_position() {
    if (!published_position_)
      return;
    const auto stored = canopen::to_int64(node_.value(cia402::kPositionActual, 0));
    if (stored != *published_position_)
      rotor_.position = static_cast<double>(stored);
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
      case cia402::kProfileTorque: {
        const double torque = in_.target_torque / 1000 * in_.rated_torque / 1000;
        motor::apply_torque(rotor_, torque, dt);
        return torque;
      }
      case cia402::kProfileVelocityMode:
        return motor::ramp_velocity(rotor_, in_.target_velocity, motor::kProfileAcceleration, dt);
      case cia402::kProfilePosition:
        return position_step(dt);
      case cia402::kHoming:
        return homing_step(dt);
      default:  // no mode, or voltage mode: no torque
        motor::apply_torque(rotor_, 0, dt);
        return 0;
    }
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
      rotor_.position = in_.home_offset;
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
    if (shift == 0)
      return;
    rotor_.position += shift;
    if (set_point_)
      *set_point_ += shift;
    if (queued_)
      *queued_ += shift;
  }

  void stop_motion() {
    set_point_.reset();
    queued_.reset();
    ack_ = false;
    if (homing_ == Homing::Running || homing_ == Homing::Stopping)
      homing_ = Homing::Idle;
  }

  void on_lifecycle(SimNode::Lifecycle event) {
    switch (event) {
      case SimNode::Lifecycle::PowerOff:
        powered_ = false;
        device_ = Device::SwitchOnDisabled;
        stop_motion();
        break;
      case SimNode::Lifecycle::ResetNode:
        // The firmware starts afresh from the restored values; the rotor
        // and the temperatures are physics and carry on.
        powered_ = true;
        device_ = Device::SwitchOnDisabled;
        stop_motion();
        homing_ = Homing::Idle;
        in_ = read_inputs();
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
        return ack_;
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
    const std::int64_t position = clamp_to(rotor_.position, INT32_MIN, INT32_MAX);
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
  }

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
  Homing homing_ = Homing::Idle;
  double homing_time_ = 0;  // s
  bool frozen_bit12_ = false;
  std::optional<std::int64_t> published_position_;
};

bool VantleDrive::fits(const canopen::ObjectDictionary& od) {
  for (const std::uint16_t index : kInputs) {
    if (!holds(od, {index, 0}))
      return false;
  }
  for (const Entry& e : kOutputs) {
    if (!holds(od, e))
      return false;
  }
  return true;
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

void VantleDrive::silence(bool silent) {
  model_->silence(silent);
}

}  // namespace vantle::sim
