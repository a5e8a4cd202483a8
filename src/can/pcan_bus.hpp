// PEAK PCAN-USB channels through the vendor's PCAN-Basic library, loaded when
// a channel is opened so that the program starts where it is not installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "can/bus.hpp"

namespace vantle::can {

/// The file name of the PCAN-Basic library on this system: "PCANBasic.dll"
/// (Windows), "libPCBUSB.dylib" (macOS), "libpcanbasic.so" (elsewhere).
const char* pcan_library_name();

/// The channel handle for "PCAN_USBBUS1" to "PCAN_USBBUS16"; empty for any
/// other name.
std::optional<std::uint16_t> pcan_channel_handle(const std::string& name);

/// The PCAN-Basic bit-rate code for 1 Mbit/s, 500, 250 or 125 kbit/s (given in
/// bit/s); empty for any other rate.
std::optional<std::uint16_t> pcan_bitrate_code(unsigned bitrate);

/// One PCAN-USB channel. The library has no blocking read, so the receive
/// thread reads until the queue is empty and then waits: on Windows for the
/// library's receive event (PCAN_RECEIVE_EVENT), elsewhere, and on Windows
/// where the library takes no event, 1 ms. Received frames wait at most about
/// 1 ms; the 1 ms wait costs a thread waking 1000 times a second while the
/// channel is open.
class PcanBus final : public Bus {
 public:
  PcanBus();
  ~PcanBus() override;
  PcanBus(const PcanBus&) = delete;
  PcanBus& operator=(const PcanBus&) = delete;

  /// Opens "PCAN_USBBUS1" to "PCAN_USBBUS16" at 1000000, 500000, 250000 or
  /// 125000 bit/s. Throws BusError for another name or rate, when the library
  /// cannot be loaded ("PCAN-Basic library NAME not found: ...") and when the
  /// library refuses the channel (with its own error text).
  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;

  /// Queues one frame. Throws BusError when not open or with the library's
  /// error text when it refuses the frame.
  void send(const Frame& frame) override;

  /// Stops and joins the receive thread, releases the channel and unloads the
  /// library. Idempotent.
  void close() override;
  bool is_open() const override { return api_ != nullptr; }

 private:
  struct Api;  // the loaded library and its entry points

  void receive_loop();

  std::string channel_;
  std::uint16_t handle_ = 0;
  std::unique_ptr<Api> api_;
  Receiver receiver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vantle::can
