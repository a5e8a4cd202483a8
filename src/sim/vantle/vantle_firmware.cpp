// The Vantle firmware's services on top of the generic device, through its
// hooks: the store commands, the node ID object and the bootloader.
#include "sim/vantle/vantle_firmware.hpp"

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/vantle/bootloader_code.hpp"

namespace vantle::sim {

namespace {

using canopen::AbortCode;
using canopen::sdo::code;

std::uint32_t word(const std::vector<std::uint8_t>& b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 4; ++i)
    v |= std::uint32_t(b[i]) << (8 * i);
  return v;
}

/// Sets an entry from inside the device; a value its type cannot hold is
/// left out, as the firmware would have none to show.
void show(SimNode& node, const canopen::Variable& v, std::int64_t value) {
  try {
    node.set_value(v.index, v.subindex, value);
  } catch (const canopen::Error&) {
  }
}

// Save.All stores every parameter, given the "save" signature.
void attach_store_all(SimNode& node, const canopen::Variable& v) {
  node.set_write_check(v.index, v.subindex,
                       [](const SimNode::Write& w) -> std::optional<std::uint32_t> {
                         if (word(w.data) != canopen::cia301::kSaveSignature)
                           return code(AbortCode::DataTransfer);
                         return std::nullopt;
                       });
  node.set_write_hook(v.index, v.subindex, [&node](const SimNode::Write&) { node.store_all(); });
}

// Save.Single stores one parameter, named as index × 256 + subindex.
void attach_store_single(SimNode& node, const canopen::Variable& v) {
  node.set_write_hook(v.index, v.subindex, [&node](const SimNode::Write& w) {
    const std::uint32_t c = word(w.data);
    node.store(static_cast<std::uint16_t>(c >> 8), static_cast<std::uint8_t>(c));
  });
}

// NetCfg: a new node ID, 1 to 127, from the next frame on. It always reads
// the ID in use, which survives resets.
void attach_node_id(SimNode& node, const canopen::Variable& v) {
  node.set_write_check(v.index, v.subindex,
                       [](const SimNode::Write& w) -> std::optional<std::uint32_t> {
                         const std::uint32_t id = word(w.data);
                         if (id < 1 || id > 127)
                           return code(AbortCode::ValueRange);
                         return std::nullopt;
                       });
  node.set_write_hook(v.index, v.subindex, [&node](const SimNode::Write& w) {
    node.set_node_id(static_cast<int>(word(w.data)));
  });
  node.set_read_hook(v.index, v.subindex, [&node, v] { show(node, v, node.node_id()); });
}

// MfgSoftwareVersion: in the bootloader, the bootloader's own version; the
// application's is the stored one, back after the next boot.
void attach_version(SimNode& node, const canopen::Variable& v) {
  node.set_read_hook(v.index, v.subindex, [&node, v] {
    if (node.in_bootloader())
      show(node, v, node.bootloader_version());
  });
}

}  // namespace

void attach_firmware(SimNode& node) {
  const auto& od = node.dictionary();
  if (const auto* v = od.find("Save.All"))
    attach_store_all(node, *v);
  if (const auto* v = od.find("Save.Single"))
    attach_store_single(node, *v);
  if (const auto* v = od.find("NetCfg"))
    attach_node_id(node, *v);
  if (const auto* v = od.find("MfgSoftwareVersion"))
    attach_version(node, *v);
  // The bootloader-entry frame: the code's two bytes, low byte first.
  node.set_frame_hook([&node](const can::Frame& f) {
    if (f.dlc == 2 && (f.data[0] | f.data[1] << 8) == kBootloaderEntryCode)
      node.enter_bootloader();
  });
}

}  // namespace vantle::sim
