// A CalibrationHost in memory: the node's objects by name with the types of
// vantle4.eds, reads that follow scripts or formulas, and a transcript of
// everything the procedures did, on a virtual clock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/datatype.hpp"
#include "operations/calibration/host.hpp"
#include "operations/recording_host.hpp"
#include "util/clock.hpp"

namespace vantle::calibration::testing {

class FakeHost final : public operations::testing::RecordingHost, public CalibrationHost {
 public:
  using Formula = std::function<canopen::Value(const FakeHost&)>;

  /// Installs a VirtualClock as the process clock; objects start at their
  /// EDS defaults.
  FakeHost();
  /// Puts the system clock back.
  ~FakeHost() override;
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The node.
  /// Sets an object's value as the node holds it (converted to its type).
  void set(const std::string& name, const canopen::Value& v);
  /// The value the node holds.
  canopen::Value get(const std::string& name) const;
  std::int64_t whole(const std::string& name) const;
  /// Successive reads of `name` answer these first (in place of an earlier
  /// script).
  void script(const std::string& name, const std::vector<canopen::Value>& reads);
  /// Reads of `name` (after its script) answer f(host).
  void formula(const std::string& name, Formula f);
  /// Any access to `name` fails as a node that does not answer.
  std::set<std::string> failing;
  /// Clock time each read takes.
  double read_time = 0.002;
  /// Seconds the clock jumps at the procedures' successive now() calls,
  /// before answering (the first entry at the first call).
  mutable std::deque<double> clock_jumps;

  // The window.
  /// Answers to the calibration warnings, in order.
  std::deque<Answer> answers;
  std::vector<int> scan;
  int selected = 0;

  // The transcript (`events`) adds to the front end's: "read NAME", "write
  // NAME=VALUE" (the value as given, before the stack's conversion), "warn
  // TEXT", "select POSITION", "idle-first", "suspend", "resume".
  /// The events other than reads.
  std::vector<std::string> actions() const;
  /// The values written to `name`, as given.
  std::vector<std::string> writes_to(std::string_view name) const;
  /// Seconds of virtual time since construction.
  double elapsed() const;

  // CalibrationHost
  canopen::Value read(std::string_view name) override;
  void write(std::string_view name, const canopen::Value& value) override;
  Answer warn(const std::string& message) override;
  void idle_first() override;
  void suspend_monitor() override;
  void resume_monitor() override;
  TimePoint now() const override;
  int selected_id() const override { return selected; }
  std::vector<int> scan_list() const override { return scan; }
  void select_position(std::size_t position) override;

 private:
  void check_reachable(const std::string& name) const;

  std::shared_ptr<VirtualClock> clock_;
  TimePoint start_;
  std::map<std::string, canopen::Value, std::less<>> store_;
  std::map<std::string, std::deque<canopen::Value>, std::less<>> scripts_;
  std::map<std::string, Formula, std::less<>> formulas_;
};

/// Text of a value as the transcript shows it: integers plain, reals by
/// vantle::format_real.
std::string shown(const canopen::Value& v);

}  // namespace vantle::calibration::testing
