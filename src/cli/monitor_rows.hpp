// The monitor's rows, each with the latest values of both TPDOs: one per
// TPDO 3 or TPDO 4 frame (a drive at rest still sends TPDO 3 ten times a
// second), or one per fixed interval. Collected on the receive thread and
// taken on the main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "canopen/pdo.hpp"
#include "util/clock.hpp"

namespace vantle::cli {

struct MonitorRow {
  double time_s = 0;
  std::optional<double> bus_voltage_v;  ///< none before the first TPDO 3 frame
  std::optional<double> amplifier_temp_c;
  std::optional<double> position_deg;  ///< none before the first TPDO 4 frame
  std::optional<double> speed_rpm;
};

inline constexpr const char* kCsvHeader =
    "time_s,bus_voltage_V,amplifier_temp_C,position_deg,speed_rpm";

/// A row as CSV: time, position and speed with 3 decimals, the voltage as
/// the window shows it ("24.1"), the temperature whole; an empty field for
/// a value no frame has carried yet.
std::string csv_line(const MonitorRow& row);

/// Rows between the receive thread and the main thread. Bounded: past
/// kMaxPending waiting rows the newest are dropped and counted.
class MonitorRows {
 public:
  static constexpr std::size_t kMaxPending = 100'000;

  /// Which rows are made: one per frame, or only by add_row().
  enum class Rows { per_frame, on_request };

  MonitorRows(TimePoint start, Rows rows) : start_(start), rows_(rows), last_tpdo3_(start) {}

  /// Receive thread: a TPDO 3 frame's values, and with Rows::per_frame a
  /// row.
  void on_tpdo3(const canopen::PdoMap& pdo);
  /// Receive thread: a TPDO 4 frame's values, and with Rows::per_frame a
  /// row.
  void on_tpdo4(const canopen::PdoMap& pdo);
  /// Main thread: a row of the latest values at `now` (--interval).
  void add_row(TimePoint now);

  /// Main thread: the rows that came since the last call.
  std::vector<MonitorRow> take();
  std::size_t dropped() const;
  /// Main thread: the latest amplifier temperature when a TPDO 3 frame came
  /// since the last call (the monitor's refresh), else nullopt.
  std::optional<double> take_refreshed_temperature();
  /// When the last TPDO 3 frame came; the start while none has.
  TimePoint last_tpdo3() const;

 private:
  /// Queues a row of the latest values at `now`; the mutex is held.
  void push_row(TimePoint now);

  mutable std::mutex mutex_;
  TimePoint start_;
  Rows rows_;
  MonitorRow latest_;
  TimePoint last_tpdo3_;
  bool tpdo3_refreshed_ = false;
  std::deque<MonitorRow> pending_;
  std::size_t dropped_ = 0;
};

}  // namespace vantle::cli
