#include "app/readouts.hpp"

#include "link/bus_choice.hpp"

namespace vantle::app {

std::string get_version(std::uint32_t word) {
  return std::to_string(word >> 24) + "." + std::to_string((word >> 8) & 0xFFFF) + "." +
         std::to_string(word & 0xFF);
}

double output_torque_mnm(double target_torque, double rated_torque, double gear_ratio) {
  return target_torque * rated_torque * gear_ratio / 1000;
}

double output_speed_rpm(double target_velocity, double gear_ratio) {
  return target_velocity * 60 / (kEncoderResolution * gear_ratio);
}

std::optional<std::string> channel_for_port(const std::string& os, const std::string& port) {
  if (os == "linux")
    return port;
  if (os == "windows")
    return vantle::link::pcan_usb_channel(port);
  if (os == "macos")
    return std::string("PCAN_USBBUS1");
  return std::nullopt;
}

}  // namespace vantle::app
