/*
 * Asks node IDs 1 to 127 for object 0x1000:00 and collects those that answer. search() returns
 * once the requests are sent; answers come in through the constructor's subscription, and
 * on_frame() adds their IDs to the current list. After a reset(), an answer still on its way lands
 * in the new list.
 */
#include "canopen/scanner.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "canopen/sdo_protocol.hpp"

namespace vantle::canopen {

namespace {
// The device type, 0x1000:00: every node has it.
constexpr std::uint16_t kDeviceType = 0x1000;
}  // namespace

std::vector<int> ScanList::ids() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

std::size_t ScanList::size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}

bool ScanList::contains(int id) const {
  return position(id).has_value();
}

// The position holds only until the list changes: removing an earlier ID shifts it.
std::optional<std::size_t> ScanList::position(int id) const {
  std::lock_guard lock(mutex_);
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end())
    return std::nullopt;
  return static_cast<std::size_t>(it - ids_.begin());
}

void ScanList::append(int id) {
  std::lock_guard lock(mutex_);
  ids_.push_back(id);
}

void ScanList::remove(int id) {
  std::lock_guard lock(mutex_);
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) {
    throw std::invalid_argument("node " + std::to_string(id) + " is not in the scan list");
  }
  ids_.erase(it);
}

// Lookup and insertion share one lock, so repeated answers cannot add an ID twice.
void ScanList::add_found(int id) {
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) == ids_.end())
    ids_.push_back(id);
}

// The callback holds a raw this; subscription_ is declared last, so it is destroyed before the
// members the callback uses.
NodeScanner::NodeScanner(std::shared_ptr<Link> link) : link_(std::move(link)) {
  subscription_ = link_->subscribe(static_cast<std::uint16_t>(sdo::kResponseBase + 1),
                                   static_cast<std::uint16_t>(sdo::kResponseBase + 127),
                                   [this](const can::Frame& f) { on_frame(f); });
}

void NodeScanner::reset() {
  std::lock_guard lock(mutex_);
  nodes_ = std::make_shared<ScanList>();
}

std::shared_ptr<ScanList> NodeScanner::nodes() const {
  std::lock_guard lock(mutex_);
  return nodes_;
}

void NodeScanner::search() {
  // The command byte is 2 << 5 = 0x40. One frame serves all nodes, since only the identifier
  // differs, 0x601 to 0x67F.
  const auto request =
      sdo::initiate_frame(sdo::command_bits(sdo::kCcsInitiateUpload), kDeviceType, 0);
  for (int id = 1; id <= 127; ++id)
    link_->send(sdo::kRequestBase + static_cast<std::uint32_t>(id), request);
}

void NodeScanner::on_frame(const can::Frame& f) {
  // Only answers about 0x1000:00 count: other SDO traffic says nothing new.
  if (f.dlc < 4 || sdo::index_of(f.data.data()) != kDeviceType || f.data[3] != 0)
    return;
  const std::uint8_t scs = sdo::command_specifier(f.data[0]);
  if (scs != sdo::kScsInitiateUpload && scs != sdo::kCsAbort)
    return;
  // 0x585 gives node 5. nodes() releases the scanner's lock before add_found() takes the list's
  // own.
  nodes()->add_found(static_cast<int>(f.id - sdo::kResponseBase));
}

}  // namespace vantle::canopen
