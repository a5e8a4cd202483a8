// The drive model's plumbing: the objects it works through, the node's hooks
// that move it on, the inputs it reads and the outputs it publishes.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "canopen/errors.hpp"
#include "sim/vantle/vantle_drive_internal.hpp"

namespace vantle::sim {

namespace {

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

// Below this bus voltage (0.1 V) the drive reports its power stage off.
constexpr double kMinimumBusVoltage = 180;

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

VantleDrive::Model::Model(SimNode& node)
    : node_(node),
      has_current_(holds(node.dictionary(), {cia402::kCurrentActual, 0})),
      last_(clock().now()) {}

void VantleDrive::Model::attach(const std::shared_ptr<Model>& self) {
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

void VantleDrive::Model::observe(const std::function<void()>& change) {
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

VantleDrive::State VantleDrive::Model::snapshot() {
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

double VantleDrive::Model::input(std::uint16_t index) const {
  return canopen::to_double(node_.value(index, 0));
}

double VantleDrive::Model::input(Entry e) const {
  return canopen::to_double(node_.value(e.index, e.subindex));
}

VantleDrive::Model::Inputs VantleDrive::Model::read_inputs() const {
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

void VantleDrive::Model::take_inputs() {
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

// A position set from inside the device (set_value) is where the encoder
// now stands.
void VantleDrive::Model::adopt_position() {
  if (!published_position_)
    return;
  const auto stored = canopen::to_int64(node_.value(cia402::kPositionActual, 0));
  if (stored != *published_position_)
    rebase(static_cast<double>(stored));
}

void VantleDrive::Model::on_lifecycle(SimNode::Lifecycle event) {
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

std::uint16_t VantleDrive::Model::status_word() const {
  std::uint16_t s = cia402::state_bits(device_) | cia402::kRemoteBit;
  if (bus_voltage() >= kMinimumBusVoltage)
    s |= cia402::kVoltageEnabledBit;
  if (target_reached())
    s |= cia402::kTargetReachedBit;
  if (stalled ? frozen_bit12_ : bit12())
    s |= cia402::kModeBit12;
  return s;
}

void VantleDrive::Model::publish() {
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

void VantleDrive::Model::set(Entry e, std::int64_t value) {
  node_.set_value(e.index, e.subindex, value);
}

bool VantleDrive::fits(const canopen::ObjectDictionary& od) {
  const auto held = [&od](const auto& entries) {
    return std::all_of(entries.begin(), entries.end(), [&od](Entry e) { return holds(od, e); });
  };
  return held(kInputs) && held(kOutputs) && holds(od, objects::kMotorUd);
}

}  // namespace vantle::sim
