// VantleDrive itself: its calls check what they are given and hand it to the
// model (vantle_drive_internal.hpp), which catches up to the clock first.
#include "sim/vantle/vantle_drive.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "canopen/errors.hpp"
#include "sim/vantle/vantle_drive_internal.hpp"

namespace vantle::sim {

VantleDrive::VantleDrive(SimNode& node) {
  // Checked first, so a dictionary that does not fit throws before a model is made or attached.
  if (!fits(node.dictionary())) {
    throw canopen::ObjectNotFoundError(
        "the simulated drive needs the CiA 402 and Vantle objects it works through");
  }
  model_ = std::make_shared<Model>(node);
  // A separate step after construction, since attach needs the shared_ptr that owns the model,
  // which does not exist while the constructor runs.
  model_->attach(model_);
}

VantleDrive::~VantleDrive() = default;

VantleDrive::State VantleDrive::state() {
  return model_->snapshot();
}

void VantleDrive::force_temperature(std::optional<double> celsius) {
  // The change runs inside observe, after the catch-up, so the time already passed is stepped with
  // the old setting.
  model_->observe([&] { model_->forced_temperature = celsius; });
}

void VantleDrive::force_bus_voltage(std::optional<double> tenths_of_volt) {
  model_->observe([&] { model_->forced_voltage = tenths_of_volt; });
}

void VantleDrive::stall_bit12(bool stalled) {
  // Stalling freezes bit 12 as it stands, so it has to follow the catch-up or it would keep an
  // outdated value.
  model_->observe([&] { model_->set_stalled(stalled); });
}

void VantleDrive::delay_set_point_ack(Duration delay) {
  model_->observe([&] { model_->ack_delay = delay; });
}

void VantleDrive::silence(bool silent) {
  // Goes straight to the node, without the catch-up and publishing that observe brings.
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
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
  if (!(truths.encoder.noise >= 0) || !(truths.load_friction >= 0))
    refuse("noise and friction are not negative");
  if (!(truths.winding_resistance > 0))
    refuse("the winding resistance is positive");
  // Reached once every check has passed, so refused truths leave the model as it was.
  model_->observe([&] { model_->set_truths(truths); });
}

void VantleDrive::turn_shaft(double counts) {
  model_->observe([&] { model_->turn_shaft(counts); });
}

}  // namespace vantle::sim
