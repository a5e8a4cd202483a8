// Discovery of the nodes on the bus.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "canopen/link.hpp"

namespace vantle::canopen {

/// Node IDs in the order they were found. Filled by the receive thread and
/// edited by its owner, so every operation locks.
class ScanList {
 public:
  std::vector<int> ids() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool contains(int id) const;
  /// Position of `id`; nullopt when absent.
  std::optional<std::size_t> position(int id) const;
  /// Appends, also an ID already present.
  void append(int id);
  /// Removes the first occurrence; throws std::invalid_argument when absent.
  void remove(int id);
  /// Appends unless present; the scanner's way in.
  void add_found(int id);

 private:
  mutable std::mutex mutex_;
  std::vector<int> ids_;
};

/// Finds nodes by asking every node ID for its device type (SDO upload of
/// 0x1000:00). Any SDO answer to that request, data or abort, counts: a node
/// that answers at all is there. The search only sends; answers arrive on the
/// receive thread while the caller waits, and the list grows in the order
/// they come.
class NodeScanner {
 public:
  explicit NodeScanner(std::shared_ptr<Link> link);

  /// Forgets the IDs found so far: starts a new list; the old list object
  /// keeps its contents for whoever still holds it.
  void reset();
  /// Sends the requests to node IDs 1 to 127. Throws DeviceUnavailableError
  /// when the network is not connected.
  void search();
  /// The current list.
  std::shared_ptr<ScanList> nodes() const;

 private:
  void on_frame(const can::Frame& f);

  std::shared_ptr<Link> link_;
  mutable std::mutex mutex_;
  std::shared_ptr<ScanList> nodes_ = std::make_shared<ScanList>();
  Link::Subscription subscription_;
};

}  // namespace vantle::canopen
