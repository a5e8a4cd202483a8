// SimNode's PDO engine: the checks on PDO parameter writes, and the TPDOs
// sent on SYNC or on a change of what they map.
#include <algorithm>

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/device/sim_node_internal.hpp"

namespace vantle::sim {

using canopen::AbortCode;
using canopen::sdo::code;
using detail::hook_at;
using detail::HookScope;
using detail::le;
using detail::t_hooks_running;
using namespace canopen::cia301;

namespace {

// No PDO maps more entries than it has bits. The mapping loops count with a
// wider type than the count, so that 255 cannot wrap them.
constexpr std::uint32_t kMaxMapped = 64;
// A PDO carries at most 8 entries and 64 bits.
constexpr std::uint32_t kMaxEntries = 8;
constexpr unsigned kMaxBits = 64;

bool in_pdo_range(std::uint16_t index, std::uint16_t base) {
  return index >= base && index < base + kPdoCount;
}
bool is_tpdo_comm(std::uint16_t i) {
  return in_pdo_range(i, kTpdoCommunication);
}
bool is_rpdo_comm(std::uint16_t i) {
  return in_pdo_range(i, kRpdoCommunication);
}
bool is_tpdo_map(std::uint16_t i) {
  return in_pdo_range(i, kTpdoMapping);
}
bool is_rpdo_map(std::uint16_t i) {
  return in_pdo_range(i, kRpdoMapping);
}

}  // namespace

// Needs mutex_ held. An absent entry reads as 0, and one shorter than four bytes is extended with
// zeros. The bytes 20 00 64 60 give 0x60640020.
std::uint32_t SimNode::u32(std::uint16_t index, std::uint8_t sub) const {
  auto it = values_.find({index, sub});
  return it == values_.end() ? 0 : le(it->second);
}

// Together these checks force one order for remapping a PDO: set the invalid bit in its COB-ID,
// write 0 to the mapping count, write the entries, write the new count, then clear the invalid
// bit. Only stored values are consulted and nothing is changed; an index outside the PDO ranges
// passes.
std::optional<std::uint32_t> SimNode::check_pdo_write(std::uint16_t index, std::uint8_t sub,
                                                      const std::vector<std::uint8_t>& data) const {
  const std::uint32_t v = le(data);
  if (is_tpdo_comm(index) || is_rpdo_comm(index)) {
    const std::uint32_t current = u32(index, 1);
    const bool valid_now = !(current & kPdoInvalid);
    if (sub == 1) {
      const bool valid_next = !(v & kPdoInvalid);
      const auto map = static_cast<std::uint16_t>(index + kMappingOffset);
      // A PDO cannot be enabled while its mapping count is 0.
      if (valid_next && (u32(map, 0) & 0xFF) == 0)
        return code(AbortCode::DeviceState);
      // The identifier is fixed only while the PDO stays enabled. Rewriting the same one passes,
      // and so does a new one in the write that disables or enables the PDO.
      if (valid_now && valid_next && (v & kCobIdMask) != (current & kCobIdMask)) {
        return code(AbortCode::ValueRange);
      }
    }
    // Both bounds are themselves accepted; only the types strictly between them are refused.
    if (sub == 2 && v > kLastSyncType && v < kFirstEventType)
      return code(AbortCode::ValueRange);
    return std::nullopt;
  }
  if (is_tpdo_map(index) || is_rpdo_map(index)) {
    const auto comm = static_cast<std::uint16_t>(index - kMappingOffset);
    // With the PDO disabled, no SYNC or value change can send a half-written mapping.
    if (!(u32(comm, 1) & kPdoInvalid))
      return code(AbortCode::DeviceState);
    if (sub == 0) {
      // Two limits with different abort codes: a count of 65 is out of range, while 9 to 64 is a
      // legal number that does not fit the PDO.
      if (v > kMaxMapped)
        return code(AbortCode::ValueRange);
      if (v > kMaxEntries)
        return code(AbortCode::PdoLengthExceeded);
      // The low byte of each mapping entry is its length in bits. Entries of 32, 16 and 16 bits
      // total 64 and pass; three of 32 bits total 96 and are refused.
      unsigned total = 0;
      for (std::uint32_t i = 1; i <= v; ++i)
        total += u32(index, static_cast<std::uint8_t>(i)) & 0xFF;
      if (total > kMaxBits)
        return code(AbortCode::PdoLengthExceeded);
      return std::nullopt;
    }
    // Entries may change only while the count is 0, so the total checked when the count was
    // written stays true.
    if ((u32(index, 0) & 0xFF) != 0)
      return code(AbortCode::DeviceState);
    // Zero clears an entry, so there is no object to look up.
    if (v == 0)
      return std::nullopt;
    // A mapping word holds the index in its upper 16 bits, then the subindex, then the length in
    // bits: 0x60640020 is index 0x6064, subindex 0, 32 bits.
    const auto* mapped =
        dictionary_->find(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint8_t>(v >> 8));
    if (!mapped)
      return code(AbortCode::NoObject);
    // The length must match the object's size exactly, so part of an object cannot be mapped.
    if (!mapped->pdo_mappable || canopen::size_bits(mapped->type) != (v & 0xFF)) {
      return code(AbortCode::NotMappable);
    }
  }
  return std::nullopt;
}

// Reads the COB-ID back from the entries, so the new value must be stored before this is called.
void SimNode::pdo_written(std::uint16_t index, std::uint8_t sub) {
  if (is_tpdo_comm(index) && sub == 1 && !(u32(index, 1) & kPdoInvalid)) {
    const auto n = static_cast<std::size_t>(index - kTpdoCommunication);
    tpdo_event_[n] = true;  // a freshly enabled PDO goes out at the next SYNC
    sync_count_[n] = 0;
  }
}

// Needs mutex_ held. Event-driven PDOs go out at once, one frame per change; for the others a flag
// is left, which handle_sync() consults for type 0.
void SimNode::mark_event(std::uint16_t index, std::uint8_t sub) {
  for (int n = 0; n < kPdoCount; ++n) {
    const auto map = static_cast<std::uint16_t>(kTpdoMapping + n);
    const std::uint32_t count = u32(map, 0) & 0xFF;
    for (std::uint32_t i = 1; i <= count; ++i) {
      const std::uint32_t e = u32(map, static_cast<std::uint8_t>(i));
      if ((e >> 16) != index || ((e >> 8) & 0xFF) != sub)
        continue;
      const std::uint32_t tt = u32(static_cast<std::uint16_t>(kTpdoCommunication + n), 2) & 0xFF;
      if (tt >= kFirstEventType) {
        send_tpdo(n + 1);
      } else {
        tpdo_event_[static_cast<std::size_t>(n)] = true;
      }
      // One match is enough: an entry mapped twice in a PDO still causes one frame.
      break;
    }
  }
}

void SimNode::refresh_for_sync() {
  if (t_hooks_running > 0)
    return;
  std::vector<ReadHook> hooks;
  {
    std::lock_guard lock(mutex_);
    if (state_ != NmtState::Operational)
      return;
    std::vector<Key> seen;
    for (int n = 0; n < kPdoCount; ++n) {
      const auto comm = static_cast<std::uint16_t>(kTpdoCommunication + n);
      // Type 0 PDOs are included even with no event pending, because the hook's own set_value()
      // may be what marks the event that handle_sync() then sends.
      if ((u32(comm, 1) & kPdoInvalid) || (u32(comm, 2) & 0xFF) > kLastSyncType)
        continue;  // not sent on SYNC
      const auto map = static_cast<std::uint16_t>(kTpdoMapping + n);
      const std::uint32_t count = std::min(u32(map, 0) & 0xFF, kMaxMapped);
      for (std::uint32_t i = 1; i <= count; ++i) {
        const std::uint32_t e = u32(map, static_cast<std::uint8_t>(i));
        const Key key{static_cast<std::uint16_t>(e >> 16), static_cast<std::uint8_t>(e >> 8)};
        // An entry mapped several times, even in different PDOs, has its hook run once per SYNC.
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
          continue;
        seen.push_back(key);
        if (auto hook = hook_at(read_hooks_, key))
          hooks.push_back(std::move(hook));
      }
    }
  }
  // The lock is released by now, so the hooks can call set_value().
  HookScope scope;
  for (const auto& hook : hooks)
    hook();
}

// Type 0 sends on a SYNC only after a change; types 1 to kLastSyncType send on every tt-th SYNC.
// With type 3 the count goes 1, 2, 3, then the PDO is sent and the count returns to 0.
void SimNode::handle_sync() {
  if (state_ != NmtState::Operational)
    return;
  for (int n = 1; n <= kPdoCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    const auto comm = static_cast<std::uint16_t>(kTpdoCommunication + n - 1);
    if (u32(comm, 1) & kPdoInvalid)
      continue;
    const std::uint32_t tt = u32(comm, 2) & 0xFF;
    if (tt == 0) {
      if (tpdo_event_[i])
        send_tpdo(n);
    } else if (tt <= kLastSyncType) {
      // The comparison is >= because the type can be lowered while counting: at count 5, a change
      // from 10 to 3 sends on the next SYNC.
      if (++sync_count_[i] >= tt) {
        sync_count_[i] = 0;
        send_tpdo(n);
      }
    }
  }
}

// `n` counts from 1, while the arrays and object offsets count from 0. Needs mutex_ held, as the
// payload is read from values_.
void SimNode::send_tpdo(int n) {
  if (state_ != NmtState::Operational)
    return;
  const auto comm = static_cast<std::uint16_t>(kTpdoCommunication + n - 1);
  const auto map = static_cast<std::uint16_t>(kTpdoMapping + n - 1);
  const std::uint32_t cob = u32(comm, 1);
  if (cob & kPdoInvalid)
    return;
  std::vector<std::uint8_t> payload;
  const std::uint32_t count = u32(map, 0) & 0xFF;
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::uint32_t e = u32(map, static_cast<std::uint8_t>(i));
    const std::size_t size = (e & 0xFF) / 8;
    auto it =
        values_.find({static_cast<std::uint16_t>(e >> 16), static_cast<std::uint8_t>(e >> 8)});
    std::vector<std::uint8_t> bytes =
        it == values_.end() ? std::vector<std::uint8_t>{} : it->second;
    // Padding or cutting to the mapped length keeps later entries in place: after a 32-bit entry
    // the next starts at byte 4, even if the first has no stored value.
    bytes.resize(size, 0);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  if (payload.size() > kMaxBits / 8)
    payload.resize(kMaxBits / 8);
  tpdo_event_[static_cast<std::size_t>(n - 1)] = false;
  send(cob & kCobIdMask, payload);
}

}  // namespace vantle::sim
