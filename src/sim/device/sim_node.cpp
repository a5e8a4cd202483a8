// SimNode itself: its entries and hooks, and each received frame passed to
// the service it is for. The services live in sim_node_sdo.cpp,
// sim_node_pdo.cpp, sim_node_nmt.cpp and sim_node_storage.cpp.
#include "sim/device/sim_node.hpp"

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/device/sim_node_internal.hpp"

namespace vantle::sim {

using detail::hook_at;
using detail::HookScope;
using detail::t_hooks_running;
namespace cia301 = canopen::cia301;
namespace sdo = canopen::sdo;

namespace {

// An empty `hook` erases the entry instead of storing it, so hook_at() finds nothing and hands its
// caller an empty function. The setters below call this with mutex_ held, because frames look the
// hooks up on the receive thread.
template <typename Map, typename K, typename F>
void put_hook(Map& hooks, const K& key, F hook) {
  if (hook) {
    hooks[key] = std::move(hook);
  } else {
    hooks.erase(key);
  }
}

// Runs a node-wide hook outside the lock that guards it.
template <typename Hook, typename... Args>
void run_outside(std::mutex& mutex, const Hook& slot, const Args&... args) {
  // The hook is copied under the mutex and called after its release. A hook may call public
  // functions that take this same non-recursive mutex, which would deadlock if it were still held;
  // the copy also stays alive if another thread replaces the slot meanwhile.
  Hook hook;
  {
    std::lock_guard lock(mutex);
    hook = slot;
  }
  if (hook) {
    HookScope scope;
    hook(args...);
  }
}

}  // namespace

// The order matters: the entries get their defaults before the firmware sees the node, and the bus
// opens before boot(), which sends the boot-up message on it. Until boot() runs, state_ is
// Initialising, so a set_value() made by the firmware sends no TPDO.
SimNode::SimNode(std::shared_ptr<const canopen::ObjectDictionary> dictionary, int node_id,
                 const std::string& channel, const Firmware& firmware)
    : dictionary_(std::move(dictionary)), node_id_(node_id), sdo_(std::make_unique<SdoState>()) {
  load_defaults(node_id);
  if (firmware)
    firmware(*this);
  bus_.open(channel, 1'000'000, [this](const can::Frame& f) { on_frame(f); });
  boot(false);
}

// The timers go first, since their callbacks send through this node and its bus. The bus is closed
// explicitly because bus_ is declared before mutex_ and the maps: left to member destruction it
// would outlive them, and a frame arriving then would use destroyed members.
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

// The dictionary lookup comes first, so an unknown address throws before any hook runs. refresh()
// must come before the lock, because it takes mutex_ itself and its hook may call set_value().
canopen::Value SimNode::value(std::uint16_t index, std::uint8_t subindex) const {
  const auto& v = variable(index, subindex);
  refresh({index, subindex});
  std::lock_guard lock(mutex_);
  return canopen::decode(v.type, values_.at({index, subindex}));
}

// Needs no data type, so it asks values_ rather than the dictionary. The read hook therefore runs
// before the entry is known to exist.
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

// Lookup and encoding happen before the lock, so when either throws, the stored value is
// untouched.
void SimNode::set_value(std::uint16_t index, std::uint8_t subindex, const canopen::Value& value) {
  auto bytes = canopen::encode(variable(index, subindex).type, value);
  std::lock_guard lock(mutex_);
  auto& slot = values_[{index, subindex}];
  // Writing the bytes already stored is not a change: it marks no TPDO and sends none.
  if (slot == bytes)
    return;
  slot = std::move(bytes);
  // Must follow the assignment: mark_event() may send a TPDO at once, and its payload is read from
  // values_.
  mark_event(index, subindex);
}

// refresh() calls a copy of the hook, so replacing or removing it while it runs is possible, even
// from within the hook itself; the change counts from the next read.
void SimNode::set_read_hook(std::uint16_t index, std::uint8_t subindex, ReadHook hook) {
  std::lock_guard lock(mutex_);
  put_hook(read_hooks_, Key{index, subindex}, std::move(hook));
}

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

void SimNode::set_frame_hook(FrameHook hook) {
  std::lock_guard lock(mutex_);
  frame_hook_ = std::move(hook);
}

// node_id_ is atomic and needs no lock. on_frame() loads it for each frame, so the next SDO
// request must already be addressed to the new ID.
void SimNode::set_node_id(int id) {
  node_id_ = id;
}

// Must be called without mutex_ held: it locks to copy the hook, then runs the hook unlocked so
// that it can store a new value.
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

void SimNode::run_lifecycle_hook(Lifecycle event) {
  run_outside(mutex_, lifecycle_hook_, event);
}

std::vector<SimNode::Write> SimNode::writes() const {
  std::lock_guard lock(mutex_);
  return writes_.entries();
}

std::uint64_t SimNode::writes_dropped() const {
  std::lock_guard lock(mutex_);
  return writes_.dropped();
}

void SimNode::clear_writes() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

void SimNode::set_write_observer(WriteObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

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

void SimNode::send(std::uint32_t cob_id, std::span<const std::uint8_t> data) {
  if (!powered_ || silent_)
    return;
  // The range spans 128 identifiers, enough for any node ID, so an answer is still delayed after
  // the ID has changed. Other frames, such as heartbeats and TPDOs, skip the delay.
  if (cob_id >= sdo::kResponseBase && cob_id < sdo::kResponseBase + 0x80 &&
      reply_delay_ > Duration::zero()) {
    // Called with mutex_ held. The timer's callback takes no lock.
    const can::Frame frame(cob_id, data);
    delayed_.push_back(clock().start_timer(
        reply_delay_,
        [this, frame] {
          // Checked again because the node may have been switched off or silenced during the
          // delay; the answer is then lost.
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

void SimNode::on_frame(const can::Frame& f) {
  if (!powered_ || silent_)
    return;
  // Read hooks first, without the lock: they may refresh what goes out.
  const bool for_sdo = f.id == sdo::kRequestBase + static_cast<std::uint32_t>(node_id_) &&
                       state_ != NmtState::Stopped;
  // In Stopped for_sdo is false, so a request then neither runs a read hook nor reaches the SDO
  // server.
  if (f.id == cia301::kSyncId) {
    refresh_for_sync();
  } else if (for_sdo && f.dlc == sdo::kFrameSize &&
             sdo::command_specifier(f.data[0]) == sdo::kCcsInitiateUpload) {
    // Only the request that opens an upload names an entry, in bytes 1 to 3; segment requests
    // carry no address and so refresh nothing.
    refresh({sdo::index_of(f.data.data()), f.data[3]});
  }
  if (f.id == node_id_) {
    run_outside(mutex_, frame_hook_, f);
    return;
  }
  // The handlers work under the lock and note here what must wait for its release, since write and
  // lifecycle hooks may call back into the node.
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    if (f.id == cia301::kNmtId) {
      handle_nmt(f, pending);
    } else if (f.id == cia301::kSyncId) {
      handle_sync();
    } else if (for_sdo) {
      handle_sdo(f, pending);
    }
  }
  if (pending.download)
    finish_download(*pending.download);
  // handle_nmt() has already run boot() by now, so the hook sees the restored values and can
  // overwrite them.
  if (pending.lifecycle)
    run_lifecycle_hook(*pending.lifecycle);
}

}  // namespace vantle::sim
