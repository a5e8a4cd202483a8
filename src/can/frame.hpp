// A classic CAN data frame with an 11-bit identifier.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace vantle::can {

struct Frame {
  std::uint16_t id = 0;  ///< 11-bit identifier, 0 to 0x7FF
  std::uint8_t dlc = 0;  ///< number of data bytes, 0 to 8
  std::array<std::uint8_t, 8> data{};

  Frame() = default;
  /// Throws std::invalid_argument for an identifier above 0x7FF or more than 8 bytes.
  Frame(std::uint32_t cob_id, std::span<const std::uint8_t> bytes);
  Frame(std::uint32_t cob_id, std::initializer_list<std::uint8_t> bytes);

  std::span<const std::uint8_t> payload() const { return {data.data(), dlc}; }
  bool operator==(const Frame& other) const;
};

/// "ID#DATA" in candump's short form, for logs and test messages.
std::string to_string(const Frame& f);

}  // namespace vantle::can
