// SimNode's SDO server: expedited and segmented transfers, each request
// passed to its step, and downloads checked and accepted outside the lock.
#include <algorithm>

#include "canopen/cia301.hpp"
#include "canopen/errors.hpp"
#include "canopen/sdo_protocol.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/device/sim_node_internal.hpp"

namespace vantle::sim {

using canopen::AbortCode;
using canopen::sdo::code;
using detail::hook_at;
using detail::HookScope;
namespace sdo = canopen::sdo;

// on_frame calls this with mutex_ held, so no hook may run from here. A finished download is only
// left in pending, and finish_download takes it up once the lock is released.
void SimNode::handle_sdo(const can::Frame& f, Pending& pending) {
  if (f.dlc != sdo::kFrameSize)
    return;
  const std::uint8_t cs = sdo::command_specifier(f.data[0]);
  const bool initiate = cs == sdo::kCcsInitiateDownload || cs == sdo::kCcsInitiateUpload;
  // An ignored object gets no answer at all, not even an abort, so the client sees a timeout. Just
  // the initiate requests are compared, because segments carry data where these have an index.
  if (initiate &&
      std::find(ignored_.begin(), ignored_.end(), sdo::index_of(f.data.data())) != ignored_.end()) {
    return;
  }
  switch (cs) {
    case sdo::kCcsInitiateDownload:
      return initiate_download(f, pending);
    case sdo::kCcsDownloadSegment:
      return download_segment(f, pending);
    case sdo::kCcsInitiateUpload:
      return initiate_upload(f);
    case sdo::kCcsUploadSegment:
      return upload_segment(f);
    // A client's abort is not answered; it only returns the server to Idle.
    case sdo::kCsAbort:
      *sdo_ = SdoState{};
      return;
    default:
      return send_abort(sdo::index_of(f.data.data()), f.data[3], code(AbortCode::BadCommand));
  }
}

// The index is looked up before the subindex so that the two failures get different codes. After
// nullopt, find(index, sub) is non-null, which both initiate steps rely on when they dereference
// it.
std::optional<std::uint32_t> SimNode::check_address(std::uint16_t index, std::uint8_t sub) const {
  if (!dictionary_->object(index))
    return code(AbortCode::NoObject);
  if (!dictionary_->find(index, sub))
    return code(AbortCode::NoSubindex);
  return std::nullopt;
}

void SimNode::send_sdo(const sdo::Frame& answer) {
  send(sdo::kResponseBase + static_cast<std::uint32_t>(node_id_), answer);
}

// Aborting also ends the open transfer, so a segment that still arrives finds Idle and is refused
// with BadCommand.
void SimNode::send_abort(std::uint16_t index, std::uint8_t sub, std::uint32_t abort) {
  send_sdo(sdo::abort_frame(index, sub, abort));
  *sdo_ = SdoState{};
}

// Nothing is written here. An expedited request becomes a pending download at once; a segmented
// one resets the state, opens a transfer and is answered right away.
void SimNode::initiate_download(const can::Frame& f, Pending& pending) {
  const std::uint16_t index = sdo::index_of(f.data.data());
  const std::uint8_t sub = f.data[3];
  if (auto err = check_address(index, sub))
    return send_abort(index, sub, *err);
  const auto* var = dictionary_->find(index, sub);
  if (!canopen::writable(var->access))
    return send_abort(index, sub, code(AbortCode::ReadOnly));
  const bool size_given = f.data[0] & sdo::kSizeIndicated;
  const auto answer = sdo::initiate_frame(sdo::command_bits(sdo::kScsInitiateDownload), index, sub);
  if (f.data[0] & sdo::kExpedited) {
    // Without a size the entry's own tells how many of the 4 bytes count.
    std::size_t n = size_given ? sdo::expedited_size(f.data[0]) : sdo::kExpeditedData;
    const unsigned bits = canopen::size_bits(var->type);
    // A 16-bit entry written without a size takes 16 / 8 = 2 bytes. Types whose size_bits is 0
    // have no fixed width and keep all four.
    if (!size_given && bits != 0 && bits / 8 < sdo::kExpeditedData)
      n = bits / 8;
    std::vector<std::uint8_t> data(f.data.begin() + 4, f.data.begin() + 4 + n);
    // The positive answer travels with the data and is not sent yet, because a check in
    // finish_download may still refuse the write.
    pending.download = Download{Write{index, sub, std::move(data)}, answer};
    return;
  }
  auto& st = *sdo_;
  st = SdoState{};
  st.mode = SdoMode::Download;
  st.index = index;
  st.sub = sub;
  // SIZE_MAX marks a transfer with no announced size; kMaxDownload alone then bounds the buffer.
  st.expected = size_given ? sdo::data_word(&f.data[4]) : SIZE_MAX;
  send_sdo(answer);
}

// On false the abort has been sent and the transfer dropped, so the caller must simply return.
// While Idle, the abort names index 0, subindex 0.
bool SimNode::check_segment(const can::Frame& f, SdoMode mode) {
  const auto& st = *sdo_;
  if (st.mode != mode) {
    send_abort(st.index, st.sub, code(AbortCode::BadCommand));
    return false;
  }
  // The toggle starts at 0 and flips after each accepted segment, so a repeated or lost segment
  // shows up as a mismatch.
  if (sdo::toggle_of(f.data[0]) != st.toggle) {
    send_abort(st.index, st.sub, code(AbortCode::ToggleBit));
    return false;
  }
  return true;
}

void SimNode::download_segment(const can::Frame& f, Pending& pending) {
  if (!check_segment(f, SdoMode::Download))
    return;
  auto& st = *sdo_;
  const std::size_t n = sdo::segment_size(f.data[0]);
  st.buffer.insert(st.buffer.end(), f.data.begin() + 1, f.data.begin() + 1 + n);
  // Tested on every segment, so that an overlong transfer ends at the first excess byte rather
  // than growing until the last segment.
  if (st.buffer.size() > st.expected || st.buffer.size() > kMaxDownload)
    return send_abort(st.index, st.sub, code(AbortCode::LengthMismatch));
  // The answer echoes the toggle of the segment just received, so it must be built before the flip
  // below.
  const sdo::Frame answer{static_cast<std::uint8_t>(sdo::command_bits(sdo::kScsDownloadSegment) |
                                                    sdo::toggle_bits(st.toggle))};
  st.toggle ^= 1;
  if (!(f.data[0] & sdo::kLastSegment))
    return send_sdo(answer);
  const auto done = std::move(st);
  st = SdoState{};
  // Too many bytes were caught above, so this finds too few: with 10 announced, segments of 7 and
  // 2 bytes end at 9 and are aborted.
  if (done.expected != SIZE_MAX && done.buffer.size() != done.expected)
    return send_abort(done.index, done.sub, code(AbortCode::LengthMismatch));
  pending.download = Download{Write{done.index, done.sub, done.buffer}, answer};
}

void SimNode::initiate_upload(const can::Frame& f) {
  const std::uint16_t index = sdo::index_of(f.data.data());
  const std::uint8_t sub = f.data[3];
  if (auto err = check_address(index, sub))
    return send_abort(index, sub, *err);
  if (!canopen::readable(dictionary_->find(index, sub)->access))
    return send_abort(index, sub, code(AbortCode::WriteOnly));
  const auto& data = values_[{index, sub}];
  const auto initiate = sdo::command_bits(sdo::kScsInitiateUpload);
  // One to four bytes fit in the answer itself and open no transfer. An empty value takes the
  // segmented way, announced with size 0.
  if (!data.empty() && data.size() <= sdo::kExpeditedData) {
    auto answer = sdo::initiate_frame(
        static_cast<std::uint8_t>(initiate | sdo::expedited_size_bits(data.size()) |
                                  sdo::kExpedited | sdo::kSizeIndicated),
        index, sub);
    std::copy(data.begin(), data.end(), answer.begin() + 4);
    return send_sdo(answer);
  }
  auto& st = *sdo_;
  st = SdoState{};
  st.mode = SdoMode::Upload;
  st.index = index;
  st.sub = sub;
  // A copy, so that a change to the entry between two segments cannot mix old and new bytes.
  st.buffer = data;
  auto answer = sdo::initiate_frame(initiate | sdo::kSizeIndicated, index, sub);
  sdo::put_data_word(&answer[4], static_cast<std::uint32_t>(data.size()));
  send_sdo(answer);
}

void SimNode::upload_segment(const can::Frame& f) {
  if (!check_segment(f, SdoMode::Upload))
    return;
  auto& st = *sdo_;
  // A 10-byte value goes out as 7 bytes, then 3 with the last flag, as 7 + 3 reaches the end. An
  // empty one sends a single segment with n = 0.
  const std::size_t n = std::min(sdo::kSegmentData, st.buffer.size() - st.pos);
  const bool last = st.pos + n == st.buffer.size();
  sdo::Frame answer{static_cast<std::uint8_t>(
      sdo::command_bits(sdo::kScsUploadSegment) | sdo::toggle_bits(st.toggle) |
      sdo::segment_size_bits(n) | (last ? sdo::kLastSegment : 0))};
  std::copy_n(st.buffer.begin() + static_cast<std::ptrdiff_t>(st.pos), n, answer.begin() + 1);
  st.pos += n;
  st.toggle ^= 1;
  if (last)
    st = SdoState{};
  send_sdo(answer);
}

// Must be called without mutex_. The lock is taken in short stretches and released around the
// check, the hook and the observer, since these may call methods that lock it themselves.
void SimNode::finish_download(const Download& d) {
  const Write& w = d.write;
  const Key key{w.index, w.subindex};
  // The answer goes out where the request came in, even if a hook gives the
  // node another ID.
  const std::uint32_t answer_id = sdo::kResponseBase + static_cast<std::uint32_t>(node_id_);
  WriteCheck check;
  {
    std::lock_guard lock(mutex_);
    if (auto err = check_write(w.index, w.subindex, w.data))
      return send_abort(w.index, w.subindex, *err);
    check = hook_at(write_checks_, key);
  }
  if (check) {
    std::optional<std::uint32_t> refused;
    {
      HookScope scope;
      refused = check(w);
    }
    if (refused) {
      std::lock_guard lock(mutex_);
      return send_abort(w.index, w.subindex, *refused);
    }
  }
  WriteHook hook;
  WriteObserver observer;
  {
    std::lock_guard lock(mutex_);
    // Stored before the write hook runs, so a hook that reads the entry sees the new value.
    values_[key] = w.data;
    writes_.add(w);
    hook = hook_at(write_hooks_, key);
    observer = observer_;
  }
  // The device reacts before it answers, so that the master sees the
  // reaction once its write returns.
  {
    HookScope scope;
    if (hook)
      hook(w);
    if (observer)
      observer(w);
  }
  std::lock_guard lock(mutex_);
  send(answer_id, d.answer);
  after_write(w.index, w.subindex);
}

// Expects an address that check_address has passed. For a 16-bit entry, 3 bytes give 24 bits and
// LengthTooHigh, 1 byte gives 8 and LengthTooLow; size_bits of 0 lets any length through to the
// PDO rules.
std::optional<std::uint32_t> SimNode::check_write(std::uint16_t index, std::uint8_t sub,
                                                  const std::vector<std::uint8_t>& data) const {
  const auto* var = dictionary_->find(index, sub);
  const unsigned bits = canopen::size_bits(var->type);
  if (bits != 0 && data.size() * 8 > bits)
    return code(AbortCode::LengthTooHigh);
  if (bits != 0 && data.size() * 8 < bits)
    return code(AbortCode::LengthTooLow);
  return check_pdo_write(index, sub, data);
}

// Runs with mutex_ held and after the value is in values_, where restart_heartbeat reads the new
// period.
void SimNode::after_write(std::uint16_t index, std::uint8_t sub) {
  if (index == canopen::cia301::kHeartbeatPeriod && sub == 0)
    restart_heartbeat();
  pdo_written(index, sub);
}

}  // namespace vantle::sim
