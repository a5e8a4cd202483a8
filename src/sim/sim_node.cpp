/*
 * Simulates a CANopen device on a bus: it serves SDO requests, obeys NMT commands, and sends TPDOs
 * and a heartbeat. values_ holds the live entries and stored_ the image that boot copies back over
 * them. on_frame runs read hooks first, then dispatches the frame with mutex_ held; handlers leave
 * a finished download or a lifecycle event in Pending, which is carried out after unlocking. Hooks
 * run without the lock because they may call the public methods that take it, while internal
 * helpers such as u32, send_tpdo and store expect it held.
 */
#include "sim/sim_node.hpp"

#include <algorithm>

#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/bootloader_code.hpp"

namespace vantle::sim {

using canopen::AbortCode;
namespace sdo = canopen::sdo;

namespace {

using canopen::sdo::code;
// Bit 31 of a PDO's COB-ID entry: when set, the PDO is disabled.
constexpr std::uint32_t kInvalid = 0x80000000;
constexpr std::uint32_t kSaveSignature = 0x65766173;  // "save"
// No PDO maps more entries than it has bits. The mapping loops count with a
// wider type than the count, so that 255 cannot wrap them.
constexpr std::uint32_t kMaxMapped = 64;
// The largest segmented download the server takes.
constexpr std::size_t kMaxDownload = 1 << 20;

// Reads up to four bytes, lowest first: {0x34, 0x12} gives 0x1234. Empty data gives 0, and bytes
// past the fourth are ignored.
std::uint32_t le(const std::vector<std::uint8_t>& b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < b.size() && i < 4; ++i)
    v |= std::uint32_t(b[i]) << (8 * i);
  return v;
}

// The node has four PDOs in each direction. A mapping object lies 0x200 above its communication
// object, 0x1801 with 0x1A01 for example, and check_pdo_write steps between them by that offset.
bool is_tpdo_comm(std::uint16_t i) {
  return i >= 0x1800 && i <= 0x1803;
}
bool is_rpdo_comm(std::uint16_t i) {
  return i >= 0x1400 && i <= 0x1403;
}
bool is_tpdo_map(std::uint16_t i) {
  return i >= 0x1A00 && i <= 0x1A03;
}
bool is_rpdo_map(std::uint16_t i) {
  return i >= 0x1600 && i <= 0x1603;
}

// Hooks running on this thread. Reads from inside a hook do not run read
// hooks again, so that a hook reading its own entry cannot recurse.
thread_local int t_hooks_running = 0;

// A count rather than a flag, because hooks nest: a write hook that calls restart() runs the
// lifecycle hook inside itself, and leaving the inner one must not end the outer. The destructor
// also restores the count when a hook throws. A copy would decrement twice, hence the deleted
// copies.
class HookScope {
 public:
  HookScope() { ++t_hooks_running; }
  ~HookScope() { --t_hooks_running; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

// Returns a copy, or an empty function if none is set, so that the caller can release mutex_
// before testing and running it.
template <typename Map, typename K>
typename Map::mapped_type hook_at(const Map& hooks, const K& key) {
  const auto it = hooks.find(key);
  return it == hooks.end() ? typename Map::mapped_type{} : it->second;
}

// Setting an empty hook removes the entry.
template <typename Map, typename K, typename F>
void put_hook(Map& hooks, const K& key, F hook) {
  if (hook) {
    hooks[key] = std::move(hook);
  } else {
    hooks.erase(key);
  }
}

}  // namespace

// The server's single transfer. A fresh SdoState{} is Idle with toggle 0, so assigning one is how
// a transfer is ended or a new one begun.
struct SimNode::SdoState {
  SdoMode mode = SdoMode::Idle;
  std::uint16_t index = 0;
  std::uint8_t sub = 0;
  std::uint8_t toggle = 0;
  // Size announced for a download, or SIZE_MAX if the client gave none.
  std::size_t expected = 0;
  std::vector<std::uint8_t> buffer;  // download: received so far; upload: the data
  // Bytes of an upload already sent; it does not pass buffer.size().
  std::size_t pos = 0;
};

SimNode::SimNode(std::shared_ptr<const canopen::ObjectDictionary> dictionary, int node_id,
                 const std::string& channel)
    : dictionary_(std::move(dictionary)), node_id_(node_id), sdo_(std::make_unique<SdoState>()) {
  for (const auto& [index, object] : dictionary_->objects()) {
    for (const auto& [sub, var] : object.entries) {
      std::vector<std::uint8_t> bytes;
      try {
        bytes = canopen::encode(var.type, canopen::default_value(var, node_id));
      } catch (const canopen::Error&) {
        // An entry whose default cannot be encoded starts as zeros of its type's width: four bytes
        // for a 32-bit type, none for a type without a fixed size.
        bytes.assign(canopen::size_bits(var.type) / 8, 0);
      }
      stored_[{index, sub}] = std::move(bytes);
    }
  }
  // The bus is opened before boot, which sends the boot-up message on it, and after stored_ is
  // filled, from which boot takes the values.
  bus_.open(channel, 1'000'000, [this](const can::Frame& f) { on_frame(f); });
  boot(false);
}

// The timers' callbacks use this node and its bus, so they are ended before the bus closes. They
// are moved out first so that mutex_ is not held while they stop.
SimNode::~SimNode() {
  std::unique_ptr<Timer> hb;
  std::vector<std::unique_ptr<Timer>> delayed;
  {
    std::lock_guard lock(mutex_);
    hb = std::move(heartbeat_);
    delayed = std::move(delayed_);
  }
  hb.reset();
  delayed.clear();
  bus_.close();
}

int SimNode::node_id() const {
  return node_id_;
}
NmtState SimNode::state() const {
  return state_;
}

// The reference points into the dictionary, which dictionary_ keeps alive as long as the node.
const canopen::Variable& SimNode::variable(std::uint16_t index, std::uint8_t subindex) const {
  const auto* v = dictionary_->find(index, subindex);
  if (!v) {
    throw canopen::ObjectNotFoundError(
        "no object " + canopen::object_address_text(index, subindex) + " in the simulator");
  }
  return *v;
}

canopen::Value SimNode::value(std::string_view name) const {
  const auto& v = dictionary_->at(name);
  return value(v.index, v.subindex);
}

// The address is checked first, so an unknown one throws before a hook runs. The refresh comes
// before the lock because the read hook may call set_value, which takes it.
canopen::Value SimNode::value(std::uint16_t index, std::uint8_t subindex) const {
  const auto& v = variable(index, subindex);
  refresh({index, subindex});
  std::lock_guard lock(mutex_);
  return canopen::decode(v.type, values_.at({index, subindex}));
}

std::vector<std::uint8_t> SimNode::raw(std::uint16_t index, std::uint8_t subindex) const {
  refresh({index, subindex});
  std::lock_guard lock(mutex_);
  auto it = values_.find({index, subindex});
  if (it == values_.end())
    throw canopen::ObjectNotFoundError("no such object in the simulator");
  return it->second;
}

void SimNode::set_value(std::string_view name, const canopen::Value& value) {
  const auto& v = dictionary_->at(name);
  set_value(v.index, v.subindex, value);
}

// The device's own change, not a download: no write check, hook or observer runs and nothing is
// added to writes_. Encoding comes first, so an unknown address or an unfit value throws with the
// entry untouched.
void SimNode::set_value(std::uint16_t index, std::uint8_t subindex, const canopen::Value& value) {
  auto bytes = canopen::encode(variable(index, subindex).type, value);
  std::lock_guard lock(mutex_);
  auto& slot = values_[{index, subindex}];
  // An unchanged value is no event and triggers no TPDO.
  if (slot == bytes)
    return;
  slot = std::move(bytes);
  // Must follow the assignment, since mark_event may send a TPDO built from values_ at once.
  mark_event(index, subindex);
}

void SimNode::set_read_hook(std::uint16_t index, std::uint8_t subindex, ReadHook hook) {
  std::lock_guard lock(mutex_);
  put_hook(read_hooks_, Key{index, subindex}, std::move(hook));
}

// The hook runs after the value is stored and before the answer goes out. It cannot refuse the
// write; a write check can.
void SimNode::set_write_hook(std::uint16_t index, std::uint8_t subindex, WriteHook hook) {
  std::lock_guard lock(mutex_);
  put_hook(write_hooks_, Key{index, subindex}, std::move(hook));
}

void SimNode::set_write_check(std::uint16_t index, std::uint8_t subindex, WriteCheck check) {
  std::lock_guard lock(mutex_);
  put_hook(write_checks_, Key{index, subindex}, std::move(check));
}

void SimNode::set_lifecycle_hook(LifecycleHook hook) {
  std::lock_guard lock(mutex_);
  lifecycle_hook_ = std::move(hook);
}

// The hook is copied under the lock and run outside it. On a thread already inside a hook this
// returns at once, and the caller reads the value as it stands.
void SimNode::refresh(Key key) const {
  if (t_hooks_running > 0)
    return;
  ReadHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_at(read_hooks_, key);
  }
  if (hook) {
    HookScope scope;
    hook();
  }
}

// The caller must have released mutex_, which is locked here and may be locked again by methods
// the hook calls.
void SimNode::run_lifecycle_hook(Lifecycle event) {
  LifecycleHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = lifecycle_hook_;
  }
  if (hook) {
    HookScope scope;
    hook(event);
  }
}

std::vector<SimNode::Write> SimNode::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void SimNode::clear_writes() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

void SimNode::set_write_observer(WriteObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Switching off keeps the values and timers, but send and on_frame drop everything until power
// returns. Switching on boots from stored_, even if the node was already on, so changes that were
// not stored are lost.
void SimNode::set_powered(bool on) {
  // Set before boot, or send would drop the boot-up message.
  powered_ = on;
  if (on) {
    {
      std::lock_guard lock(mutex_);
      boot(false);
    }
    run_lifecycle_hook(Lifecycle::ResetNode);
  } else {
    run_lifecycle_hook(Lifecycle::PowerOff);
  }
}

void SimNode::restart() {
  if (!powered_)
    return;
  {
    std::lock_guard lock(mutex_);
    boot(false);
  }
  run_lifecycle_hook(Lifecycle::ResetNode);
}

// Blocks frames in both directions like a power cut, but without a boot or a lifecycle hook: the
// node carries on where it was.
void SimNode::set_silent(bool silent) {
  silent_ = silent;
}

void SimNode::ignore_object(std::uint16_t index) {
  std::lock_guard lock(mutex_);
  ignored_.push_back(index);
}

void SimNode::set_reply_delay(Duration delay) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
}

// Visible at once only while in the bootloader; otherwise the number waits for
// handle_bootloader_entry.
void SimNode::set_bootloader_version(std::uint32_t version) {
  std::lock_guard lock(mutex_);
  bootloader_version_ = version;
  show_version();
}

bool SimNode::in_bootloader() const {
  return in_bootloader_;
}

void SimNode::show_version() {
  // Called with mutex_ held. The bootloader has a version of its own; the
  // application's is the stored one, back after the next boot.
  if (!in_bootloader_)
    return;
  if (const auto* v = dictionary_->find("MfgSoftwareVersion")) {
    try {
      values_[{v->index, v->subindex}] =
          canopen::encode(v->type, static_cast<std::int64_t>(bootloader_version_));
    } catch (const canopen::Error&) {
    }
  }
}

void SimNode::send(std::uint32_t cob_id, std::span<const std::uint8_t> data) {
  if (!powered_ || silent_)
    return;
  // Only SDO answers are delayed. The heartbeat timer calls send without mutex_, but its
  // identifiers from 0x700 up fall outside this range, so it does not reach reply_delay_ or
  // delayed_.
  if (cob_id >= sdo::kResponseBase && cob_id < sdo::kResponseBase + 0x80 &&
      reply_delay_ > Duration::zero()) {
    // Called with mutex_ held. The timer's callback takes no lock.
    const can::Frame frame(cob_id, data);
    // The frame is captured by value, because the caller's data may be gone when the timer fires.
    delayed_.push_back(clock().start_timer(
        reply_delay_,
        [this, frame] {
          // Tested again, as the node may have been switched off or silenced during the delay.
          if (!powered_ || silent_)
            return;
          try {
            bus_.send(frame);
          } catch (const can::BusError&) {
          }
        },
        false));
    return;
  }
  try {
    bus_.send(can::Frame(cob_id, data));
  } catch (const can::BusError&) {
    // An unplugged bus swallows the frame, as a real one would.
  }
}

// Also returns the server to Idle, whichever step found the error, so the client has to start over
// with an initiate request.
void SimNode::send_abort(std::uint16_t index, std::uint8_t sub, std::uint32_t abort) {
  send_sdo(sdo::abort_frame(index, sub, abort));
  *sdo_ = SdoState{};
}

void SimNode::on_frame(const can::Frame& f) {
  if (!powered_ || silent_)
    return;
  // Read hooks first, without the lock: they may refresh what goes out.
  const bool for_sdo = f.id == sdo::kRequestBase + static_cast<std::uint32_t>(node_id_) &&
                       state_ != NmtState::Stopped;
  if (f.id == 0x80) {
    refresh_for_sync();
  } else if (for_sdo && f.dlc == sdo::kFrameSize &&
             sdo::command_specifier(f.data[0]) == sdo::kCcsInitiateUpload) {
    // Only the start of an upload needs fresh data; later segments come from the copy made then.
    refresh({sdo::index_of(f.data.data()), f.data[3]});
  }
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    // Identifier 0 is an NMT command and 0x80 is SYNC. A frame on the bare node ID may be the
    // bootloader entry. While Stopped, for_sdo is false and SDO requests go unanswered.
    if (f.id == 0) {
      handle_nmt(f, pending);
    } else if (f.id == node_id_) {
      handle_bootloader_entry(f, pending);
    } else if (f.id == 0x80) {
      handle_sync();
    } else if (for_sdo) {
      handle_sdo(f, pending);
    }
  }
  // Done after the lock is released, since both calls lock mutex_ and run hooks. One frame sets at
  // most one of the two.
  if (pending.download)
    finish_download(*pending.download);
  if (pending.lifecycle)
    run_lifecycle_hook(*pending.lifecycle);
}

// Gathers the read hooks of all entries that SYNC-driven TPDOs carry, then runs them unlocked so
// that handle_sync sends fresh values. An entry mapped more than once has its hook run once,
// thanks to seen.
void SimNode::refresh_for_sync() {
  if (t_hooks_running > 0)
    return;
  std::vector<ReadHook> hooks;
  {
    std::lock_guard lock(mutex_);
    if (state_ != NmtState::Operational)
      return;
    std::vector<Key> seen;
    for (int n = 0; n < 4; ++n) {
      const auto comm = static_cast<std::uint16_t>(0x1800 + n);
      if ((u32(comm, 1) & kInvalid) || (u32(comm, 2) & 0xFF) > 240)
        continue;  // not sent on SYNC
      const auto map = static_cast<std::uint16_t>(0x1A00 + n);
      const std::uint32_t count = std::min(u32(map, 0) & 0xFF, kMaxMapped);
      for (std::uint32_t i = 1; i <= count; ++i) {
        const std::uint32_t e = u32(map, static_cast<std::uint8_t>(i));
        // A mapping entry packs index, subindex and length in bits: 0x60410010 is index 0x6041,
        // subindex 0, 16 bits.
        const Key key{static_cast<std::uint16_t>(e >> 16), static_cast<std::uint8_t>(e >> 8)};
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
          continue;
        seen.push_back(key);
        if (auto hook = hook_at(read_hooks_, key))
          hooks.push_back(std::move(hook));
      }
    }
  }
  HookScope scope;
  for (const auto& hook : hooks)
    hook();
}

// Runs with mutex_ held. A second byte of 0 addresses every node. The two resets boot here but
// leave their lifecycle hook to on_frame, which runs it unlocked.
void SimNode::handle_nmt(const can::Frame& f, Pending& pending) {
  if (f.dlc != 2 || (f.data[1] != 0 && f.data[1] != node_id_))
    return;
  switch (f.data[0]) {
    case 0x01:
      if (!in_bootloader_)  // no application to start
        state_ = NmtState::Operational;
      break;
    case 0x02:
      state_ = NmtState::Stopped;
      break;
    case 0x80:
      state_ = NmtState::PreOperational;
      break;
    case 0x81:
      boot(false);
      pending.lifecycle = Lifecycle::ResetNode;
      break;
    case 0x82:
      boot(true);
      pending.lifecycle = Lifecycle::ResetCommunication;
      break;
    default:
      break;
  }
}

// The code is two bytes, low byte first: 0x34 0x12 would read as 0x1234. Once in the bootloader, a
// repeated entry is ignored and runs no second hook.
void SimNode::handle_bootloader_entry(const can::Frame& f, Pending& pending) {
  if (f.dlc != 2 || (f.data[0] | f.data[1] << 8) != kBootloaderEntryCode || in_bootloader_)
    return;
  // Must be set before show_version, which does nothing outside the bootloader.
  in_bootloader_ = true;
  show_version();
  // The bootloader runs no PDOs; it still answers SDO.
  state_ = NmtState::PreOperational;
  pending.lifecycle = Lifecycle::Bootloader;
}

// Brings back the stored image, either whole or just the communication objects 0x1000 to 0x1FFF.
// Any open SDO transfer is dropped.
void SimNode::boot(bool communication_only) {
  for (const auto& [key, bytes] : stored_) {
    if (!communication_only || (key.first >= 0x1000 && key.first <= 0x1FFF))
      values_[key] = bytes;
  }
  // The stored ID survives a reset: keep NetCfg in step with it.
  if (const auto* id = dictionary_->find("NetCfg")) {
    try {
      values_[{id->index, id->subindex}] =
          canopen::encode(id->type, static_cast<std::int64_t>(node_id_));
    } catch (const canopen::Error&) {
    }
  }
  // Only a full boot leaves the bootloader; after a communication reset it is still running, and
  // the node stays PreOperational below.
  if (!communication_only)
    in_bootloader_ = false;
  *sdo_ = SdoState{};
  sync_count_ = {};
  // With every event set, an enabled TPDO of transmission type 0 goes out at the first SYNC after
  // a boot.
  tpdo_event_ = {true, true, true, true};
  // The boot-up message, a single zero byte on the heartbeat identifier, is sent before the node
  // becomes Operational.
  state_ = NmtState::PreOperational;
  const std::array<std::uint8_t, 1> bootup{0x00};
  send(static_cast<std::uint32_t>(0x700 + node_id_), bootup);
  // The controller starts itself: no NMT start is needed for its PDOs. A
  // bootloader has none to start.
  if (!in_bootloader_)
    state_ = NmtState::Operational;
  // Comes after the restore, because the period is read from values_.
  restart_heartbeat();
}

void SimNode::restart_heartbeat() {
  // Called with mutex_ held; the timer callback takes no lock, so stopping
  // the old timer here cannot wait on us.
  heartbeat_.reset();
  const auto it = values_.find({0x1017, 0});
  if (it == values_.end())
    return;
  const std::uint32_t ms = le(it->second);
  // The old timer is already gone, so a period of 0 turns the heartbeat off.
  if (ms == 0)
    return;
  // The state and node ID are read at each beat, so changes to either show without a new timer.
  heartbeat_ = clock().start_timer(std::chrono::milliseconds(ms), [this] {
    const std::array<std::uint8_t, 1> s{static_cast<std::uint8_t>(state_.load())};
    send(static_cast<std::uint32_t>(0x700 + node_id_), s);
  });
}

// Needs mutex_ held. A missing entry reads as 0, which the mapping loops take as nothing mapped.
std::uint32_t SimNode::u32(std::uint16_t index, std::uint8_t sub) const {
  auto it = values_.find({index, sub});
  return it == values_.end() ? 0 : le(it->second);
}

// The top three bits of the first byte select the step. Both initiate steps and the segment steps
// share sdo_, so one transfer is open at a time. A command that fits no step is aborted.
void SimNode::handle_sdo(const can::Frame& f, Pending& pending) {
  if (f.dlc != sdo::kFrameSize)
    return;
  const std::uint8_t cs = sdo::command_specifier(f.data[0]);
  const bool initiate = cs == sdo::kCcsInitiateDownload || cs == sdo::kCcsInitiateUpload;
  if (initiate &&
      std::find(ignored_.begin(), ignored_.end(), sdo::index_of(f.data.data())) != ignored_.end()) {
    return;
  }
  switch (cs) {
    case sdo::kCcsInitiateDownload:
      return initiate_download(f, pending);
    case sdo::kCcsDownloadSegment:
      return download_segment(f, pending);
    case sdo::kCcsInitiateUpload:
      return initiate_upload(f);
    case sdo::kCcsUploadSegment:
      return upload_segment(f);
    case sdo::kCsAbort:
      *sdo_ = SdoState{};
      return;
    default:
      return send_abort(sdo::index_of(f.data.data()), f.data[3], code(AbortCode::BadCommand));
  }
}

// Separates a missing object from a missing subindex. The initiate steps call it first and may
// then dereference the entry they look up.
std::optional<std::uint32_t> SimNode::check_address(std::uint16_t index, std::uint8_t sub) const {
  if (!dictionary_->object(index))
    return code(AbortCode::NoObject);
  if (!dictionary_->find(index, sub))
    return code(AbortCode::NoSubindex);
  return std::nullopt;
}

void SimNode::send_sdo(const sdo::Frame& answer) {
  send(sdo::kResponseBase + static_cast<std::uint32_t>(node_id_), answer);
}

// Checks that the entry exists and is writable before taking data. The length is not judged here
// but in check_write, so expedited and segmented downloads meet the same rules.
void SimNode::initiate_download(const can::Frame& f, Pending& pending) {
  const std::uint16_t index = sdo::index_of(f.data.data());
  const std::uint8_t sub = f.data[3];
  if (auto err = check_address(index, sub))
    return send_abort(index, sub, *err);
  const auto* var = dictionary_->find(index, sub);
  if (!canopen::writable(var->access))
    return send_abort(index, sub, code(AbortCode::ReadOnly));
  const bool size_given = f.data[0] & sdo::kSizeIndicated;
  const auto answer = sdo::initiate_frame(sdo::command_bits(sdo::kScsInitiateDownload), index, sub);
  if (f.data[0] & sdo::kExpedited) {
    // Without a size the entry's own tells how many of the 4 bytes count.
    std::size_t n = size_given ? sdo::expedited_size(f.data[0]) : sdo::kExpeditedData;
    const unsigned bits = canopen::size_bits(var->type);
    // An 8-bit entry written without a size keeps 8 / 8 = 1 of the four bytes, so check_write does
    // not refuse it as too long.
    if (!size_given && bits != 0 && bits / 8 < sdo::kExpeditedData)
      n = bits / 8;
    std::vector<std::uint8_t> data(f.data.begin() + 4, f.data.begin() + 4 + n);
    pending.download = Download{Write{index, sub, std::move(data)}, answer};
    return;
  }
  auto& st = *sdo_;
  st = SdoState{};
  st.mode = SdoMode::Download;
  st.index = index;
  st.sub = sub;
  st.expected = size_given ? sdo::data_word(&f.data[4]) : SIZE_MAX;
  send_sdo(answer);
}

// Guards both segment steps: the transfer must run in the same direction and the toggle must
// match. Either failure aborts the transfer here, so the caller sends nothing more.
bool SimNode::check_segment(const can::Frame& f, SdoMode mode) {
  const auto& st = *sdo_;
  if (st.mode != mode) {
    send_abort(st.index, st.sub, code(AbortCode::BadCommand));
    return false;
  }
  if (sdo::toggle_of(f.data[0]) != st.toggle) {
    send_abort(st.index, st.sub, code(AbortCode::ToggleBit));
    return false;
  }
  return true;
}

void SimNode::download_segment(const can::Frame& f, Pending& pending) {
  if (!check_segment(f, SdoMode::Download))
    return;
  auto& st = *sdo_;
  const std::size_t n = sdo::segment_size(f.data[0]);
  st.buffer.insert(st.buffer.end(), f.data.begin() + 1, f.data.begin() + 1 + n);
  // Without an announced size, expected is SIZE_MAX and only the kMaxDownload limit can trip.
  if (st.buffer.size() > st.expected || st.buffer.size() > kMaxDownload)
    return send_abort(st.index, st.sub, code(AbortCode::LengthMismatch));
  const sdo::Frame answer{static_cast<std::uint8_t>(sdo::command_bits(sdo::kScsDownloadSegment) |
                                                    sdo::toggle_bits(st.toggle))};
  st.toggle ^= 1;
  if (!(f.data[0] & sdo::kLastSegment))
    return send_sdo(answer);
  // The transfer is taken out and the server set to Idle before the final check, so it is ready
  // for the next request however this one ends.
  const auto done = std::move(st);
  st = SdoState{};
  if (done.expected != SIZE_MAX && done.buffer.size() != done.expected)
    return send_abort(done.index, done.sub, code(AbortCode::LengthMismatch));
  // The answer to the last segment is held back until finish_download has accepted the data, so an
  // abort can take its place.
  pending.download = Download{Write{done.index, done.sub, done.buffer}, answer};
}

void SimNode::initiate_upload(const can::Frame& f) {
  const std::uint16_t index = sdo::index_of(f.data.data());
  const std::uint8_t sub = f.data[3];
  if (auto err = check_address(index, sub))
    return send_abort(index, sub, *err);
  if (!canopen::readable(dictionary_->find(index, sub)->access))
    return send_abort(index, sub, code(AbortCode::WriteOnly));
  const auto& data = values_[{index, sub}];
  const auto initiate = sdo::command_bits(sdo::kScsInitiateUpload);
  // A 2-byte value is answered in this one frame, while a 5-byte value announces its size and
  // waits for upload_segment.
  if (!data.empty() && data.size() <= sdo::kExpeditedData) {
    auto answer = sdo::initiate_frame(
        static_cast<std::uint8_t>(initiate | sdo::expedited_size_bits(data.size()) |
                                  sdo::kExpedited | sdo::kSizeIndicated),
        index, sub);
    std::copy(data.begin(), data.end(), answer.begin() + 4);
    return send_sdo(answer);
  }
  auto& st = *sdo_;
  st = SdoState{};
  st.mode = SdoMode::Upload;
  st.index = index;
  st.sub = sub;
  st.buffer = data;
  auto answer = sdo::initiate_frame(initiate | sdo::kSizeIndicated, index, sub);
  sdo::put_data_word(&answer[4], static_cast<std::uint32_t>(data.size()));
  send_sdo(answer);
}

void SimNode::upload_segment(const can::Frame& f) {
  if (!check_segment(f, SdoMode::Upload))
    return;
  auto& st = *sdo_;
  const std::size_t n = std::min(sdo::kSegmentData, st.buffer.size() - st.pos);
  // With 7 bytes left, the segment is both full and last, so no empty one follows.
  const bool last = st.pos + n == st.buffer.size();
  sdo::Frame answer{static_cast<std::uint8_t>(
      sdo::command_bits(sdo::kScsUploadSegment) | sdo::toggle_bits(st.toggle) |
      sdo::segment_size_bits(n) | (last ? sdo::kLastSegment : 0))};
  std::copy_n(st.buffer.begin() + static_cast<std::ptrdiff_t>(st.pos), n, answer.begin() + 1);
  st.pos += n;
  st.toggle ^= 1;
  if (last)
    st = SdoState{};
  send_sdo(answer);
}

// Works in order: length and value rules, the write check, the store, hook and observer, then the
// answer. A refusal in the first two leaves values_ and writes_ untouched. mutex_ must not be held
// on entry.
void SimNode::finish_download(const Download& d) {
  const Write& w = d.write;
  const Key key{w.index, w.subindex};
  WriteCheck check;
  {
    std::lock_guard lock(mutex_);
    if (auto err = check_write(w.index, w.subindex, w.data))
      return send_abort(w.index, w.subindex, *err);
    check = hook_at(write_checks_, key);
  }
  if (check) {
    std::optional<std::uint32_t> refused;
    {
      HookScope scope;
      refused = check(w);
    }
    if (refused) {
      std::lock_guard lock(mutex_);
      return send_abort(w.index, w.subindex, *refused);
    }
  }
  WriteHook hook;
  WriteObserver observer;
  {
    std::lock_guard lock(mutex_);
    values_[key] = w.data;
    writes_.push_back(w);
    hook = hook_at(write_hooks_, key);
    observer = observer_;
  }
  // The device reacts before it answers, so that the master sees the
  // reaction once its write returns.
  {
    HookScope scope;
    if (hook)
      hook(w);
    if (observer)
      observer(w);
  }
  std::lock_guard lock(mutex_);
  // Sent before after_write, which may change node_id_; send_sdo takes the answer's identifier
  // from it.
  send_sdo(d.answer);
  after_write(w.index, w.subindex);
}

// Length comes first, so the later rules read a value of the right width. Runs before anything is
// stored, and the address must exist, as var is dereferenced unchecked.
std::optional<std::uint32_t> SimNode::check_write(std::uint16_t index, std::uint8_t sub,
                                                  const std::vector<std::uint8_t>& data) const {
  const auto* var = dictionary_->find(index, sub);
  const unsigned bits = canopen::size_bits(var->type);
  if (bits != 0 && data.size() * 8 > bits)
    return code(AbortCode::LengthTooHigh);
  if (bits != 0 && data.size() * 8 < bits)
    return code(AbortCode::LengthTooLow);
  if (auto err = check_pdo_write(index, sub, data))
    return err;
  if (const auto* save = dictionary_->find("Save.All");
      save && save->index == index && save->subindex == sub && le(data) != kSaveSignature) {
    return code(AbortCode::DataTransfer);
  }
  // Limits the value to 1 to 127, because after_write makes it the node ID: 0 and 128 are both
  // refused.
  if (const auto* id = dictionary_->find("NetCfg");
      id && id->index == index && id->subindex == sub && (le(data) < 1 || le(data) > 127)) {
    return code(AbortCode::ValueRange);
  }
  return std::nullopt;
}

// Enforces the order for remapping a PDO: disable it, set the count to 0, write the entries, set
// the count, enable it. A step out of turn gets DeviceState. It reads the old values through u32,
// since the new one is not stored yet.
std::optional<std::uint32_t> SimNode::check_pdo_write(std::uint16_t index, std::uint8_t sub,
                                                      const std::vector<std::uint8_t>& data) const {
  const std::uint32_t v = le(data);
  if (is_tpdo_comm(index) || is_rpdo_comm(index)) {
    const std::uint32_t current = u32(index, 1);
    const bool valid_now = !(current & kInvalid);
    if (sub == 1) {
      const bool valid_next = !(v & kInvalid);
      const auto map = static_cast<std::uint16_t>(index + 0x200);
      // A PDO cannot be enabled while its mapping is empty.
      if (valid_next && (u32(map, 0) & 0xFF) == 0)
        return code(AbortCode::DeviceState);
      // The identifier of an enabled PDO cannot change in one write: from 0x181, writing 0x281 is
      // refused, but 0x80000181 followed by 0x281 passes.
      if (valid_now && valid_next && (v & 0x7FF) != (current & 0x7FF)) {
        return code(AbortCode::ValueRange);
      }
    }
    // Transmission types 241 to 253 are reserved.
    if (sub == 2 && v >= 241 && v <= 253)
      return code(AbortCode::ValueRange);
    return std::nullopt;
  }
  if (is_tpdo_map(index) || is_rpdo_map(index)) {
    const auto comm = static_cast<std::uint16_t>(index - 0x200);
    if (!(u32(comm, 1) & kInvalid))
      return code(AbortCode::DeviceState);
    if (sub == 0) {
      // A count of 65 is out of range, while 9 to 64 is a valid number but too long for this node.
      if (v > kMaxMapped)
        return code(AbortCode::ValueRange);
      if (v > 8)
        return code(AbortCode::PdoLengthExceeded);
      unsigned total = 0;
      for (std::uint32_t i = 1; i <= v; ++i)
        total += u32(index, static_cast<std::uint8_t>(i)) & 0xFF;
      // The mapped lengths must fit the 8 data bytes of a frame: two 32-bit entries make 64 and
      // pass, three make 96 and are refused.
      if (total > 64)
        return code(AbortCode::PdoLengthExceeded);
      return std::nullopt;
    }
    if ((u32(index, 0) & 0xFF) != 0)
      return code(AbortCode::DeviceState);
    // Zero clears a mapping entry and names no object to check.
    if (v == 0)
      return std::nullopt;
    const auto* mapped =
        dictionary_->find(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint8_t>(v >> 8));
    if (!mapped)
      return code(AbortCode::NoObject);
    // Entries are mapped whole: the low byte has to equal the object's size, so a 16-bit object
    // needs 0x10 there.
    if (!mapped->pdo_mappable || canopen::size_bits(mapped->type) != (v & 0xFF)) {
      return code(AbortCode::NotMappable);
    }
  }
  return std::nullopt;
}

// Runs with mutex_ held and the new value already in values_, which is what u32 reads here.
void SimNode::after_write(std::uint16_t index, std::uint8_t sub) {
  if (index == 0x1017 && sub == 0)
    restart_heartbeat();
  if (is_tpdo_comm(index) && sub == 1 && !(u32(index, 1) & kInvalid)) {
    const auto n = static_cast<std::size_t>(index - 0x1800);
    tpdo_event_[n] = true;  // a freshly enabled PDO goes out at the next SYNC
    sync_count_[n] = 0;
  }
  if (const auto* save = dictionary_->find("Save.All");
      save && save->index == index && save->subindex == sub) {
    // store changes only stored_, so walking values_ meanwhile is valid.
    for (const auto& [key, bytes] : values_)
      store(key);
  }
  if (const auto* single = dictionary_->find("Save.Single");
      single && single->index == index && single->subindex == sub) {
    // The value holds the index above an 8-bit subindex: 0x101700 stores index 0x1017, subindex 0.
    const std::uint32_t c = u32(index, sub);
    store({static_cast<std::uint16_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
  if (const auto* id = dictionary_->find("NetCfg");
      id && id->index == index && id->subindex == sub) {
    // The answer went out at the old ID; from now on the node is the new one.
    node_id_ = static_cast<int>(u32(index, sub));
  }
}

void SimNode::store(Key key) {
  // Parameters only: what the device measures or reports, its versions
  // included, is the firmware's and comes back from it after a reset.
  const auto* var = dictionary_->find(key.first, key.second);
  const auto it = values_.find(key);
  if (var && canopen::writable(var->access) && it != values_.end())
    stored_[key] = it->second;
}

// Called by set_value with mutex_ held. Finds each TPDO that maps the entry; the break keeps one
// that maps it twice from sending twice.
void SimNode::mark_event(std::uint16_t index, std::uint8_t sub) {
  for (int n = 0; n < 4; ++n) {
    const auto map = static_cast<std::uint16_t>(0x1A00 + n);
    const std::uint32_t count = u32(map, 0) & 0xFF;
    for (std::uint32_t i = 1; i <= count; ++i) {
      const std::uint32_t e = u32(map, static_cast<std::uint8_t>(i));
      if ((e >> 16) != index || ((e >> 8) & 0xFF) != sub)
        continue;
      const std::uint32_t tt = u32(static_cast<std::uint16_t>(0x1800 + n), 2) & 0xFF;
      // Types 254 and 255 are event-driven and go out now. For the others the flag is set, and
      // handle_sync consults it for type 0.
      if (tt >= 254) {
        send_tpdo(n + 1);
      } else {
        tpdo_event_[static_cast<std::size_t>(n)] = true;
      }
      break;
    }
  }
}

// Type 0 sends only if an event is waiting. Types 1 to 240 send on every tt-th SYNC, changed or
// not. Higher types do not react to SYNC.
void SimNode::handle_sync() {
  if (state_ != NmtState::Operational)
    return;
  for (int n = 1; n <= 4; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    const auto comm = static_cast<std::uint16_t>(0x1800 + n - 1);
    if (u32(comm, 1) & kInvalid)
      continue;
    const std::uint32_t tt = u32(comm, 2) & 0xFF;
    if (tt == 0) {
      if (tpdo_event_[i])
        send_tpdo(n);
    } else if (tt <= 240) {
      // With tt = 3 the count runs 1, 2, 3; the third SYNC sends and starts again from 0.
      if (++sync_count_[i] >= tt) {
        sync_count_[i] = 0;
        send_tpdo(n);
      }
    }
  }
}

// n counts from 1 to 4, while tpdo_event_ is indexed from 0. Needs mutex_ held, as it reads
// values_.
void SimNode::send_tpdo(int n) {
  if (state_ != NmtState::Operational)
    return;
  const auto comm = static_cast<std::uint16_t>(0x1800 + n - 1);
  const auto map = static_cast<std::uint16_t>(0x1A00 + n - 1);
  const std::uint32_t cob = u32(comm, 1);
  if (cob & kInvalid)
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
    // Padded or cut to the mapped length, so a missing or short value cannot shift the entries
    // after it.
    bytes.resize(size, 0);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  if (payload.size() > 8)
    payload.resize(8);
  // Cleared only once a frame is built; the early returns above leave a waiting event in place.
  tpdo_event_[static_cast<std::size_t>(n - 1)] = false;
  // Only the low 11 bits are the CAN identifier; the bits above them are flags.
  send(cob & 0x7FF, payload);
}

}  // namespace vantle::sim
