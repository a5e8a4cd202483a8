/*
 * Merges two kinds of frames into rows that always carry the latest value of each quantity. The
 * receive thread updates `latest_` and, in per-frame mode, queues a copy; the main thread empties
 * the queue with take(). One mutex guards this shared state, and frames are decoded before it is
 * taken.
 */
#include "cli/monitor_rows.hpp"

#include <fmt/format.h>

#include "operations/monitor.hpp"
#include "util/real_text.hpp"

namespace vantle::cli {

std::string csv_line(const MonitorRow& row) {
  // At 1.5 s with 24.1 V, 31 degrees and no TPDO 4 frame yet, the line is "1.500,24.1,31,,".
  const std::string voltage = row.bus_voltage_v ? format_real(*row.bus_voltage_v) : "";
  const std::string temperature =
      row.amplifier_temp_c ? fmt::format("{:.0f}", *row.amplifier_temp_c) : "";
  const auto three_decimals = [](const std::optional<double>& v) {
    return v ? fmt::format("{:.3f}", *v) : std::string();
  };
  return fmt::format("{:.3f},{},{},{},{}", row.time_s, voltage, temperature,
                     three_decimals(row.position_deg), three_decimals(row.speed_rpm));
}

void MonitorRows::on_tpdo3(const canopen::PdoMap& pdo) {
  const operations::SupplyReading reading = operations::decode_tpdo3(pdo);
  const TimePoint now = clock().now();
  std::lock_guard lock(mutex_);
  latest_.bus_voltage_v = reading.bus_voltage_v;
  latest_.amplifier_temp_c = reading.amplifier_temp_c;
  last_tpdo3_ = now;
  tpdo3_refreshed_ = true;
  if (rows_ == Rows::per_frame)
    push_row(now);
}

void MonitorRows::on_tpdo4(const canopen::PdoMap& pdo) {
  const operations::MotionReading reading = operations::decode_tpdo4(pdo);
  const TimePoint now = clock().now();
  std::lock_guard lock(mutex_);
  latest_.position_deg = reading.position_deg;
  latest_.speed_rpm = reading.speed_rpm;
  if (rows_ == Rows::per_frame)
    push_row(now);
}

void MonitorRows::add_row(TimePoint now) {
  std::lock_guard lock(mutex_);
  push_row(now);
}

void MonitorRows::push_row(TimePoint now) {
  // A full queue refuses the new row but `latest_` is already updated, so later rows stay current.
  if (pending_.size() >= kMaxPending) {
    ++dropped_;
    return;
  }
  // Copies the other frame's values too: a TPDO 4 row repeats the last voltage and temperature.
  MonitorRow row = latest_;
  row.time_s = std::chrono::duration<double>(now - start_).count();
  pending_.push_back(row);
}

std::vector<MonitorRow> MonitorRows::take() {
  std::lock_guard lock(mutex_);
  std::vector<MonitorRow> rows(pending_.begin(), pending_.end());
  pending_.clear();
  return rows;
}

std::optional<double> MonitorRows::take_refreshed_temperature() {
  std::lock_guard lock(mutex_);
  // Without a new frame the old temperature is withheld, so one reading is not acted on twice.
  if (!tpdo3_refreshed_)
    return std::nullopt;
  tpdo3_refreshed_ = false;
  return latest_.amplifier_temp_c;
}

TimePoint MonitorRows::last_tpdo3() const {
  std::lock_guard lock(mutex_);
  return last_tpdo3_;
}

std::size_t MonitorRows::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace vantle::cli
