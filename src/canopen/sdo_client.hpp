// SDO client (CiA 301): expedited and segmented transfers to one node.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "canopen/link.hpp"
#include "util/clock.hpp"

namespace vantle::canopen {

/// The process-wide SDO response timeout in seconds (default 0.5 s: a drive
/// answers within a few milliseconds, while flash writes such as a store get
/// a longer timeout from their caller). Any thread.
double sdo_timeout();
void set_sdo_timeout(double seconds);

/// Largest object this client uploads (1 MiB); a larger one is aborted with
/// "Out of memory" instead of exhausting the host.
inline constexpr std::size_t kMaxUploadSize = 1 << 20;

/// Transfers with the SDO server of one node: requests on 0x600 + node,
/// responses on 0x580 + node. One transfer at a time per node and link: all
/// clients of one node on one link share its SDO channel, as CiA 301 allows
/// one transfer per channel. Transfers block the calling thread, and there is
/// no retry (a repeated write could repeat a side effect).
///
/// Late answers: a node that answers after its transfer gave up must not have
/// that answer taken for the next transfer's. After a timeout, the next
/// transfer to the node first waits until the late answer has come (and drops
/// it) or until as long again as the timeout that expired has passed, so an
/// answer up to one timeout late is never mistaken for another. Answers that
/// arrive between transfers are dropped.
///
/// Errors: SdoNoResponseError (no answer within sdo_timeout(); the client
/// sends abort 0x05040000), SdoAbortError (the node aborted; carries its
/// code), SdoProtocolError (a malformed or unexpected answer; the client
/// sends the matching abort), DeviceUnavailableError (the bus is gone).
class SdoClient {
 public:
  SdoClient(std::shared_ptr<Link> link, int node_id);
  ~SdoClient();
  SdoClient(const SdoClient&) = delete;
  SdoClient& operator=(const SdoClient&) = delete;

  int node_id() const { return node_id_; }

  std::vector<std::uint8_t> upload(std::uint16_t index, std::uint8_t subindex);
  /// Expedited for up to 4 bytes, segmented above.
  void download(std::uint16_t index, std::uint8_t subindex, std::span<const std::uint8_t> data);

  /// When the answer that ended the last transfer through this client
  /// arrived, on the process clock; the clock's epoch before the first. A
  /// delay that counts from the answer starts there, not when the waiting
  /// thread got round to it.
  TimePoint answered_at() const { return answered_at_; }

 private:
  struct Transfer;
  struct Channel;
  class Session;

  static std::shared_ptr<Channel> channel_for(const std::shared_ptr<Link>& link, int node_id);

  /// Sends `request` and waits for the next response frame.
  can::Frame exchange(const Transfer& t, const std::array<std::uint8_t, 8>& request);
  [[noreturn]] void fail_protocol(const Transfer& t, std::uint32_t code, const std::string& what);
  void send_abort(const Transfer& t, std::uint32_t code);
  void check_abort(const Transfer& t, const can::Frame& f);
  /// Checks an initiate answer's command specifier and object.
  void expect_initiate(const Transfer& t, const can::Frame& f, std::uint8_t scs);

  std::shared_ptr<Link> link_;
  int node_id_;
  std::shared_ptr<Channel> channel_;
  TimePoint answered_at_{};
};

}  // namespace vantle::canopen
