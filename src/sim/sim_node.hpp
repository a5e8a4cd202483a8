// A simulated Vantle controller on a CAN channel: object dictionary from an
// EDS, SDO server, NMT slave, heartbeat and PDO producer. The drive's physics
// build on it through set_value() and the write observer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/virtual_bus.hpp"
#include "canopen/datatype.hpp"
#include "canopen/object_dictionary.hpp"
#include "util/clock.hpp"

namespace vantle::sim {

enum class NmtState : std::uint8_t {
  Initialising = 0x00,
  Stopped = 0x04,
  Operational = 0x05,
  PreOperational = 0x7F,
};

/// Thread rules: frames are handled on the node's own receive thread; the
/// public calls may come from any thread.
class SimNode {
 public:
  struct Write {
    std::uint16_t index;
    std::uint8_t subindex;
    std::vector<std::uint8_t> data;
    bool operator==(const Write&) const = default;
  };
  /// Called on the receive thread after the node accepted a download.
  using WriteObserver = std::function<void(const Write&)>;

  /// Joins the in-process channel and sends its boot-up message.
  SimNode(std::shared_ptr<const canopen::ObjectDictionary> dictionary, int node_id,
          const std::string& channel);
  ~SimNode();
  SimNode(const SimNode&) = delete;
  SimNode& operator=(const SimNode&) = delete;

  int node_id() const;
  NmtState state() const;
  const canopen::ObjectDictionary& dictionary() const { return *dictionary_; }

  /// Present value of an entry; throws ObjectNotFoundError.
  canopen::Value value(std::string_view name) const;
  std::vector<std::uint8_t> raw(std::uint16_t index, std::uint8_t subindex) const;
  /// Changes a value from inside the device (a measurement, say), as the
  /// drive's firmware would; marks the TPDOs that map it.
  void set_value(std::string_view name, const canopen::Value& v);

  /// Every download the node accepted, oldest first.
  std::vector<Write> writes() const;
  void clear_writes();
  void set_write_observer(WriteObserver observer);

  /// A powered-off node neither answers nor sends anything.
  void set_powered(bool on);

  /// Requests for object `index` go unanswered from now on, as for an object
  /// whose write makes the real drive restart before it can answer.
  void ignore_object(std::uint16_t index);

  /// Delays every SDO answer by `delay` on the clock, as a busy drive does.
  /// Zero (the default) answers at once.
  void set_reply_delay(Duration delay);

 private:
  struct SdoState;

  void on_frame(const can::Frame& f);
  void handle_nmt(const can::Frame& f);
  void handle_sdo(const can::Frame& f);
  void handle_sync();
  void boot(bool communication_only);
  void send(std::uint32_t cob_id, std::span<const std::uint8_t> data);
  void send_abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code);
  /// Checks and stores a download; returns an abort code to refuse it.
  std::optional<std::uint32_t> accept_write(std::uint16_t index, std::uint8_t sub,
                                            const std::vector<std::uint8_t>& data);
  std::optional<std::uint32_t> check_pdo_write(std::uint16_t index, std::uint8_t sub,
                                               const std::vector<std::uint8_t>& data) const;
  void after_write(std::uint16_t index, std::uint8_t sub);
  std::uint32_t u32(std::uint16_t index, std::uint8_t sub) const;
  void send_tpdo(int n);
  void restart_heartbeat();
  void mark_event(std::uint16_t index, std::uint8_t sub);

  using Key = std::pair<std::uint16_t, std::uint8_t>;

  std::shared_ptr<const canopen::ObjectDictionary> dictionary_;
  can::VirtualBus bus_;

  mutable std::mutex mutex_;
  std::atomic<int> node_id_;
  std::atomic<NmtState> state_{NmtState::Initialising};
  std::atomic<bool> powered_{true};
  std::map<Key, std::vector<std::uint8_t>> values_;
  std::map<Key, std::vector<std::uint8_t>> stored_;  // non-volatile image
  std::vector<Write> writes_;
  WriteObserver observer_;
  std::unique_ptr<SdoState> sdo_;
  std::array<unsigned, 4> sync_count_{};
  std::array<bool, 4> tpdo_event_{};
  std::unique_ptr<Timer> heartbeat_;
  Duration reply_delay_{};
  std::vector<std::uint16_t> ignored_;
  std::vector<std::unique_ptr<Timer>> delayed_;  // delayed answers, kept until the node goes
};

}  // namespace vantle::sim
