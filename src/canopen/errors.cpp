/*
 * Builds the texts and exceptions with which failures of the device link are reported. The SDO
 * exceptions compose their complete message while being constructed and pass it down to the common
 * base, which also keeps the node and object address. Handlers can therefore read those values
 * directly and need not take the text apart. Indexes, addresses and abort codes go through shared
 * formatters, so they look alike in the messages.
 */
#include "canopen/errors.hpp"

#include <cstdio>

namespace vantle::canopen {

namespace {

// The text views a string literal, so the view that abort_description() returns stays valid for
// the whole run of the program.
struct AbortText {
  std::uint32_t code;
  std::string_view text;
};

// Every abort code that CiA 301 defines, in code order.
constexpr AbortText kAbortTexts[] = {
    {0x05030000, "Toggle bit not alternated"},
    {0x05040000, "SDO protocol timed out"},
    {0x05040001, "Client/server command specifier not valid or unknown"},
    {0x05040002, "Invalid block size"},
    {0x05040003, "Invalid sequence number"},
    {0x05040004, "CRC error"},
    {0x05040005, "Out of memory"},
    {0x06010000, "Unsupported access to an object"},
    {0x06010001, "Attempt to read a write only object"},
    {0x06010002, "Attempt to write a read only object"},
    {0x06020000, "Object does not exist in the object dictionary"},
    {0x06040041, "Object cannot be mapped to the PDO"},
    {0x06040042, "The number and length of the objects to be mapped would exceed PDO length"},
    {0x06040043, "General parameter incompatibility reason"},
    {0x06040047, "General internal incompatibility in the device"},
    {0x06060000, "Access failed due to a hardware error"},
    {0x06070010, "Data type does not match, length of service parameter does not match"},
    {0x06070012, "Data type does not match, length of service parameter too high"},
    {0x06070013, "Data type does not match, length of service parameter too low"},
    {0x06090011, "Sub-index does not exist"},
    {0x06090030, "Invalid value for parameter"},
    {0x06090031, "Value of parameter written too high"},
    {0x06090032, "Value of parameter written too low"},
    {0x06090036, "Maximum value is less than minimum value"},
    {0x060A0023, "Resource not available: SDO connection"},
    {0x08000000, "General error"},
    {0x08000020, "Data cannot be transferred or stored to the application"},
    {0x08000021,
     "Data cannot be transferred or stored to the application because of local control"},
    {0x08000022,
     "Data cannot be transferred or stored to the application because of the present device "
     "state"},
    {0x08000023, "Object dictionary dynamic generation fails or no object dictionary is present"},
    {0x08000024, "No data available"},
};

// Pads to eight digits, so 0x5040001 appears as "0x05040001". That takes 11 bytes with the
// terminator, and the buffer has 16.
std::string hex32(std::uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

std::string no_response_text(int node, std::uint16_t index, std::uint8_t subindex) {
  return "No SDO response received from node " + std::to_string(node) + " for " +
         object_address_text(index, subindex);
}

// Gives, for example, "SDO abort 0x06090011 from node 5 at 0x1018:07: Sub-index does not exist".
// The description is copied into a string because a string_view cannot be appended with +.
std::string abort_text(std::uint32_t code, int node, std::uint16_t index, std::uint8_t subindex) {
  return "SDO abort " + hex32(code) + " from node " + std::to_string(node) + " at " +
         object_address_text(index, subindex) + ": " + std::string(abort_description(code));
}

}  // namespace

// Six characters and the terminator fill 7 of the 8 bytes; a 16-bit index cannot need more.
std::string object_index_text(std::uint16_t index) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(index));
  return buf;
}

// The subindex is shown in hex as well: index 0x1018 with subindex 10 reads "0x1018:0A".
std::string object_address_text(std::uint16_t index, std::uint8_t subindex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X:%02X", static_cast<unsigned>(index),
                static_cast<unsigned>(subindex));
  return buf;
}

std::string_view abort_description(std::uint32_t code) {
  // A plain search is enough for a short table. A code that is not listed gets a general text and
  // is no failure, since a node may send codes of its own.
  for (const auto& entry : kAbortTexts) {
    if (entry.code == code)
      return entry.text;
  }
  return "Unknown abort code";
}

SdoError::SdoError(const std::string& message, int node, std::uint16_t index, std::uint8_t subindex)
    : Error(message), node_(node), index_(index), subindex_(subindex) {}

SdoNoResponseError::SdoNoResponseError(int node, std::uint16_t index, std::uint8_t subindex)
    : SdoError(no_response_text(node, index, subindex), node, index, subindex) {}

// The code is kept beside the text, so that a handler can tell abort reasons apart by number.
SdoAbortError::SdoAbortError(std::uint32_t code, int node, std::uint16_t index,
                             std::uint8_t subindex)
    : SdoError(abort_text(code, node, index, subindex), node, index, subindex), code_(code) {}

// Here the code is the one sent to the node, so it follows the caller's description: "bad reply
// (sent abort 0x05040001)".
SdoProtocolError::SdoProtocolError(std::uint32_t code, const std::string& what, int node,
                                   std::uint16_t index, std::uint8_t subindex)
    : SdoError(what + " (sent abort " + hex32(code) + ")", node, index, subindex), code_(code) {}

}  // namespace vantle::canopen
