// A simulated CANopen device on a CAN channel: object dictionary from an EDS,
// SDO server, NMT slave, heartbeat and PDO producer. It names no object
// outside CiA 301: the device's own services (its store commands, node ID
// object, bootloader entry) and its model (the drive's physics, say) build on
// it through per-entry hooks, a frame hook and set_value().
//
// One class, its definitions spread by service: sim_node.cpp (entries, hooks,
// frames to their service), sim_node_sdo.cpp (SDO server), sim_node_pdo.cpp
// (PDO engine), sim_node_nmt.cpp (NMT, heartbeat, boot, bootloader state) and
// sim_node_storage.cpp (the non-volatile image). The services share the
// node's one lock and its entries, so collaborators would only pass them
// around. The record of writes that tests read stands apart
// (sim_node_writes.hpp): it needs nothing of the node, which keeps it under
// that lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/virtual_bus.hpp"
#include "canopen/datatype.hpp"
#include "canopen/object_dictionary.hpp"
#include "sim/device/sim_node_writes.hpp"
#include "util/clock.hpp"

namespace vantle::sim {

enum class NmtState : std::uint8_t {
  Initialising = 0x00,
  Stopped = 0x04,
  Operational = 0x05,
  PreOperational = 0x7F,
};

/// Thread rules: frames are handled on the node's own receive thread; the
/// public calls may come from any thread. Hooks and the write observer run
/// outside the node's lock, on the thread that caused them, and may call any
/// public function; while one runs, value() and raw() on that thread read
/// without running read hooks, so a hook cannot call itself.
class SimNode {
 public:
  using Write = SdoWrite;

  /// The largest segmented download the server takes, in bytes.
  static constexpr std::size_t kMaxDownload = 1 << 20;
  /// Writes kept for writes(). A test clears the record and reads what one
  /// procedure wrote: the longest, a table of calibrations on one node, writes
  /// under 800; a whole calibration about 320. Five times that, and some
  /// 256 KiB a node at 64 bytes a small write.
  static constexpr std::size_t kWriteRecordEntries = 4096;
  /// Data kept for writes(): four downloads of the largest size, where a
  /// firmware program is one.
  static constexpr std::size_t kWriteRecordBytes = 4 * kMaxDownload;

  /// Called after the node accepted a download, before it answers.
  using WriteObserver = std::function<void(const Write&)>;
  /// Runs before the entry is read: an SDO upload of it, value() or raw(),
  /// and every SYNC while a synchronous TPDO maps it. It may refresh the
  /// entry with set_value().
  using ReadHook = std::function<void()>;
  /// Runs after a download of the entry was accepted, before the answer.
  using WriteHook = std::function<void(const Write&)>;
  /// Runs before a download of the entry is accepted, after the checks of
  /// size and access; an abort code refuses the download.
  using WriteCheck = std::function<std::optional<std::uint32_t>(const Write&)>;
  enum class Lifecycle {
    PowerOff,            ///< set_powered(false)
    ResetNode,           ///< NMT reset node, or powered on again: all values restored
    ResetCommunication,  ///< NMT reset communication: 0x1000 to 0x1FFF restored
    Bootloader,          ///< entered the bootloader: the application stopped
  };
  /// Runs after the node went through a reset or lost power.
  using LifecycleHook = std::function<void(Lifecycle)>;
  /// Runs for each frame on the node's own identifier (0x000 + node ID,
  /// which CiA 301 leaves to the device), in any NMT state.
  using FrameHook = std::function<void(const can::Frame&)>;

  /// Puts a device's own services (its store commands, node ID object,
  /// bootloader entry) on the node's hooks.
  using Firmware = std::function<void(SimNode&)>;

  /// Joins the in-process channel and sends its boot-up message; `firmware`
  /// runs first, so its hooks are in place before any frame arrives. Without
  /// one the node is a plain CiA 301 device.
  SimNode(std::shared_ptr<const canopen::ObjectDictionary> dictionary, int node_id,
          const std::string& channel, const Firmware& firmware = {});
  ~SimNode();
  SimNode(const SimNode&) = delete;
  SimNode& operator=(const SimNode&) = delete;

  int node_id() const;
  NmtState state() const;
  const canopen::ObjectDictionary& dictionary() const { return *dictionary_; }

  /// Present value of an entry; throws ObjectNotFoundError.
  canopen::Value value(std::string_view name) const;
  canopen::Value value(std::uint16_t index, std::uint8_t subindex) const;
  std::vector<std::uint8_t> raw(std::uint16_t index, std::uint8_t subindex) const;
  /// Changes a value from inside the device (a measurement, say), as the
  /// drive's firmware would; marks the TPDOs that map it.
  void set_value(std::string_view name, const canopen::Value& v);
  void set_value(std::uint16_t index, std::uint8_t subindex, const canopen::Value& v);

  /// One hook of each kind per entry; an empty function removes it.
  void set_read_hook(std::uint16_t index, std::uint8_t subindex, ReadHook hook);
  void set_write_hook(std::uint16_t index, std::uint8_t subindex, WriteHook hook);
  void set_write_check(std::uint16_t index, std::uint8_t subindex, WriteCheck check);
  void set_lifecycle_hook(LifecycleHook hook);
  void set_frame_hook(FrameHook hook);

  /// The node answers at `id` from now on, as a device does once its ID
  /// object is written; the answer to the write still goes out at the old ID.
  void set_node_id(int id);

  /// Copies an entry's present value into the non-volatile image that the
  /// next node reset restores. Only parameters (writable entries) are kept:
  /// what the device measures or reports is the firmware's.
  void store(std::uint16_t index, std::uint8_t subindex);
  /// store() for every entry.
  void store_all();

  /// The downloads the node accepted, oldest first: the newest
  /// kWriteRecordEntries of them, fewer when their data come to more than
  /// kWriteRecordBytes.
  std::vector<Write> writes() const;
  /// Downloads dropped from writes() to stay within its bounds since the
  /// last clear_writes(): when not zero, writes() lacks the oldest.
  std::uint64_t writes_dropped() const;
  void clear_writes();
  void set_write_observer(WriteObserver observer);

  /// A powered-off node neither answers nor sends anything; powered on
  /// again it boots.
  void set_powered(bool on);

  /// A silent node ignores the bus and sends nothing, but keeps running:
  /// no reboot when it speaks again.
  void set_silent(bool silent);

  /// Requests for object `index` go unanswered from now on, as for an object
  /// whose write makes the real drive restart before it can answer.
  void ignore_object(std::uint16_t index);

  /// Delays every SDO answer by `delay` on the clock, as a busy drive does.
  /// Zero (the default) answers at once.
  void set_reply_delay(Duration delay);

  /// The version word the node's bootloader reports (its firmware shows it
  /// in MfgSoftwareVersion): bits 31..24 major, 23..8 minor, 7..0 patch.
  /// 2.1.0 (0x02000100) unless set.
  void set_bootloader_version(std::uint32_t version);
  std::uint32_t bootloader_version() const;
  /// The device restarts by itself, as the flashing tool's reset command
  /// makes it: out of its bootloader, all values restored, boot-up sent.
  void restart();
  /// Stops the application and starts the bootloader, as the firmware does
  /// on its entry frame; the lifecycle hook then sees Bootloader. Nothing
  /// happens while in it already or powered off.
  void enter_bootloader();
  /// From enter_bootloader() until the next node reset or power cycle. The
  /// bootloader answers SDO; the application is stopped.
  bool in_bootloader() const;

 private:
  enum class SdoMode { Idle, Download, Upload };
  struct SdoState;
  /// A download complete on the wire, not yet accepted, and its answer.
  struct Download {
    Write write;
    std::array<std::uint8_t, 8> answer;
  };
  /// What a frame leaves to do once the lock is released.
  struct Pending {
    std::optional<Download> download;
    std::optional<Lifecycle> lifecycle;
  };
  using Key = std::pair<std::uint16_t, std::uint8_t>;

  void on_frame(const can::Frame& f);
  void handle_nmt(const can::Frame& f, Pending& pending);
  // The SDO server: handle_sdo() passes each request to its step.
  void handle_sdo(const can::Frame& f, Pending& pending);
  void initiate_download(const can::Frame& f, Pending& pending);
  void download_segment(const can::Frame& f, Pending& pending);
  void initiate_upload(const can::Frame& f);
  void upload_segment(const can::Frame& f);
  /// Whether a segment request fits the transfer under way; aborts it if not.
  bool check_segment(const can::Frame& f, SdoMode mode);
  /// NoObject or NoSubindex for an address the dictionary lacks.
  std::optional<std::uint32_t> check_address(std::uint16_t index, std::uint8_t sub) const;
  void send_sdo(const std::array<std::uint8_t, 8>& answer);
  void finish_download(const Download& d);
  void refresh(Key key) const;
  void refresh_for_sync();
  void run_lifecycle_hook(Lifecycle event);
  const canopen::Variable& variable(std::uint16_t index, std::uint8_t subindex) const;
  void handle_sync();
  void boot(bool communication_only);
  void send(std::uint32_t cob_id, std::span<const std::uint8_t> data);
  void send_abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code);
  /// Checks a download against the entry and the PDO rules; returns an abort
  /// code to refuse it.
  std::optional<std::uint32_t> check_write(std::uint16_t index, std::uint8_t sub,
                                           const std::vector<std::uint8_t>& data) const;
  std::optional<std::uint32_t> check_pdo_write(std::uint16_t index, std::uint8_t sub,
                                               const std::vector<std::uint8_t>& data) const;
  void after_write(std::uint16_t index, std::uint8_t sub);
  void pdo_written(std::uint16_t index, std::uint8_t sub);
  // Storage, with mutex_ held but for load_defaults().
  void load_defaults(int node_id);
  void restore(bool communication_only);
  void store_locked(Key key);
  std::uint32_t u32(std::uint16_t index, std::uint8_t sub) const;
  void send_tpdo(int n);
  void restart_heartbeat();
  void mark_event(std::uint16_t index, std::uint8_t sub);

  std::shared_ptr<const canopen::ObjectDictionary> dictionary_;
  can::VirtualBus bus_;

  mutable std::mutex mutex_;
  std::atomic<int> node_id_;
  std::atomic<NmtState> state_{NmtState::Initialising};
  std::atomic<bool> powered_{true};
  std::atomic<bool> silent_{false};
  std::atomic<bool> in_bootloader_{false};
  std::uint32_t bootloader_version_ = 0x02000100;  // 2.1.0
  std::map<Key, std::vector<std::uint8_t>> values_;
  std::map<Key, std::vector<std::uint8_t>> stored_;  // non-volatile image
  WriteRecord writes_{kWriteRecordEntries, kWriteRecordBytes};
  WriteObserver observer_;
  std::map<Key, ReadHook> read_hooks_;
  std::map<Key, WriteHook> write_hooks_;
  std::map<Key, WriteCheck> write_checks_;
  LifecycleHook lifecycle_hook_;
  FrameHook frame_hook_;
  std::unique_ptr<SdoState> sdo_;
  std::array<unsigned, 4> sync_count_{};
  std::array<bool, 4> tpdo_event_{};
  std::unique_ptr<Timer> heartbeat_;
  Duration reply_delay_{};
  std::vector<std::uint16_t> ignored_;
  std::vector<std::unique_ptr<Timer>> delayed_;  // delayed answers, kept until the node goes
};

}  // namespace vantle::sim
