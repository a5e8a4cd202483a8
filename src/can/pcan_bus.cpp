#include "can/pcan_bus.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vantle::can {

// The parts of the PCAN-Basic C API this transport uses, declared after the
// vendor's documentation. DWORD is 32 bits on every supported system.
namespace pcan {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

using TPCANHandle = WORD;
using TPCANStatus = DWORD;
using TPCANBaudrate = WORD;
using TPCANType = BYTE;
using TPCANMessageType = BYTE;

struct TPCANMsg {
  DWORD ID;
  TPCANMessageType MSGTYPE;
  BYTE LEN;
  BYTE DATA[8];
};

struct TPCANTimestamp {
  DWORD millis;
  WORD millis_overflow;
  WORD micros;
};

constexpr TPCANHandle PCAN_USBBUS1 = 0x51;   // channels 1 to 8: 0x51 to 0x58
constexpr TPCANHandle PCAN_USBBUS9 = 0x509;  // channels 9 to 16: 0x509 to 0x510

constexpr TPCANBaudrate PCAN_BAUD_1M = 0x0014;
constexpr TPCANBaudrate PCAN_BAUD_500K = 0x001C;
constexpr TPCANBaudrate PCAN_BAUD_250K = 0x011C;
constexpr TPCANBaudrate PCAN_BAUD_125K = 0x031C;

constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;

constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;

constexpr WORD kLanguageEnglish = 0x09;

#ifdef _WIN32
#define VANTLE_PCAN_CALL __stdcall
#else
#define VANTLE_PCAN_CALL
#endif

using InitializeFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANBaudrate, TPCANType, DWORD,
                                                    WORD);
using UninitializeFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle);
using ReadFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANMsg*, TPCANTimestamp*);
using WriteFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANHandle, TPCANMsg*);
using GetErrorTextFn = TPCANStatus(VANTLE_PCAN_CALL*)(TPCANStatus, WORD, char*);

}  // namespace pcan

namespace {

// A shared library loaded for the lifetime of the object.
class Library {
 public:
  /// Throws BusError("PCAN-Basic library NAME not found: REASON").
  explicit Library(const char* name) : name_(name) {
#ifdef _WIN32
    handle_ = reinterpret_cast<void*>(::LoadLibraryA(name));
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
#ifdef _WIN32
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
#ifdef _WIN32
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

#ifdef _WIN32
  static std::string windows_error_text(DWORD code) {
    char buf[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == '.'))
      buf[--n] = 0;
    return n > 0 ? std::string(buf) : "error " + std::to_string(code);
  }
#endif

  const char* name_;
  void* handle_ = nullptr;
};

}  // namespace

struct PcanBus::Api {
  Library library;
  pcan::InitializeFn initialize;
  pcan::UninitializeFn uninitialize;
  pcan::ReadFn read;
  pcan::WriteFn write;
  pcan::GetErrorTextFn get_error_text;

  explicit Api(const char* name)
      : library(name),
        initialize(library.function<pcan::InitializeFn>("CAN_Initialize")),
        uninitialize(library.function<pcan::UninitializeFn>("CAN_Uninitialize")),
        read(library.function<pcan::ReadFn>("CAN_Read")),
        write(library.function<pcan::WriteFn>("CAN_Write")),
        get_error_text(library.function<pcan::GetErrorTextFn>("CAN_GetErrorText")) {}

  std::string error_text(pcan::TPCANStatus status) const {
    char buf[256] = {};  // the documented minimum size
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  thread_.join();
  api_->uninitialize(handle_);
  api_.reset();
  receiver_ = nullptr;
}

}  // namespace vantle::can
