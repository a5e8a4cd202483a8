// SDO client (CiA 301): expedited and segmented transfers to one node.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "can/frame.hpp"
#include "canopen/link.hpp"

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
/// responses on 0x580 + node. One transfer at a time; transfers block the
/// calling thread, and there is no retry (a repeated write could repeat a
/// side effect).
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

 private:
  struct Transfer;
  class Session;

  void on_response(const can::Frame& f);
  void begin();
  void end();
  /// Sends `request` and waits for the next response frame.
  can::Frame exchange(const Transfer& t, const std::array<std::uint8_t, 8>& request);
  [[noreturn]] void fail_protocol(const Transfer& t, std::uint32_t code, const std::string& what);
  void send_abort(const Transfer& t, std::uint32_t code);
  void check_abort(const Transfer& t, const can::Frame& f);
  /// Checks an initiate answer's command specifier and object.
  void expect_initiate(const Transfer& t, const can::Frame& f, std::uint8_t scs);

  std::shared_ptr<Link> link_;
  int node_id_;
  std::mutex transfer_mutex_;  // one transfer at a time

  std::mutex mutex_;  // guards what follows
  std::condition_variable cv_;
  std::deque<can::Frame> responses_;
  bool active_ = false;

  Link::Subscription subscription_;
};

}  // namespace vantle::canopen
