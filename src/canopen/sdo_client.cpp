#include "canopen/sdo_client.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "util/clock.hpp"

namespace vantle::canopen {

using namespace sdo;

namespace {

std::atomic<double> g_timeout{0.5};

}  // namespace

double sdo_timeout() {
  return g_timeout.load();
}
void set_sdo_timeout(double seconds) {
  g_timeout.store(seconds);
}

struct SdoClient::Transfer {
  std::uint16_t index;
  std::uint8_t subindex;

  bool mux_matches(const can::Frame& f) const {
    return f.data[1] == static_cast<std::uint8_t>(index) &&
           f.data[2] == static_cast<std::uint8_t>(index >> 8) && f.data[3] == subindex;
  }
};

// The SDO channel of one node on one link, shared by every client of that
// node there.
struct SdoClient::Channel {
  std::shared_ptr<Link> link;  // keeps the registry key alive
  std::mutex transfer_mutex;   // one transfer at a time

  std::mutex mutex;  // guards what follows
  std::condition_variable cv;
  std::deque<can::Frame> responses;
  TimePoint answered_at{};  // when the response queued last arrived
  bool active = false;
  // After a timeout: the request that went unanswered, and until when its
  // late answer is waited for before the next transfer starts.
  bool late_expected = false;
  Transfer late{};
  bool late_segment = false;
  TimePoint quiet_until{};

  Link::Subscription subscription;

  ~Channel() { subscription.reset(); }

  // Whether `f` may be the answer to the request that timed out: initiate
  // answers and aborts name their object, segment answers do not.
  bool could_be_late_answer(const can::Frame& f) const {
    const std::uint8_t cs = command_specifier(f.data[0]);
    if (cs == kCsAbort || cs == kScsInitiateUpload || cs == kScsInitiateDownload)
      return late.mux_matches(f);
    return late_segment;
  }

  void on_response(const can::Frame& f) {
    // An SDO answer is always 8 bytes long. Anything else on the answer's
    // identifier (a remote frame's empty data, a stray shorter frame) is not
    // one, and taking it would fail the transfer the real answer completes.
    if (f.dlc != 8)
      return;
    {
      std::lock_guard lock(mutex);
      if (!active) {
        // Between transfers nothing is expected but a late answer, which is
        // dropped like any other stray frame (a reply to the scanner, say).
        if (late_expected && could_be_late_answer(f))
          late_expected = false;
        else
          return;
      } else {
        responses.push_back(f);
        answered_at = clock().now();
      }
    }
    cv.notify_all();
  }

  void begin() {
    std::unique_lock lock(mutex);
    if (late_expected) {
      clock().wait_until(lock, cv, quiet_until, [this] { return !late_expected; });
      late_expected = false;
    }
    responses.clear();
    active = true;
  }

  void end() {
    std::lock_guard lock(mutex);
    active = false;
    responses.clear();
  }
};

// One transfer at a time; answers are queued only while it runs.
class SdoClient::Session {
 public:
  explicit Session(SdoClient& c) : channel_(*c.channel_), one_(channel_.transfer_mutex) {
    channel_.begin();
  }
  ~Session() { channel_.end(); }

 private:
  Channel& channel_;
  std::lock_guard<std::mutex> one_;
};

void SdoClient::expect_initiate(const Transfer& t, const can::Frame& f, std::uint8_t scs) {
  if (command_specifier(f.data[0]) != scs) {
    fail_protocol(t, code(AbortCode::BadCommand), "unexpected SDO command specifier");
  }
  if (!t.mux_matches(f)) {
    fail_protocol(t, code(AbortCode::General), "SDO response for another object");
  }
}

std::shared_ptr<SdoClient::Channel> SdoClient::channel_for(const std::shared_ptr<Link>& link,
                                                           int node_id) {
  // Channels by link and node. An entry's link stays alive while its channel
  // does, so a key never names a reused address while its entry is live.
  static std::mutex mutex;
  static std::map<std::pair<const Link*, int>, std::weak_ptr<Channel>> channels;
  std::lock_guard lock(mutex);
  std::erase_if(channels, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = channels[{link.get(), node_id}];
  auto channel = slot.lock();
  if (!channel) {
    channel = std::make_shared<Channel>();
    channel->link = link;
    const auto rx = static_cast<std::uint16_t>(kResponseBase + node_id);
    channel->subscription =
        link->subscribe(rx, [raw = channel.get()](const can::Frame& f) { raw->on_response(f); });
    slot = channel;
  }
  return channel;
}

SdoClient::SdoClient(std::shared_ptr<Link> link, int node_id)
    : link_(std::move(link)), node_id_(node_id), channel_(channel_for(link_, node_id)) {}

SdoClient::~SdoClient() = default;

void SdoClient::send_abort(const Transfer& t, std::uint32_t code) {
  try {
    link_->send(static_cast<std::uint32_t>(kRequestBase + node_id_),
                abort_frame(t.index, t.subindex, code));
  } catch (const Error&) {
    // The abort is a courtesy; the caller learns of the failure anyway.
  }
}

void SdoClient::fail_protocol(const Transfer& t, std::uint32_t code, const std::string& what) {
  send_abort(t, code);
  throw SdoProtocolError(code, what, node_id_, t.index, t.subindex);
}

void SdoClient::check_abort(const Transfer& t, const can::Frame& f) {
  if (command_specifier(f.data[0]) != kCsAbort)
    return;
  if (!t.mux_matches(f)) {
    fail_protocol(t, code(AbortCode::General), "SDO abort for another object");
  }
  throw SdoAbortError(data_word(&f.data[4]), node_id_, t.index, t.subindex);
}

can::Frame SdoClient::exchange(const Transfer& t, const std::array<std::uint8_t, 8>& request) {
  link_->send(static_cast<std::uint32_t>(kRequestBase + node_id_), request);
  auto& clk = clock();
  auto& ch = *channel_;
  const auto timeout = seconds(sdo_timeout());
  std::unique_lock lock(ch.mutex);
  if (!clk.wait_until(lock, ch.cv, clk.now() + timeout, [&ch] { return !ch.responses.empty(); })) {
    const std::uint8_t cs = command_specifier(request[0]);
    ch.late_expected = true;
    ch.late = t;
    ch.late_segment = cs == kCcsUploadSegment || cs == kCcsDownloadSegment;
    ch.quiet_until = clk.now() + timeout;
    lock.unlock();
    send_abort(t, code(AbortCode::Timeout));
    throw SdoNoResponseError(node_id_, t.index, t.subindex);
  }
  can::Frame f = ch.responses.front();
  ch.responses.pop_front();
  answered_at_ = ch.answered_at;
  lock.unlock();
  check_abort(t, f);
  return f;
}

std::vector<std::uint8_t> SdoClient::upload(std::uint16_t index, std::uint8_t subindex) {
  const Session session(*this);
  const Transfer t{index, subindex};

  can::Frame f = exchange(t, initiate_frame(command_bits(kCcsInitiateUpload), index, subindex));
  expect_initiate(t, f, kScsInitiateUpload);
  const bool expedited = f.data[0] & kExpedited;
  const bool size_given = f.data[0] & kSizeIndicated;
  if (expedited) {
    const std::size_t n = size_given ? expedited_size(f.data[0]) : kExpeditedData;
    return {f.data.begin() + 4, f.data.begin() + 4 + static_cast<std::ptrdiff_t>(n)};
  }

  std::size_t expected = 0;
  if (size_given) {
    expected = data_word(&f.data[4]);
    if (expected > kMaxUploadSize) {
      fail_protocol(t, code(AbortCode::OutOfMemory), "SDO upload too large");
    }
  }
  std::vector<std::uint8_t> data;
  data.reserve(expected);
  std::uint8_t toggle = 0;
  for (;;) {
    f = exchange(
        t, {static_cast<std::uint8_t>(command_bits(kCcsUploadSegment) | toggle_bits(toggle))});
    if (command_specifier(f.data[0]) != kScsUploadSegment) {
      fail_protocol(t, code(AbortCode::BadCommand), "unexpected SDO command specifier");
    }
    if (toggle_of(f.data[0]) != toggle) {
      fail_protocol(t, code(AbortCode::ToggleBit), "SDO toggle bit not alternated");
    }
    const std::size_t n = segment_size(f.data[0]);
    data.insert(data.end(), f.data.begin() + 1,
                f.data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    if ((size_given && data.size() > expected) || data.size() > kMaxUploadSize) {
      fail_protocol(t,
                    static_cast<std::uint32_t>(size_given ? AbortCode::LengthMismatch
                                                          : AbortCode::OutOfMemory),
                    "SDO upload longer than announced");
    }
    if (f.data[0] & kLastSegment)
      break;
    toggle ^= 1;
  }
  if (size_given && data.size() != expected) {
    fail_protocol(t, code(AbortCode::LengthMismatch), "SDO upload shorter than announced");
  }
  return data;
}

void SdoClient::download(std::uint16_t index, std::uint8_t subindex,
                         std::span<const std::uint8_t> data) {
  const Session session(*this);
  const Transfer t{index, subindex};

  const bool expedited = !data.empty() && data.size() <= kExpeditedData;
  Frame req;
  if (expedited) {
    req = initiate_frame(
        static_cast<std::uint8_t>(command_bits(kCcsInitiateDownload) |
                                  expedited_size_bits(data.size()) | kExpedited | kSizeIndicated),
        index, subindex);
    std::copy(data.begin(), data.end(), req.begin() + 4);
  } else {
    req = initiate_frame(command_bits(kCcsInitiateDownload) | kSizeIndicated, index, subindex);
    put_data_word(&req[4], static_cast<std::uint32_t>(data.size()));
  }
  can::Frame f = exchange(t, req);
  expect_initiate(t, f, kScsInitiateDownload);
  if (expedited)
    return;

  std::uint8_t toggle = 0;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kSegmentData, data.size() - pos);
    const bool last = pos + n == data.size();
    Frame seg{static_cast<std::uint8_t>(command_bits(kCcsDownloadSegment) | toggle_bits(toggle) |
                                        segment_size_bits(n) | (last ? kLastSegment : 0))};
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, seg.begin() + 1);
    f = exchange(t, seg);
    if (command_specifier(f.data[0]) != kScsDownloadSegment) {
      fail_protocol(t, code(AbortCode::BadCommand), "unexpected SDO command specifier");
    }
    if (toggle_of(f.data[0]) != toggle) {
      fail_protocol(t, code(AbortCode::ToggleBit), "SDO toggle bit not alternated");
    }
    pos += n;
    toggle ^= 1;
  } while (pos < data.size());
}

}  // namespace vantle::canopen
