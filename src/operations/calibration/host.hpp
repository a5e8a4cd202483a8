// What the calibration procedures need beyond the shared host: the selected
// node, the warning's question, the monitor and the node list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/datatype.hpp"
#include "operations/host.hpp"
#include "util/clock.hpp"

namespace vantle::calibration {

/// How the user closed the calibration warning.
enum class Answer { yes, no, other };

class CalibrationHost : public virtual operations::Host {
 public:
  // The selected node, by object name ("Alpha.Bias"). Failures throw the
  // canopen::Error kinds; the procedures let them through.
  virtual canopen::Value read(std::string_view name) = 0;
  /// A real given for an integer object is converted by the stack (nearest,
  /// ties to even).
  virtual void write(std::string_view name, const canopen::Value& value) = 0;

  /// The calibration warning: modal, caption "Warning!", Yes and No.
  virtual Answer warn(const std::string& message) = 0;

  /// The whole idle-first step: when a quick test is selected, its log line,
  /// the selector back on "Idle" and mode 0 written.
  virtual void idle_first() = 0;
  /// Switches the live monitor off when it is on, remembering that it was.
  virtual void suspend_monitor() = 0;
  /// Switches it on again when suspend_monitor() found it on and it is off.
  virtual void resume_monitor() = 0;

  /// A procedure begins on the selected node (`name` as the menu shows it):
  /// from here on, read() and write() fail with canopen::NodeResetError once
  /// the node has been reset, so that nothing more is stored from values a
  /// fresh node gave. end_procedure() ends the watch.
  virtual void begin_procedure(const std::string& name) { (void)name; }
  virtual void end_procedure() {}

  /// Now on the clock sleep() waits on.
  virtual TimePoint now() const = 0;

  /// The selected node's ID; 0 when there is none.
  virtual int selected_id() const = 0;
  /// The node IDs of the last scan, in the order found; the node list shows
  /// the same IDs in the same order.
  virtual std::vector<int> scan_list() const = 0;
  /// Selects entry `position` of the node list and makes its node the
  /// selected one.
  virtual void select_position(std::size_t position) = 0;
};

/// Time on the process clock (vantle::clock()).
class ClockedHost : public CalibrationHost {
 public:
  void sleep(double seconds) override;
  TimePoint now() const override;
};

}  // namespace vantle::calibration
