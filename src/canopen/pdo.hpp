// PDO configuration of a remote node and reception of its TPDOs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/datatype.hpp"
#include "canopen/link.hpp"
#include "canopen/object_dictionary.hpp"

namespace vantle::canopen {

class RemoteNode;

/// One TPDO or RPDO of a remote node: its communication parameters, its
/// mapping, and for a TPDO the latest frame received.
///
/// Configuration members are for the thread that configures the node (the
/// GUI thread); received values and callbacks are guarded for the receive
/// thread.
class PdoMap {
 public:
  struct Entry {
    std::uint16_t index;
    std::uint8_t subindex;
    std::uint8_t bits;
    const Variable* variable;  ///< nullptr when the dictionary lacks it
    std::string name() const;  ///< "Record.Sub", a variable's name, or "0xIIII:SS"
  };
  using Callback = std::function<void(const PdoMap&)>;

  PdoMap(RemoteNode& node, bool transmit, int number);
  ~PdoMap();

  int number() const { return number_; }
  bool transmit() const { return transmit_; }
  std::uint16_t comm_index() const { return comm_index_; }
  std::uint16_t map_index() const { return map_index_; }

  std::uint32_t cob_id = 0;  ///< 11-bit identifier, without flag bits
  bool enabled = false;
  bool rtr_allowed = true;
  /// Written only when read or set: a PDO whose parameters could not be read
  /// keeps the node's own type.
  std::optional<std::uint8_t> trans_type;
  std::optional<std::uint16_t> inhibit_time;  ///< 100 us units; written only when set
  std::optional<std::uint16_t> event_timer;   ///< ms; written only when set
  std::vector<Entry> entries;

  /// Reads the communication and mapping parameters from the node.
  void read();
  /// Forgets the mapping and disables the PDO (locally; save() writes it).
  void clear() {
    entries.clear();
    enabled = false;
  }
  /// Appends the dictionary entry `name` ("Record.Sub" or a variable name).
  /// Throws ObjectNotFoundError.
  void add_variable(std::string_view name);
  /// Writes the PDO to the node in the order CiA 301 requires: invalidate
  /// (COB-ID bit 31), transmission type and timers, mapping count 0, the
  /// entries, the count, then validate when enabled. A PDO with nothing
  /// mapped is left invalid whatever `enabled` says: no drive accepts it.
  void save();

  /// Registers `cb`, called on the receive thread after each frame of this
  /// TPDO has been stored. Every registration is called, once per frame.
  void add_callback(Callback cb);
  void clear_callbacks();

  /// The latest received value of a mapped entry by name. A new set-up
  /// (save() or read()) keeps the last value a frame carried for each object
  /// until the next frame: a refresh running in between sees no gap. Throws
  /// Error when no frame has ever carried it and ObjectNotFoundError when
  /// nothing of that name is mapped.
  Value value(std::string_view name) const;
  /// As value(), but nothing when no entry of that name is mapped: the
  /// monitor looks each value up in every PDO many times a second.
  std::optional<Value> find_value(std::string_view name) const;
  /// Whether a frame has been received since the last save() or read().
  bool has_data() const;

 private:
  void listen();
  void on_frame(const can::Frame& f);

  RemoteNode& node_;
  bool transmit_;
  int number_;
  std::uint16_t comm_index_;
  std::uint16_t map_index_;

  mutable std::mutex mutex_;
  std::vector<Entry> received_layout_;
  std::vector<std::uint8_t> received_;
  bool has_data_ = false;
  /// Bytes of the last frame per mapped object (mapping word), kept across
  /// set-ups.
  std::map<std::uint32_t, std::vector<std::uint8_t>> kept_;
  std::vector<std::shared_ptr<Callback>> callbacks_;
  Link::Subscription subscription_;
};

/// TPDOs 1 to 4 or RPDOs 1 to 4 of a node.
class PdoMaps {
 public:
  PdoMaps(RemoteNode& node, bool transmit);
  PdoMap& operator[](int number);  ///< 1 to 4; throws std::out_of_range
  void read();
  void save();
  /// The latest received value of `name` in whichever PDO maps it.
  Value value(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<PdoMap>> maps_;
};

}  // namespace vantle::canopen
