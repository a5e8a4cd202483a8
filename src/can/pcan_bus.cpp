#include "can/pcan_bus.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "can/pcan_basic_api.hpp"

#if defined(_WIN32)
#include "util/windows_text.hpp"
// after windows.h
#include <timeapi.h>
#else
#include <dlfcn.h>
#endif

namespace vantle::can {

namespace {

// A shared library loaded for the lifetime of the object.
class Library {
 public:
  /// Throws BusError("PCAN-Basic library NAME not found: REASON").
  explicit Library(const char* name) : name_(name) {
#if defined(_WIN32)
    // The system's search order: the program's folder, the system folders
    // (where the vendor's installer puts it), then PATH.
    handle_ = reinterpret_cast<void*>(::LoadLibraryW(widen(name).c_str()));
    if (!handle_)
      fail_load(windows_error_text(::GetLastError()));
#else
    handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      fail_load(why ? why : "unknown reason");
    }
#endif
  }

  ~Library() {
#if defined(_WIN32)
    ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
  }

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// The entry point `symbol` as a function pointer of type Fn. Throws BusError.
  template <typename Fn>
  Fn function(const char* symbol) const {
#if defined(_WIN32)
    auto address =
        reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), symbol));
#else
    void* address = ::dlsym(handle_, symbol);
#endif
    if (!address) {
      throw BusError(std::string("PCAN-Basic library ") + name_ + " lacks " + symbol);
    }
    Fn fn;
    static_assert(sizeof fn == sizeof address);
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
  }

 private:
  [[noreturn]] void fail_load(const std::string& why) const {
    throw BusError(std::string("PCAN-Basic library ") + name_ + " not found: " + why);
  }

  const char* name_;
  void* handle_ = nullptr;
};

#if defined(_WIN32)

// How the receive thread waits while the channel's queue is empty: for the
// library's receive event, or, where the library takes none, 1 ms at a time
// with the system timer at 1 ms resolution (a sleep of 1 ms otherwise lasts
// the default tick of about 16 ms, and so would every answer's wait).
class ReceiveWait {
 public:
  /// A wait on the library's event: one returns before kEventWaitBound
  /// whenever a frame has come or stop() is called.
  static constexpr DWORD kEventWaitBound = 100;  // ms; frames that slipped by are read then

  ReceiveWait(pcan::SetValueFn set_value, pcan::TPCANHandle channel)
      : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        frame_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    HANDLE event = frame_;
    on_event_ =
        stop_ && frame_ &&
        set_value(channel, pcan::PCAN_RECEIVE_EVENT, &event, sizeof event) == pcan::PCAN_ERROR_OK;
    if (!on_event_)
      fine_timer_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;
  }
  /// Only once the channel is released: the library may set the event until then.
  ~ReceiveWait() {
    if (fine_timer_)
      ::timeEndPeriod(1);
    for (HANDLE h : {stop_, frame_}) {
      if (h)
        ::CloseHandle(h);
    }
  }
  ReceiveWait(const ReceiveWait&) = delete;
  ReceiveWait& operator=(const ReceiveWait&) = delete;

  void wait() {
    if (!on_event_) {
      ::Sleep(1);
      return;
    }
    const HANDLE events[2] = {stop_, frame_};
    ::WaitForMultipleObjects(2, events, FALSE, kEventWaitBound);
  }

  /// Ends the current and every later wait at once. Any thread.
  void stop() {
    if (stop_)
      ::SetEvent(stop_);
  }

 private:
  HANDLE stop_;
  HANDLE frame_;
  bool on_event_ = false;
  bool fine_timer_ = false;
};

#endif

}  // namespace

struct PcanBus::Api {
  Library library;
  pcan::InitializeFn initialize;
  pcan::UninitializeFn uninitialize;
  pcan::ReadFn read;
  pcan::WriteFn write;
  pcan::GetErrorTextFn get_error_text;
#if defined(_WIN32)
  pcan::SetValueFn set_value;
  std::optional<ReceiveWait> receive_wait;  // while the channel is open
#endif

  explicit Api(const char* name)
      : library(name),
        initialize(library.function<pcan::InitializeFn>("CAN_Initialize")),
        uninitialize(library.function<pcan::UninitializeFn>("CAN_Uninitialize")),
        read(library.function<pcan::ReadFn>("CAN_Read")),
        write(library.function<pcan::WriteFn>("CAN_Write")),
        get_error_text(library.function<pcan::GetErrorTextFn>("CAN_GetErrorText"))
#if defined(_WIN32)
        ,
        set_value(library.function<pcan::SetValueFn>("CAN_SetValue"))
#endif
  {
  }

  std::string error_text(pcan::TPCANStatus status) const {
    char buf[pcan::kErrorTextSize] = {};
    if (get_error_text(status, pcan::kLanguageEnglish, buf) == pcan::PCAN_ERROR_OK && buf[0]) {
      return buf;
    }
    char code[32];
    std::snprintf(code, sizeof code, "PCAN error 0x%05X", static_cast<unsigned>(status));
    return code;
  }
};

const char* pcan_library_name() {
#if defined(_WIN32)
  return "PCANBasic.dll";
#elif defined(__APPLE__)
  return "libPCBUSB.dylib";
#else
  return "libpcanbasic.so";
#endif
}

std::optional<std::uint16_t> pcan_channel_handle(const std::string& name) {
  static const std::string prefix = "PCAN_USBBUS";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 2)
    return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] == '0') {
    return std::nullopt;
  }
  unsigned n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      return std::nullopt;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (n < 1 || n > 16)
    return std::nullopt;
  return static_cast<std::uint16_t>(n <= 8 ? pcan::PCAN_USBBUS1 + (n - 1)
                                           : pcan::PCAN_USBBUS9 + (n - 9));
}

std::optional<std::uint16_t> pcan_bitrate_code(unsigned bitrate) {
  switch (bitrate) {
    case 1000000:
      return pcan::PCAN_BAUD_1M;
    case 500000:
      return pcan::PCAN_BAUD_500K;
    case 250000:
      return pcan::PCAN_BAUD_250K;
    case 125000:
      return pcan::PCAN_BAUD_125K;
    default:
      return std::nullopt;
  }
}

PcanBus::PcanBus() = default;
PcanBus::~PcanBus() {
  close();
}

void PcanBus::open(const std::string& channel, unsigned bitrate, Receiver receiver) {
  if (api_)
    throw BusError("PCAN channel " + channel_ + " is already open");
  const auto handle = pcan_channel_handle(channel);
  if (!handle) {
    throw BusError("unknown PCAN channel \"" + channel +
                   "\" (expected PCAN_USBBUS1 to PCAN_USBBUS16)");
  }
  const auto code = pcan_bitrate_code(bitrate);
  if (!code) {
    throw BusError("PCAN channel " + channel + " cannot run at " + std::to_string(bitrate) +
                   " bit/s (supported: 1000000, 500000, 250000, 125000)");
  }
  auto api = std::make_unique<Api>(pcan_library_name());
  const pcan::TPCANStatus status = api->initialize(*handle, *code, 0, 0, 0);
  if (status != pcan::PCAN_ERROR_OK) {
    throw BusError("cannot open PCAN channel " + channel + ": " + api->error_text(status));
  }
#if defined(_WIN32)
  api->receive_wait.emplace(api->set_value, *handle);
#endif
  channel_ = channel;
  handle_ = *handle;
  receiver_ = std::move(receiver);
  stopping_ = false;
  api_ = std::move(api);
  thread_ = std::thread([this] { receive_loop(); });
}

void PcanBus::receive_loop() {
  pcan::TPCANStatus reported = pcan::PCAN_ERROR_OK;
  while (!stopping_) {
    pcan::TPCANMsg msg{};
    const pcan::TPCANStatus status = api_->read(handle_, &msg, nullptr);
    if (status == pcan::PCAN_ERROR_OK) {
      reported = status;
      if (msg.MSGTYPE != pcan::PCAN_MESSAGE_STANDARD || msg.ID > 0x7FF || msg.LEN > 8)
        continue;
      Frame f;
      f.id = static_cast<std::uint16_t>(msg.ID);
      f.dlc = msg.LEN;
      std::memcpy(f.data.data(), msg.DATA, msg.LEN);
      try {
        receiver_(f);
      } catch (const std::exception& e) {
        std::cerr << "CAN receive handler failed: " << e.what() << '\n';
      }
      continue;
    }
    if (status != pcan::PCAN_ERROR_QRCVEMPTY && status != reported) {
      // Bus-state problems (bus-off, warning levels) show up here; each
      // change is reported once, not every millisecond.
      std::cerr << "PCAN channel " << channel_ << ": " << api_->error_text(status) << '\n';
      reported = status;
    }
#if defined(_WIN32)
    api_->receive_wait->wait();
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
  }
}

void PcanBus::send(const Frame& frame) {
  if (!api_)
    throw BusError("PCAN channel is not open");
  pcan::TPCANMsg msg{};
  msg.ID = frame.id;
  msg.MSGTYPE = pcan::PCAN_MESSAGE_STANDARD;
  msg.LEN = frame.dlc;
  std::memcpy(msg.DATA, frame.data.data(), frame.dlc);
  const pcan::TPCANStatus status = api_->write(handle_, &msg);
  if (status != pcan::PCAN_ERROR_OK) {
    throw BusError("cannot send on PCAN channel " + channel_ + ": " + api_->error_text(status));
  }
}

void PcanBus::close() {
  if (!api_)
    return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    throw BusError("PCAN channel " + channel_ + " closed from its own receive thread");
  }
  stopping_ = true;
#if defined(_WIN32)
  api_->receive_wait->stop();
#endif
  thread_.join();
  api_->uninitialize(handle_);
  api_.reset();
  receiver_ = nullptr;
}

}  // namespace vantle::can
