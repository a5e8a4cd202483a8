/*
 * Keeps a process-wide list of the nodes that writes have put into a non-idle mode, with the
 * targets written to them, so that leave_drives_idle() can zero those and shut the drives down.
 * follow_energised_drives() must come first: it installs on_write(), which fills the list, and
 * earlier writes go unrecorded. One mutex guards the list. StopPoints works apart from it, turning
 * a stop signal or a node reset into an exception at check().
 */
#include "operations/safe_stop.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "canopen/cia402.hpp"
#include "canopen/remote_node.hpp"
#include "drive/test_modes.hpp"
#include "util/stop_signals.hpp"

namespace vantle::operations {
namespace {

constexpr std::string_view kModeObject = "SetModeOfOperation";
/// The objects through which a procedure makes a drive move or pass current.
constexpr std::array<std::string_view, 3> kTargets{"TargetTorque", "TargetVelocity", "Motor.ud"};

// `key` is only compared, never dereferenced; `node` tells whether the object still lives, without
// keeping it alive.
struct Followed {
  const canopen::RemoteNode* key = nullptr;
  std::weak_ptr<canopen::RemoteNode> node;
  int id = 0;
  bool energised = false;
  std::vector<std::string> targets;
};

std::mutex g_mutex;
std::vector<Followed> g_followed;

void on_write(canopen::RemoteNode& node, const canopen::Variable& v, const canopen::Value& value) {
  const bool mode = v.full_name == kModeObject;
  const bool target = std::find(kTargets.begin(), kTargets.end(), v.full_name) != kTargets.end();
  if (!mode && !target)
    return;
  std::lock_guard lock(g_mutex);
  // Node objects that are gone are forgotten: the list holds no more than
  // the objects alive, and a new object at a gone one's address is new.
  std::erase_if(g_followed, [](const Followed& f) { return f.node.expired(); });
  auto it = std::find_if(g_followed.begin(), g_followed.end(),
                         [&](const Followed& f) { return f.key == &node; });
  if (it == g_followed.end()) {
    g_followed.push_back({&node, node.weak_from_this(), node.id(), false, {}});
    it = std::prev(g_followed.end());
  }
  if (mode) {
    // Written before the transfer: a mode the node may have taken counts.
    it->energised = canopen::to_int64(value) != drive::kTestModes[0].drive_mode;
    // Targets may arrive before or after the mode that energises the node, so they are kept in
    // either case and dropped only by an idle mode.
    if (!it->energised)
      it->targets.clear();
  } else if (std::find(it->targets.begin(), it->targets.end(), v.full_name) == it->targets.end()) {
    it->targets.push_back(v.full_name);
  }
}

}  // namespace

void follow_energised_drives() {
  canopen::set_write_watcher(on_write);
}

std::vector<int> energised_drives() {
  std::lock_guard lock(g_mutex);
  std::vector<int> ids;
  for (const Followed& f : g_followed) {
    if (f.energised && !f.node.expired())
      ids.push_back(f.id);
  }
  return ids;
}

std::vector<int> leave_drives_idle(const std::function<void(const std::string&)>& log) {
  std::vector<Followed> energised;
  {
    // The nodes are copied and the lock released before any transfer: the writes below come back
    // through on_write(), which takes this same mutex and changes the list.
    std::lock_guard lock(g_mutex);
    for (const Followed& f : g_followed) {
      if (f.energised)
        energised.push_back(f);
    }
  }
  std::vector<int> idled;
  for (const Followed& f : energised) {
    const auto node = f.node.lock();
    if (!node)
      continue;
    log("Leaving node " + std::to_string(f.id) + " idle");
    // The try block is inside the loop, so a node that fails is missing from the result and the
    // next one still gets its turn.
    try {
      for (const std::string& target : f.targets)
        node->write(target, std::int64_t{0});
      log(std::string(drive::kTestModes[0].log_line));
      node->write(kModeObject, std::int64_t{drive::kTestModes[0].drive_mode});
      node->write("ControlWord", std::int64_t{canopen::cia402::kShutdownCommand});
      idled.push_back(f.id);
    } catch (const std::exception& e) {
      log("Node " + std::to_string(f.id) + " could not be left idle: " + e.what());
    }
  }
  return idled;
}

void StopPoints::begin(const canopen::RemoteNode* node, const std::string& procedure) {
  if (node)
    watch_.emplace(*node, procedure);
}

void StopPoints::end() {
  watch_.reset();
}

// A stop signal is looked for before a reset, so it wins when both are pending. The procedure's
// name is saved then because end() destroys the watch that holds it.
void StopPoints::check() {
  try {
    check_stop();
  } catch (const Interrupted&) {
    if (watch_)
      interrupted_ = watch_->procedure();
    throw;
  }
  if (watch_)
    watch_->check();
}

std::string StopPoints::procedure() const {
  return watch_ ? watch_->procedure() : interrupted_;
}

void forget_energised_drives() {
  std::lock_guard lock(g_mutex);
  g_followed.clear();
}

}  // namespace vantle::operations
