// The Vantle servo drive behind a simulated node: CiA 402 device control,
// the modes the utility uses, and a motor and gearbox that move, heat up and
// cool down as the process clock runs; with the current sense, encoder,
// voltage mode and encoder lag that the calibration procedures measure.
//
// The model runs lazily: whenever the node is read, written or SYNCed it
// catches up from its last update to the clock's present time in small fixed
// steps, so no thread of its own runs and a virtual second costs little.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "canopen/object_dictionary.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/vantle/cia402.hpp"
#include "sim/vantle/current_sense.hpp"
#include "sim/vantle/encoder_lag.hpp"
#include "sim/vantle/encoder_model.hpp"
#include "sim/vantle/voltage_mode.hpp"

namespace vantle::sim {

class VantleDrive {
 public:
  /// The model's present state, for tests.
  struct State {
    cia402::State device = cia402::State::SwitchOnDisabled;
    int mode = 0;
    double position = 0;               ///< counts at the motor
    double velocity = 0;               ///< counts/s at the motor
    double torque = 0;                 ///< N·m at the motor, over the last step
    double amplifier_temperature = 0;  ///< °C, as reported (forced or modelled)
    double motor_temperature = 0;      ///< °C
    double bus_voltage = 0;            ///< 0.1 V, as reported
    std::uint16_t status_word = 0;
    bool set_point_acknowledged = false;
    bool homing_attained = false;
  };

  /// What the drive really is: the values a calibration should find, and
  /// the knobs that put them out of its range.
  struct Truths {
    current_sense::Truth current_sense;
    encoder::Truth encoder;
    lag::Truth lag;
    /// Ω; a large one keeps the current below the calibration current.
    double winding_resistance = voltage::kWindingResistance;
    /// N·m the load adds to the rotor's friction: in voltage mode the field
    /// must beat it to move the rotor, in torque mode it takes its share of
    /// the torque.
    double load_friction = 0;
  };

  /// Whether `dictionary` holds every object the model works through.
  static bool fits(const canopen::ObjectDictionary& dictionary);

  /// Attaches the model to `node` through its hooks and publishes its
  /// outputs. Throws canopen::ObjectNotFoundError when the node's dictionary
  /// does not fit. The node keeps the model alive through its hooks, so
  /// either may go first; the knobs below need the node.
  explicit VantleDrive(SimNode& node);
  ~VantleDrive();
  VantleDrive(const VantleDrive&) = delete;
  VantleDrive& operator=(const VantleDrive&) = delete;

  /// Catches up to the present and returns the state.
  State state();

  /// Reports `celsius` as the amplifier temperature instead of the model's;
  /// nullopt returns to the model.
  void force_temperature(std::optional<double> celsius);
  /// Reports `tenths_of_volt` as the bus voltage; nullopt returns to the model.
  void force_bus_voltage(std::optional<double> tenths_of_volt);
  /// While stalled, StatusWord bit 12 keeps its present value: new
  /// set-points and homing starts go unanswered, and homing does not attain.
  void stall_bit12(bool stalled);
  /// The drive acknowledges each new set-point (StatusWord bit 12) `delay`
  /// after taking it, as a busy drive does; zero (the default) at once.
  void delay_set_point_ack(Duration delay);
  /// A silenced node answers nothing and sends nothing, and ignores the bus;
  /// the model keeps running.
  void silence(bool silent);

  Truths truths() const;
  /// From now on the drive is as `truths` says. Throws std::invalid_argument
  /// for an odd pole count or one below 2, a polarity other than ±1,
  /// negative noise or friction, or a resistance that is not positive.
  void set_truths(const Truths& truths);
  /// Turns the shaft by hand by `counts`: the encoder and the position
  /// follow, and the drive reacts as its mode has it (in mode 0 or disabled
  /// the shaft stays where it was turned to).
  void turn_shaft(double counts);

  class Model;  // implementation detail (vantle_drive_internal.hpp)

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace vantle::sim
