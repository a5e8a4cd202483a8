// A stand-in for PCANBasic.dll, for tests on Windows: the PCAN-Basic calls
// the programs make, served by a socketcand server (vantle-sim's, or one in
// the test) instead of an adapter, so that the programs' own PCAN path meets
// simulated nodes.
//
//   VANTLE_PCAN_STANDIN      HOST:PORT of the server. Channel PCAN_USBBUSn is
//                            its bus "can(n-1)", as port can2 opens
//                            PCAN_USBBUS3. Unset, or nobody listening: the
//                            channel has no adapter (PCAN_ERROR_ILLHW).
//   VANTLE_PCAN_STANDIN_LOG  a file that gets one line per call that opens,
//                            closes or sets up a channel, whatever its
//                            outcome: "CAN_Initialize 0x53 0x14" (channel,
//                            bit-rate code), "CAN_SetValue 0x53 0x3" (channel,
//                            parameter), "CAN_Uninitialize 0x53".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "can/pcan_basic_api.hpp"
#include "can/socketcand_bus.hpp"
#include "util/windows_text.hpp"

namespace {

namespace pcan = vantle::can::pcan;
using pcan::TPCANHandle;
using pcan::TPCANStatus;

// Frames a channel holds for CAN_Read; more are dropped and the next read
// reports PCAN_ERROR_QOVERRUN, as the real queue does.
constexpr std::size_t kQueueFrames = 32768;

// Gives nullopt for an unset, empty or overlong variable alike, so callers treat all three as not
// set.
std::optional<std::string> environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = ::GetEnvironmentVariableW(name, value, 1024);
  // On success the call returns the length without the terminator, and for a short buffer the size
  // it needs instead. So 1023 characters is the longest value taken, and from 1024 on the buffer
  // holds nothing usable.
  if (n == 0 || n >= 1024)
    return std::nullopt;
  return vantle::narrow(std::wstring_view(value, n));
}

// Callers log before their own checks, so refused calls leave a line too. With no log path, or a
// file that cannot be opened, the call carries on unlogged.
void log_call(const char* call, unsigned channel, std::optional<unsigned> value = std::nullopt) {
  wchar_t path[1024];
  const DWORD n = ::GetEnvironmentVariableW(L"VANTLE_PCAN_STANDIN_LOG", path, 1024);
  if (n == 0 || n >= 1024)
    return;
  char line[96];
  if (value)
    std::snprintf(line, sizeof line, "%s 0x%X 0x%X\n", call, channel, *value);
  else
    std::snprintf(line, sizeof line, "%s 0x%X\n", call, channel);
  // Opened and closed for each line, so a line is readable as soon as the call returns. Binary
  // mode keeps "\n" from becoming "\r\n".
  if (FILE* f = ::_wfopen(path, L"ab")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

// PCAN_USBBUS1 to 16 as 1 to 16; nullopt for any other handle.
std::optional<unsigned> usb_channel_number(TPCANHandle handle) {
  // The handles form two separate runs, each counted from its own first handle: PCAN_USBBUS3 lies
  // 2 above PCAN_USBBUS1 and gives 3, PCAN_USBBUS10 lies 1 above PCAN_USBBUS9 and gives 10.
  if (handle >= pcan::PCAN_USBBUS1 && handle <= pcan::PCAN_USBBUS8)
    return handle - pcan::PCAN_USBBUS1 + 1u;
  if (handle >= pcan::PCAN_USBBUS9 && handle <= pcan::PCAN_USBBUS16)
    return handle - pcan::PCAN_USBBUS9 + 9u;
  return std::nullopt;
}

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Read afresh for each CAN_Initialize that gets this far; nullopt for malformed text as well as
// for an unset variable.
std::optional<Endpoint> server() {
  const auto text = environment(L"VANTLE_PCAN_STANDIN");
  if (!text)
    return std::nullopt;
  // Splitting at the last colon leaves earlier ones in the host: "::1:29536" gives host "::1" and
  // port 29536. An empty host is refused.
  const auto colon = text->rfind(':');
  if (colon == std::string::npos || colon == 0)
    return std::nullopt;
  const std::string digits = text->substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(digits.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "80x" leaves *end at 'x' and is refused.
  // The range is checked before the cast, which would turn 65536 into 0.
  if (digits.empty() || *end != '\0' || port < 1 || port > 65535)
    return std::nullopt;
  return Endpoint{text->substr(0, colon), static_cast<std::uint16_t>(port)};
}

// A frame with the tick count of its arrival, not of the CAN_Read that fetches it.
struct Received {
  pcan::TPCANMsg message;
  DWORD millis;
};

// One initialized channel: its connection and what it has received.
class Channel {
 public:
  explicit Channel(const Endpoint& at) : bus_(at.host, at.port) {}

  /// Throws vantle::can::BusError when the server cannot be reached.
  void open(const std::string& bus_name) {
    // The callback holds a bare `this`, so the channel must outlive its open connection. The rate
    // passed is the same whatever code CAN_Initialize was given; that code is only logged.
    bus_.open(bus_name, 1'000'000, [this](const vantle::can::Frame& f) { take(f); });
  }
  void close() { bus_.close(); }

  TPCANStatus read(pcan::TPCANMsg& message, pcan::TPCANTimestamp* stamp) {
    std::lock_guard lock(mutex_);
    // An overrun is reported once, ahead of the frames still queued, and uses up none of them.
    // After 32770 arrivals without a read, the first read returns PCAN_ERROR_QOVERRUN, the next
    // 32768 return the oldest frames, and the two dropped ones never appear.
    if (overrun_) {
      overrun_ = false;
      return pcan::PCAN_ERROR_QOVERRUN;
    }
    if (queue_.empty())
      return pcan::PCAN_ERROR_QRCVEMPTY;
    message = queue_.front().message;
    if (stamp) {
      *stamp = {};
      stamp->millis = queue_.front().millis;
    }
    queue_.pop_front();
    return pcan::PCAN_ERROR_OK;
  }

  TPCANStatus write(const pcan::TPCANMsg& message) {
    // Only standard frames with an 11-bit ID pass. The length check also keeps the span below
    // within the message's 8 data bytes.
    if (message.MSGTYPE != pcan::PCAN_MESSAGE_STANDARD || message.ID > 0x7FF || message.LEN > 8)
      return pcan::PCAN_ERROR_ILLDATA;
    try {
      bus_.send(
          vantle::can::Frame(message.ID, std::span<const std::uint8_t>(message.DATA, message.LEN)));
    } catch (const vantle::can::BusError&) {
      return pcan::PCAN_ERROR_ILLHW;  // the server has gone, as an unplugged adapter
    }
    return pcan::PCAN_ERROR_OK;
  }

  void set_event(HANDLE event) {
    std::lock_guard lock(mutex_);
    event_ = event;
    // Frames that came before the event was registered signal it at once; otherwise a program
    // waiting on it would sleep until the next arrival. A null event turns signalling off.
    if (event_ && !queue_.empty())
      ::SetEvent(event_);
  }
  HANDLE event() {
    std::lock_guard lock(mutex_);
    return event_;
  }

 private:
  // Called by bus_ for a received frame. The message starts zeroed, so data bytes beyond the
  // frame's length read as 0.
  void take(const vantle::can::Frame& f) {
    Received r{};
    r.message.ID = f.id;
    r.message.MSGTYPE = pcan::PCAN_MESSAGE_STANDARD;
    r.message.LEN = f.dlc;
    std::memcpy(r.message.DATA, f.data.data(), f.dlc);
    r.millis = ::GetTickCount();
    std::lock_guard lock(mutex_);
    // A full queue keeps its oldest frames and drops the new one, without signalling the event.
    if (queue_.size() >= kQueueFrames) {
      overrun_ = true;
      return;
    }
    queue_.push_back(r);
    // Signalled under the lock, so once set_event() has returned, the previous handle is no longer
    // used here.
    if (event_)
      ::SetEvent(event_);
  }

  vantle::can::SocketcandBus bus_;
  std::mutex mutex_;
  std::deque<Received> queue_;
  bool overrun_ = false;
  // Borrowed from the program: nothing here closes it.
  HANDLE event_ = nullptr;
};

// The open channels. Never destroyed: unloading the library must not wait
// for a connection's thread under the loader's lock.
struct Channels {
  std::mutex opening;  // one CAN_Initialize or CAN_Uninitialize at a time
  std::mutex mutex;    // guards `open`
  std::map<TPCANHandle, std::shared_ptr<Channel>> open;

  // Returns a shared owner, so a read or write under way keeps its channel alive even if
  // CAN_Uninitialize removes it meanwhile. Null when the channel is not open.
  std::shared_ptr<Channel> find(TPCANHandle handle) {
    std::lock_guard lock(mutex);
    const auto it = open.find(handle);
    return it == open.end() ? nullptr : it->second;
  }
};

Channels& channels() {
  static auto* all = new Channels;
  return *all;
}

// Matches whole status values only; null for others, which CAN_GetErrorText turns into
// PCAN_ERROR_ILLPARAMVAL.
const char* error_text(TPCANStatus status) {
  switch (status) {
    case pcan::PCAN_ERROR_OK:
      return "No error";
    case pcan::PCAN_ERROR_QRCVEMPTY:
      return "The receive queue is empty";
    case pcan::PCAN_ERROR_QOVERRUN:
      return "The receive queue was read too late";
    case pcan::PCAN_ERROR_QXMTFULL:
      return "The transmit queue is full";
    case pcan::PCAN_ERROR_ILLHW:
      return "The hardware handle is invalid: no adapter answers on this channel";
    case pcan::PCAN_ERROR_ILLPARAMTYPE:
      return "The parameter is not supported";
    case pcan::PCAN_ERROR_ILLPARAMVAL:
      return "A parameter value is invalid";
    case pcan::PCAN_ERROR_ILLDATA:
      return "The message is invalid";
    case pcan::PCAN_ERROR_INITIALIZE:
      return "The channel is not initialized, or already in use";
    case pcan::PCAN_ERROR_ILLOPERATION:
      return "The operation is not allowed";
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_Initialize(TPCANHandle channel, pcan::TPCANBaudrate btr0btr1, pcan::TPCANType, pcan::DWORD,
                   pcan::WORD) {
  log_call("CAN_Initialize", channel, btr0btr1);
  const auto number = usb_channel_number(channel);
  if (!number)
    return pcan::PCAN_ERROR_ILLHW;
  auto& all = channels();
  // Held to the end, so no second call for the same handle can slip in between the check and the
  // insertion. `mutex` is not held while connecting, so a slow server does not hold up reads and
  // writes on other channels.
  std::lock_guard opening(all.opening);
  if (all.find(channel))
    return pcan::PCAN_ERROR_INITIALIZE;
  const auto at = server();
  if (!at)
    return pcan::PCAN_ERROR_ILLHW;
  auto opened = std::make_shared<Channel>(*at);
  try {
    opened->open("can" + std::to_string(*number - 1));
  } catch (const vantle::can::BusError&) {
    return pcan::PCAN_ERROR_ILLHW;
  }
  std::lock_guard lock(all.mutex);
  // Entered only once connected, so find() never yields a half-open channel, and a failed attempt
  // leaves nothing behind to block a retry.
  all.open[channel] = std::move(opened);
  return pcan::PCAN_ERROR_OK;
}

__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL CAN_Uninitialize(TPCANHandle channel) {
  log_call("CAN_Uninitialize", channel);
  auto& all = channels();
  std::lock_guard opening(all.opening);
  // Declared outside the inner block so that the channels are closed after `mutex` is released.
  std::map<TPCANHandle, std::shared_ptr<Channel>> closing;
  {
    std::lock_guard lock(all.mutex);
    // PCAN_NONEBUS takes every open channel and succeeds even when there is none; any other handle
    // must be open.
    if (channel == pcan::PCAN_NONEBUS) {
      closing.swap(all.open);
    } else if (const auto it = all.open.find(channel); it != all.open.end()) {
      closing.insert(*it);
      all.open.erase(it);
    } else {
      return pcan::PCAN_ERROR_INITIALIZE;
    }
  }
  // `opening` is still held here, so a new CAN_Initialize of the same handle waits until the old
  // connection is closed.
  for (auto& [handle, c] : closing)
    c->close();
  return pcan::PCAN_ERROR_OK;
}

__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_Read(TPCANHandle channel, pcan::TPCANMsg* message, pcan::TPCANTimestamp* stamp) {
  const auto c = channels().find(channel);
  if (!c)
    return pcan::PCAN_ERROR_INITIALIZE;
  if (!message)
    return pcan::PCAN_ERROR_ILLPARAMVAL;
  // The local shared pointer keeps the channel alive for the length of the call. `stamp` may be
  // null; `message` may not.
  return c->read(*message, stamp);
}

__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_Write(TPCANHandle channel, pcan::TPCANMsg* message) {
  const auto c = channels().find(channel);
  if (!c)
    return pcan::PCAN_ERROR_INITIALIZE;
  if (!message)
    return pcan::PCAN_ERROR_ILLPARAMVAL;
  return c->write(*message);
}

// The language argument is ignored. `buffer` must have room for kErrorTextSize bytes; the text is
// cut to fit and always terminated.
__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_GetErrorText(TPCANStatus error, pcan::WORD, char* buffer) {
  const char* text = error_text(error);
  if (!text || !buffer)
    return pcan::PCAN_ERROR_ILLPARAMVAL;
  std::snprintf(buffer, pcan::kErrorTextSize, "%s", text);
  return pcan::PCAN_ERROR_OK;
}

__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_SetValue(TPCANHandle channel, pcan::TPCANParameter parameter, void* buffer,
                 pcan::DWORD length) {
  log_call("CAN_SetValue", channel, parameter);
  // Checked before the channel, so an unsupported parameter gets PCAN_ERROR_ILLPARAMTYPE even on a
  // channel that is not open.
  if (parameter != pcan::PCAN_RECEIVE_EVENT)
    return pcan::PCAN_ERROR_ILLPARAMTYPE;
  const auto c = channels().find(channel);
  if (!c)
    return pcan::PCAN_ERROR_INITIALIZE;
  if (!buffer || length < sizeof(pcan::DWORD))
    return pcan::PCAN_ERROR_ILLPARAMVAL;
  HANDLE event = nullptr;
  // In a 64-bit program a length of 8 or more carries the whole handle, and 4 to 7 only its low 32
  // bits. In a 32-bit program the handle is 4 bytes, so this branch takes every accepted length.
  if (length >= sizeof event) {
    std::memcpy(&event, buffer, sizeof event);
  } else {
    // A 32-bit handle value, widened as Windows widens handles.
    std::int32_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    event = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
  }
  c->set_event(event);
  return pcan::PCAN_ERROR_OK;
}

// Mirrors CAN_SetValue in its checks and widths, but is not logged. With no event registered it
// writes a zero handle.
__declspec(dllexport) TPCANStatus VANTLE_PCAN_CALL
    CAN_GetValue(TPCANHandle channel, pcan::TPCANParameter parameter, void* buffer,
                 pcan::DWORD length) {
  if (parameter != pcan::PCAN_RECEIVE_EVENT)
    return pcan::PCAN_ERROR_ILLPARAMTYPE;
  const auto c = channels().find(channel);
  if (!c)
    return pcan::PCAN_ERROR_INITIALIZE;
  if (!buffer || length < sizeof(pcan::DWORD))
    return pcan::PCAN_ERROR_ILLPARAMVAL;
  const HANDLE event = c->event();
  if (length >= sizeof event) {
    std::memcpy(buffer, &event, sizeof event);
  } else {
    // Keeps the low 32 bits, so a handle set through a 4-byte buffer reads back as the same 4
    // bytes.
    const auto value = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(event));
    std::memcpy(buffer, &value, sizeof value);
  }
  return pcan::PCAN_ERROR_OK;
}

}  // extern "C"

// The entry points have the types the program calls them through.
static_assert(std::is_same_v<decltype(&CAN_Initialize), pcan::InitializeFn>);
// If a signature here and its pointer type drift apart, the build stops instead of a call passing
// wrong arguments at run time.
static_assert(std::is_same_v<decltype(&CAN_Uninitialize), pcan::UninitializeFn>);
static_assert(std::is_same_v<decltype(&CAN_Read), pcan::ReadFn>);
static_assert(std::is_same_v<decltype(&CAN_Write), pcan::WriteFn>);
static_assert(std::is_same_v<decltype(&CAN_GetErrorText), pcan::GetErrorTextFn>);
static_assert(std::is_same_v<decltype(&CAN_SetValue), pcan::SetValueFn>);
static_assert(std::is_same_v<decltype(&CAN_GetValue), pcan::GetValueFn>);
