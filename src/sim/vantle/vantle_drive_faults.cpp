// The drive model's readings and faults: the encoder's reading, the
// current-sense channels and their filters, temperatures and bus voltage, the
// fault the amplifier's heat leads to, and the knobs tests turn.
#include <cmath>
#include <mutex>

#include "sim/vantle/vantle_drive_internal.hpp"

namespace vantle::sim {

namespace {

// The amplifier shuts down (fault) at this temperature, °C.
constexpr double kFaultTemperature = 125;

}  // namespace

// The encoder's whole-count reading within its turn, `noise` off.
double VantleDrive::Model::raw_position(double noise) const {
  return encoder::within_turn(std::round(shaft() + noise), in_.resolution);
}

VantleDrive::Model::Sensed VantleDrive::Model::sensed() const {
  const current_sense::Phases p = current_sense::phases(current_d_, field_angle());
  return {current_sense::analog(truths_.current_sense.alpha, p.alpha),
          current_sense::analog(truths_.current_sense.beta, p.beta)};
}

void VantleDrive::Model::settle_filters() {
  const Sensed now = sensed();
  alpha_filter_.settle(now.alpha);
  beta_filter_.settle(now.beta);
}

bool VantleDrive::Model::filters_settled() const {
  const Sensed now = sensed();
  return alpha_filter_.settled(now.alpha) && beta_filter_.settled(now.beta);
}

void VantleDrive::Model::check_faults() {
  if (powered_ && device_ != Device::Fault && amplifier_temperature() >= kFaultTemperature) {
    device_ = Device::Fault;
    stop_motion();
  }
}

double VantleDrive::Model::amplifier_temperature() const {
  return forced_temperature.value_or(heat_.amplifier);
}

double VantleDrive::Model::bus_voltage() const {
  return forced_voltage.value_or(motor::bus_voltage(torque_));
}

VantleDrive::Truths VantleDrive::Model::truths() {
  std::lock_guard lock(mutex_);
  return truths_;
}

void VantleDrive::Model::set_truths(const VantleDrive::Truths& t) {
  truths_ = t;
  settle_filters();  // as if the channels had always been so
}

void VantleDrive::Model::turn_shaft(double counts) {
  rotor_.position += counts;
}

void VantleDrive::Model::silence(bool on) {
  node_.set_silent(on);
}

void VantleDrive::Model::set_stalled(bool on) {
  if (on && !stalled)
    frozen_bit12_ = bit12();
  stalled = on;
  if (!on)
    finish_homing();
}

}  // namespace vantle::sim
