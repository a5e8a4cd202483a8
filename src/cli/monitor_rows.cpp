#include "cli/monitor_rows.hpp"

#include <fmt/format.h>

#include "drive/motion.hpp"
#include "operations/monitor.hpp"
#include "util/real_text.hpp"

namespace vantle::cli {

std::string csv_line(const MonitorRow& row) {
  const std::string voltage = row.bus_voltage_v ? format_real(*row.bus_voltage_v) : "";
  const std::string temperature =
      row.amplifier_temp_c ? fmt::format("{:.0f}", *row.amplifier_temp_c) : "";
  return fmt::format("{:.3f},{},{},{:.3f},{:.3f}", row.time_s, voltage, temperature,
                     row.position_deg, row.speed_rpm);
}

void MonitorRows::on_tpdo3(const canopen::PdoMap& pdo) {
  const double voltage =
      operations::bus_voltage_volts(canopen::to_double(pdo.value("Amplifier.BusVoltage")));
  const double temperature = canopen::to_double(pdo.value("Amplifier.Temperature"));
  const TimePoint now = clock().now();
  std::lock_guard lock(mutex_);
  voltage_ = voltage;
  temperature_ = temperature;
  last_tpdo3_ = now;
}

void MonitorRows::on_tpdo4(const canopen::PdoMap& pdo) {
  MonitorRow row;
  row.time_s = std::chrono::duration<double>(clock().now() - start_).count();
  row.position_deg =
      drive::output_position_degrees(canopen::to_double(pdo.value("PositionFeedback")));
  row.speed_rpm = drive::output_speed_rpm(canopen::to_double(pdo.value("VelocityFeedback")));
  std::lock_guard lock(mutex_);
  row.bus_voltage_v = voltage_;
  row.amplifier_temp_c = temperature_;
  if (pending_.size() >= kMaxPending) {
    ++dropped_;
    return;
  }
  pending_.push_back(row);
}

std::vector<MonitorRow> MonitorRows::take() {
  std::lock_guard lock(mutex_);
  std::vector<MonitorRow> rows(pending_.begin(), pending_.end());
  pending_.clear();
  return rows;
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
