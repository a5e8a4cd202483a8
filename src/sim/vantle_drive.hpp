// The Vantle servo drive behind a simulated node: CiA 402 device control,
// the modes the utility uses, and a motor and gearbox that move, heat up and
// cool down as the process clock runs.
//
// The model runs lazily: whenever the node is read, written or SYNCed it
// catches up from its last update to the clock's present time in small fixed
// steps, so no thread of its own runs and a virtual second costs little.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "canopen/object_dictionary.hpp"
#include "sim/cia402.hpp"
#include "sim/sim_node.hpp"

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
  /// A silenced node answers nothing and sends nothing, and ignores the bus;
  /// the model keeps running.
  void silence(bool silent);

  class Model;  // implementation detail

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace vantle::sim
