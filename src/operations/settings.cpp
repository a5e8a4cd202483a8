/*
 * Turns what the user or environment supplied into the settings for a firmware update, filling
 * gaps from the bus choice and the operating system.
 */
#include "operations/settings.hpp"

#include <charconv>

#include "util/decimal.hpp"

namespace vantle::operations {

std::string default_script_interpreter(const std::string& os) {
  return os == "windows" ? "python" : "python3";
}

std::optional<std::uint16_t> parse_bootloader_code(const std::string& text) {
  std::optional<std::int64_t> v;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint32_t hex = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no "0x" itself, so reading starts after it. `stop == end` rejects trailing
    // characters: "0x1F4" gives 500, "0x1G" nothing. A value beyond 32 bits sets `error`.
    const auto [stop, error] = std::from_chars(text.data() + 2, end, hex, 16);
    if (error == std::errc{} && stop == end && text.size() > 2)
      v = hex;
  } else {
    v = parse_decimal(text);
  }
  if (!v || *v < 0 || *v > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

FirmwareSettings firmware_settings_in_force(std::optional<std::uint16_t> code,
                                            const std::string& interpreter,
                                            const link::BusChoice& bus, const std::string& os) {
  FirmwareSettings settings;
  // Presence decides, not value: a given code of 0 is kept.
  settings.bootloader_code = code ? code : link::known_bootloader_code(bus);
  settings.script_interpreter = interpreter.empty() ? default_script_interpreter(os) : interpreter;
  return settings;
}

}  // namespace vantle::operations
