// The drive model's motion: the clock's steps, CiA 402 device control, and
// each mode's stepping of the rotor (torque, velocity, position, homing,
// voltage).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/vantle/vantle_drive_internal.hpp"

namespace vantle::sim {

namespace {

// The model's time step, and the most steps one catch-up takes: beyond
// that the steps grow, so a node left alone for an hour costs no more.
constexpr Duration kStep = std::chrono::milliseconds(1);
constexpr int kMaxSteps = 10'000;

// Homing: a creep towards the home mark, then a stop on it.
constexpr double kHomingSpeed = 8192;  // counts/s
constexpr double kHomingRun = 0.5;     // s

// PositionFeedback is an INTEGER32 that wraps, as the drive's counter does.
constexpr double kPositionSpan = 4294967296.0;
constexpr double kPositionMax = 2147483648.0;

}  // namespace

// Sets the position counter to `position` where the shaft stands now;
// set-points keep their place on the shaft.
void VantleDrive::Model::rebase(double position) {
  const double shift = position - rotor_.position;
  encoder_offset_ -= shift;
  rotor_.position = position;
  if (set_point_)
    *set_point_ += shift;
  if (queued_)
    *queued_ += shift;
}

void VantleDrive::Model::advance(TimePoint now) {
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
bool VantleDrive::Model::steady() const {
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

void VantleDrive::Model::step(double dt) {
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

double VantleDrive::Model::drive(double dt) {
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
double VantleDrive::Model::torque_step(double dt) {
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
double VantleDrive::Model::voltage_step(double dt) {
  const double field = current_d_ < 0 ? field_angle() + std::numbers::pi : field_angle();
  const double rotor = encoder::electrical_angle(truths_.encoder, shaft());
  const auto turned =
      voltage::align(rotor, field, current_d_, motor::kCoulombFriction + truths_.load_friction, dt);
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
void VantleDrive::Model::arm() {
  if (powered_ && device_ == Device::OperationEnabled && in_.mode == cia402::kVoltageMode)
    voltage_armed_ = true;
}

bool VantleDrive::Model::voltage_on() const {
  return voltage_armed_ && powered_ && device_ == Device::OperationEnabled &&
         in_.mode == cia402::kVoltageMode;
}

double VantleDrive::Model::field_angle() const {
  return voltage::angle(in_.theta_e);
}

double VantleDrive::Model::position_step(double dt) {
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

double VantleDrive::Model::homing_step(double dt) {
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
void VantleDrive::Model::finish_homing() {
  if (homing_ == Homing::Stopping && rotor_.velocity == 0 && !stalled) {
    rebase(in_.home_offset);
    homing_ = Homing::Attained;
  }
}

bool VantleDrive::Model::arrived() const {
  return set_point_ && rotor_.position == *set_point_ && rotor_.velocity == 0;
}

void VantleDrive::Model::wrap_position() {
  double shift = 0;
  if (rotor_.position >= kPositionMax)
    shift = -kPositionSpan * std::floor((rotor_.position + kPositionMax) / kPositionSpan);
  if (rotor_.position < -kPositionMax)
    shift = kPositionSpan * std::floor((kPositionMax - rotor_.position) / kPositionSpan);
  if (shift != 0)
    rebase(rotor_.position + shift);
}

void VantleDrive::Model::stop_motion() {
  voltage_armed_ = false;
  set_point_.reset();
  queued_.reset();
  ack_ = false;
  if (homing_ == Homing::Running || homing_ == Homing::Stopping)
    homing_ = Homing::Idle;
}

void VantleDrive::Model::apply_control(std::uint16_t previous, std::uint16_t cw) {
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

void VantleDrive::Model::take_set_point(std::uint16_t cw) {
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

bool VantleDrive::Model::bit12() const {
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

bool VantleDrive::Model::target_reached() const {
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

}  // namespace vantle::sim
