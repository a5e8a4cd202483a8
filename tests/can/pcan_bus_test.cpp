// PCAN-Basic: channel names and bit rates, and the error where the vendor
// library is not installed (as on the build machines).
#include "can/pcan_bus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vantle::can {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the text of the BusError that open() throws, or "(no error)" if it succeeds, so an
// unexpected success shows up as a mismatch in the caller's check.
std::string open_error(const std::string& channel, unsigned bitrate) {
  PcanBus bus;
  try {
    bus.open(channel, bitrate, [](const Frame&) {});
  } catch (const BusError& e) {
    // A failed open must not leave the bus reporting itself open.
    EXPECT_FALSE(bus.is_open());
    return e.what();
  }
  return "(no error)";
}

TEST(PcanBus, ChannelNamesMapToTheVendorsHandles) {
  // The numbering changes between 8 and 9: channels 1 to 8 are 0x50 + n (8 gives 0x58), 9 to 16
  // are 0x500 + n (16 gives 0x510).
  const std::pair<const char*, std::uint16_t> good[] = {
      {"PCAN_USBBUS1", 0x51},   {"PCAN_USBBUS8", 0x58},   {"PCAN_USBBUS9", 0x509},
      {"PCAN_USBBUS10", 0x50A}, {"PCAN_USBBUS16", 0x510},
  };
  for (const auto& [name, handle] : good) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pcan_channel_handle(name), handle);
  }
  // The match is exact: numbers outside 1 to 16, a leading zero, a missing number, lower case and
  // trailing characters all yield no handle.
  for (const char* name : {"PCAN_USBBUS0", "PCAN_USBBUS17", "PCAN_USBBUS01", "PCAN_USBBUS",
                           "pcan_usbbus1", "PCAN_USBBUS1x", "PCAN_PCIBUS1", "can0", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(pcan_channel_handle(name));
  }
}

TEST(PcanBus, BitRatesMapToTheVendorsCodes) {
  EXPECT_EQ(pcan_bitrate_code(1000000), 0x0014);
  EXPECT_EQ(pcan_bitrate_code(500000), 0x001C);
  EXPECT_EQ(pcan_bitrate_code(250000), 0x011C);
  EXPECT_EQ(pcan_bitrate_code(125000), 0x031C);
  // Rates are not rounded to a neighbour: 1000001 is refused although 1000000 is accepted.
  for (unsigned rate : {0u, 800000u, 1000001u, 100000u}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(pcan_bitrate_code(rate));
  }
}

TEST(PcanBus, BadChannelOrRateFailsBeforeLoadingTheLibrary) {
  EXPECT_EQ(open_error("can0", 1000000),
            "unknown PCAN channel \"can0\" (expected PCAN_USBBUS1 to PCAN_USBBUS16)");
  EXPECT_THAT(open_error("PCAN_USBBUS17", 1000000), HasSubstr("unknown PCAN channel"));
  // The channel is valid here, so only the rate can cause the error.
  EXPECT_EQ(open_error("PCAN_USBBUS1", 300000),
            "PCAN channel PCAN_USBBUS1 cannot run at 300000 bit/s "
            "(supported: 1000000, 500000, 250000, 125000)");
}

TEST(PcanBus, AbsentLibraryIsNamedInTheError) {
#if defined(_WIN32)
  if (HMODULE lib = ::LoadLibraryW(L"PCANBasic.dll")) {
    ::FreeLibrary(lib);
    GTEST_SKIP() << pcan_library_name() << " is installed here";
  }
#else
  if (void* lib = ::dlopen(pcan_library_name(), RTLD_LAZY)) {
    ::dlclose(lib);
    GTEST_SKIP() << pcan_library_name() << " is installed here";
  }
#endif
  // Channel and rate both pass the earlier checks, so open() gets as far as the library. Only the
  // start of the message is compared.
  EXPECT_THAT(
      open_error("PCAN_USBBUS1", 1000000),
      StartsWith(std::string("PCAN-Basic library ") + pcan_library_name() + " not found: "));
}

TEST(PcanBus, UnopenedChannelRefusesToSend) {
  PcanBus bus;
  EXPECT_THROW(bus.send(Frame(0x80, {})), BusError);
  // Closing a bus that was never opened must not throw.
  bus.close();
  EXPECT_FALSE(bus.is_open());
}

}  // namespace
}  // namespace vantle::can
