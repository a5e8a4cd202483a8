/*
 * Moves PDO settings between a remote node and local members, and decodes the PDO frames that the
 * node transmits. read() and save() transfer the communication and mapping objects and end in
 * listen(), which fixes the layout for decoding and renews the subscription. on_frame() then
 * stores incoming frames on the receive thread, and find_value() cuts an entry out of the latest
 * one. Edits to entries do not affect decoding until the next read() or save(), because
 * received_layout_ is a separate copy. mutex_ guards the received state, not the settings.
 */
#include "canopen/pdo.hpp"

#include <stdexcept>

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/remote_node.hpp"

namespace vantle::canopen {

namespace {

using cia301::kCobIdMask;
using cia301::kPdoInvalid;
using cia301::kPdoNoRtr;

// CANopen sends the low byte first: 85 01 00 80 becomes 0x80000185. Shorter answers leave the
// upper bits zero, and bytes past the fourth are ignored.
std::uint32_t read_unsigned(RemoteNode& node, std::uint16_t index, std::uint8_t sub) {
  const auto bytes = node.upload(index, sub);
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    v |= std::uint32_t(bytes[i]) << (8 * i);
  return v;
}

void write_unsigned(RemoteNode& node, std::uint16_t index, std::uint8_t sub, std::uint32_t v,
                    std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  node.download(index, sub, bytes);
}

// Index 0x6064, subindex 0 and 32 bits give 0x60640020. The same word is the key of kept_, so a
// kept value is reused only for the same object at the same size.
std::uint32_t mapping_word(const PdoMap::Entry& e) {
  return std::uint32_t(e.index) << 16 | std::uint32_t(e.subindex) << 8 | e.bits;
}

}  // namespace

std::string PdoMap::Entry::name() const {
  if (variable)
    return variable->full_name;
  return object_address_text(index, subindex);
}

// The node's ID and dictionary must be ready at this point. Without a usable dictionary default,
// TPDO 2 of node 5 starts with 0x180 + 0x100 + 5 = 0x285. Nothing is received until read() or
// save() has run.
PdoMap::PdoMap(RemoteNode& node, bool transmit, int number)
    : node_(node),
      transmit_(transmit),
      number_(number),
      comm_index_(static_cast<std::uint16_t>(
          (transmit ? cia301::kTpdoCommunication : cia301::kRpdoCommunication) + number - 1)),
      map_index_(static_cast<std::uint16_t>(
          (transmit ? cia301::kTpdoMapping : cia301::kRpdoMapping) + number - 1)) {
  // Start from the device's defaults; read() replaces them with the node's.
  std::uint32_t raw =
      static_cast<std::uint32_t>((transmit ? 0x180 : 0x200) + 0x100 * (number - 1) + node.id());
  if (const Variable* v = node.dictionary().find(comm_index_, 1)) {
    try {
      raw = static_cast<std::uint32_t>(to_int64(default_value(*v, node.id())));
    } catch (const Error&) {
      // Keep the predefined connection set's identifier.
    }
  }
  cob_id = raw & kCobIdMask;
  enabled = !(raw & kPdoInvalid);
  rtr_allowed = !(raw & kPdoNoRtr);
}

// The handler holds a bare pointer to this object, so the subscription must end before the members
// it uses.
PdoMap::~PdoMap() {
  subscription_.reset();
}

void PdoMap::read() {
  const std::uint32_t raw = read_unsigned(node_, comm_index_, 1);
  cob_id = raw & kCobIdMask;
  enabled = !(raw & kPdoInvalid);
  rtr_allowed = !(raw & kPdoNoRtr);
  trans_type = static_cast<std::uint8_t>(read_unsigned(node_, comm_index_, 2));
  // Left empty, these two make a later save() leave the node's own timers alone.
  inhibit_time.reset();
  event_timer.reset();
  const auto count = read_unsigned(node_, map_index_, 0) & 0xFF;
  // The mapping is collected aside, so an upload that throws in the loop leaves entries and the
  // decoding layout as they were, though the communication members have already changed.
  std::vector<Entry> mapped;
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::uint32_t m = read_unsigned(node_, map_index_, static_cast<std::uint8_t>(i));
    Entry e{static_cast<std::uint16_t>(m >> 16), static_cast<std::uint8_t>(m >> 8),
            static_cast<std::uint8_t>(m), nullptr};
    e.variable = node_.dictionary().find(e.index, e.subindex);
    mapped.push_back(e);
  }
  entries = std::move(mapped);
  listen();
}

void PdoMap::add_variable(std::string_view name) {
  const Variable& v = node_.dictionary().at(name);
  const unsigned bits = size_bits(v.type);
  if (bits == 0 || bits > 64)
    throw ValueError(v.full_name + " cannot be mapped to a PDO");
  entries.push_back(Entry{v.index, v.subindex, static_cast<std::uint8_t>(bits), &v});
}

void PdoMap::save() {
  const std::uint32_t flags = rtr_allowed ? 0 : kPdoNoRtr;
  // The PDO is switched off before its parameters are written, since a mapping may only be changed
  // while the PDO is invalid. COB-ID 0x185 with RTR allowed is written as 0x80000185.
  write_unsigned(node_, comm_index_, 1, cob_id | flags | kPdoInvalid, 4);
  if (trans_type)
    write_unsigned(node_, comm_index_, 2, *trans_type, 1);
  if (inhibit_time)
    write_unsigned(node_, comm_index_, 3, *inhibit_time, 2);
  if (event_timer)
    write_unsigned(node_, comm_index_, 5, *event_timer, 2);
  // Count 0 opens the mapping for changes, and the real count follows once the entries are
  // written.
  write_unsigned(node_, map_index_, 0, 0, 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    write_unsigned(node_, map_index_, static_cast<std::uint8_t>(i + 1), mapping_word(e), 4);
  }
  write_unsigned(node_, map_index_, 0, static_cast<std::uint32_t>(entries.size()), 1);
  if (enabled)
    write_unsigned(node_, comm_index_, 1, cob_id | flags, 4);
  listen();
}

void PdoMap::listen() {
  // The old subscription ends before the layout changes, or a frame of the old set-up could be
  // decoded with the new layout.
  subscription_.reset();
  {
    std::lock_guard lock(mutex_);
    if (has_data_) {
      unsigned offset = 0;
      for (const auto& e : received_layout_) {
        // With 16 bits followed by 32, the second entry starts at bit 16, so bytes 2 to 5 are kept
        // for it. An entry that is not byte-aligned or runs past the frame is skipped, and an
        // older kept value for it stays.
        const std::size_t start = offset / 8, size = e.bits / 8;
        if (offset % 8 == 0 && e.bits % 8 == 0 && received_.size() >= start + size) {
          kept_[mapping_word(e)].assign(
              received_.begin() + static_cast<std::ptrdiff_t>(start),
              received_.begin() + static_cast<std::ptrdiff_t>(start + size));
        }
        offset += e.bits;
      }
    }
    received_layout_ = entries;
    received_.clear();
    has_data_ = false;
  }
  if (transmit_ && enabled && !entries.empty()) {
    subscription_ = node_.link()->subscribe(static_cast<std::uint16_t>(cob_id),
                                            [this](const can::Frame& f) { on_frame(f); });
  }
}

void PdoMap::on_frame(const can::Frame& f) {
  std::vector<std::shared_ptr<Callback>> callbacks;
  {
    std::lock_guard lock(mutex_);
    received_.assign(f.data.begin(), f.data.begin() + f.dlc);
    has_data_ = true;
    // Callbacks run after the lock is released, because value() and has_data() take the same
    // non-recursive mutex. The copied pointers keep a callback alive if clear_callbacks() runs
    // meanwhile, so it may still be called for this frame.
    callbacks = callbacks_;
  }
  for (const auto& cb : callbacks)
    (*cb)(*this);
}

void PdoMap::add_callback(Callback cb) {
  std::lock_guard lock(mutex_);
  callbacks_.push_back(std::make_shared<Callback>(std::move(cb)));
}

void PdoMap::clear_callbacks() {
  std::lock_guard lock(mutex_);
  callbacks_.clear();
}

bool PdoMap::has_data() const {
  std::lock_guard lock(mutex_);
  return has_data_;
}

Value PdoMap::value(std::string_view name) const {
  if (auto v = find_value(name))
    return *std::move(v);
  throw ObjectNotFoundError(std::string(name) + " is not mapped to this PDO");
}

std::optional<Value> PdoMap::find_value(std::string_view name) const {
  std::lock_guard lock(mutex_);
  unsigned offset = 0;
  for (const auto& e : received_layout_) {
    // Entries before the wanted one count towards its offset, and the first entry of that name
    // wins.
    if (e.name() != name) {
      offset += e.bits;
      continue;
    }
    if (offset % 8 != 0 || e.bits % 8 != 0) {
      throw Error(std::string(name) + " is not byte-aligned in its PDO");
    }
    const std::size_t start = offset / 8, size = e.bits / 8;
    std::span<const std::uint8_t> bytes;
    // Once a frame of the current set-up has arrived, only that frame counts: if it is too short
    // the call throws and does not fall back to kept bytes.
    if (has_data_) {
      if (received_.size() < start + size) {
        throw Error("PDO frame too short for " + std::string(name));
      }
      bytes = std::span<const std::uint8_t>(received_.data() + start, size);
    } else if (auto kept = kept_.find(mapping_word(e)); kept != kept_.end()) {
      bytes = kept->second;
    } else {
      throw Error("no PDO with " + std::string(name) + " received yet");
    }
    if (e.variable)
      return decode(e.variable->type, bytes);
    // Without a dictionary entry the type is unknown, so the bytes are returned as an unsigned
    // number, low byte first.
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < size; ++i)
      raw |= std::uint64_t(bytes[i]) << (8 * i);
    return raw;
  }
  return std::nullopt;
}

PdoMaps::PdoMaps(RemoteNode& node, bool transmit) {
  for (int n = 1; n <= 4; ++n)
    maps_.push_back(std::make_unique<PdoMap>(node, transmit, n));
}

PdoMap& PdoMaps::operator[](int number) {
  if (number < 1 || number > static_cast<int>(maps_.size())) {
    throw std::out_of_range("PDO number " + std::to_string(number) + " out of range");
  }
  return *maps_[static_cast<std::size_t>(number - 1)];
}

void PdoMaps::read() {
  for (auto& m : maps_)
    m->read();
}

void PdoMaps::save() {
  for (auto& m : maps_)
    m->save();
}

Value PdoMaps::value(std::string_view name) const {
  // The lowest-numbered PDO that maps the name decides. If it has no data yet, its Error ends the
  // search even when a later PDO maps the name too.
  for (const auto& m : maps_) {
    if (auto v = m->find_value(name))
      return *std::move(v);
  }
  throw ObjectNotFoundError(std::string(name) + " is not mapped to any PDO");
}

}  // namespace vantle::canopen
