// The CiA 301 SDO protocol's vocabulary, shared by the client, the node
// scanner and the simulated server: identifiers, command specifiers, the
// flag and size bits of byte 0, segment sizes and the abort codes. No logic
// beyond reading and writing those fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantle::canopen {

/// CiA 301 SDO abort codes that this stack sends or names.
enum class AbortCode : std::uint32_t {
  ToggleBit = 0x05030000,
  Timeout = 0x05040000,
  BadCommand = 0x05040001,
  OutOfMemory = 0x05040005,
  UnsupportedAccess = 0x06010000,
  WriteOnly = 0x06010001,
  ReadOnly = 0x06010002,
  NoObject = 0x06020000,
  NotMappable = 0x06040041,
  PdoLengthExceeded = 0x06040042,
  ParameterIncompatible = 0x06040043,
  HardwareError = 0x06060000,
  LengthMismatch = 0x06070010,
  LengthTooHigh = 0x06070012,
  LengthTooLow = 0x06070013,
  NoSubindex = 0x06090011,
  ValueRange = 0x06090030,
  ValueTooHigh = 0x06090031,
  ValueTooLow = 0x06090032,
  General = 0x08000000,
  DataTransfer = 0x08000020,
  LocalControl = 0x08000021,
  DeviceState = 0x08000022,
  NoDictionary = 0x08000023,
};

namespace sdo {

/// The code an abort frame carries.
constexpr std::uint32_t code(AbortCode c) {
  return static_cast<std::uint32_t>(c);
}

/// Requests go to kRequestBase + node, answers come from kResponseBase + node.
inline constexpr std::uint32_t kRequestBase = 0x600;
inline constexpr std::uint32_t kResponseBase = 0x580;

/// Every SDO frame is 8 bytes: byte 0 the command, 1-2 the index (low byte
/// first), 3 the subindex, 4-7 data; a segment carries data in bytes 1-7.
using Frame = std::array<std::uint8_t, 8>;
inline constexpr std::size_t kFrameSize = 8;
inline constexpr std::size_t kExpeditedData = 4;
inline constexpr std::size_t kSegmentData = 7;

// Command specifiers (byte 0, bits 7-5): client requests (ccs) and server
// responses (scs); an abort is the same both ways.
inline constexpr std::uint8_t kCcsDownloadSegment = 0;
inline constexpr std::uint8_t kCcsInitiateDownload = 1;
inline constexpr std::uint8_t kCcsInitiateUpload = 2;
inline constexpr std::uint8_t kCcsUploadSegment = 3;
inline constexpr std::uint8_t kCsAbort = 4;
inline constexpr std::uint8_t kScsUploadSegment = 0;
inline constexpr std::uint8_t kScsDownloadSegment = 1;
inline constexpr std::uint8_t kScsInitiateUpload = 2;
inline constexpr std::uint8_t kScsInitiateDownload = 3;

constexpr std::uint8_t command_specifier(std::uint8_t byte0) {
  return byte0 >> 5;
}
constexpr std::uint8_t command_bits(std::uint8_t cs) {
  return static_cast<std::uint8_t>(cs << 5);
}

// Initiate frames: e (expedited) and s (size indicated); with both, bits 3-2
// count the data bytes of 4 left unused.
inline constexpr std::uint8_t kExpedited = 0x02;
inline constexpr std::uint8_t kSizeIndicated = 0x01;

constexpr std::size_t expedited_size(std::uint8_t byte0) {
  return kExpeditedData - ((byte0 >> 2) & 0x3);
}
constexpr std::uint8_t expedited_size_bits(std::size_t n) {
  return static_cast<std::uint8_t>((kExpeditedData - n) << 2);
}

// Segment frames: t (toggle, bit 4), bits 3-1 the data bytes of 7 left
// unused, c (bit 0) the last segment.
inline constexpr std::uint8_t kLastSegment = 0x01;

constexpr std::uint8_t toggle_of(std::uint8_t byte0) {
  return (byte0 >> 4) & 1;
}
constexpr std::uint8_t toggle_bits(std::uint8_t toggle) {
  return static_cast<std::uint8_t>(toggle << 4);
}
constexpr std::size_t segment_size(std::uint8_t byte0) {
  return kSegmentData - ((byte0 >> 1) & 0x7);
}
constexpr std::uint8_t segment_size_bits(std::size_t n) {
  return static_cast<std::uint8_t>((kSegmentData - n) << 1);
}

/// Bytes 4-7 (a size or an abort code), little-endian.
constexpr std::uint32_t data_word(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}
constexpr void put_data_word(std::uint8_t* bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// The object a frame names (bytes 1-3).
constexpr std::uint16_t index_of(const std::uint8_t* frame) {
  return static_cast<std::uint16_t>(frame[1] | frame[2] << 8);
}
constexpr void put_object(Frame& frame, std::uint16_t index, std::uint8_t subindex) {
  frame[1] = static_cast<std::uint8_t>(index);
  frame[2] = static_cast<std::uint8_t>(index >> 8);
  frame[3] = subindex;
}

/// A frame with command byte `byte0` naming the object.
constexpr Frame initiate_frame(std::uint8_t byte0, std::uint16_t index, std::uint8_t subindex) {
  Frame f{byte0};
  put_object(f, index, subindex);
  return f;
}

/// An abort of the transfer of index:subindex with `code`.
constexpr Frame abort_frame(std::uint16_t index, std::uint8_t subindex, std::uint32_t code) {
  Frame f = initiate_frame(command_bits(kCsAbort), index, subindex);
  put_data_word(&f[4], code);
  return f;
}

}  // namespace sdo
}  // namespace vantle::canopen
