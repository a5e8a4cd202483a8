// The firmware update's settings: the code as typed, the interpreter by
// system, and what is in force when nothing is given.
#include "operations/settings.hpp"

#include <gtest/gtest.h>

namespace vantle::operations {
namespace {

// Checks how the update's settings are read and completed: a typed code becomes a 16-bit number or
// nothing, and missing settings are filled in from the chosen bus and the operating system. The
// values are passed in directly, so each check stands alone.
TEST(FirmwareSettings, BootloaderCodesAndTheDefaultInterpreter) {
  struct Case {
    const char* text;
    // Empty means the text is refused. "0" is a code like any other, and 65535 is the last that
    // fits; 65536 is refused, not wrapped to 0.
    std::optional<std::uint16_t> code;
  } cases[] = {{"0", 0},        {"65535", 0xFFFF}, {"0xffff", 0xFFFF}, {"0XB007", 0xB007},
               {"65536", {}},   {"0x", {}},        {"0x1g", {}},       {"-0x1", {}},
               {"1_000", 1000}, {"", {}},          {"0x123456789", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_bootloader_code(c.text), c.code) << c.text;

  EXPECT_EQ(default_script_interpreter("windows"), "python");
  EXPECT_EQ(default_script_interpreter("linux"), "python3");
  EXPECT_EQ(default_script_interpreter("macos"), "python3");
}

TEST(FirmwareSettings, TheSimulatedBusGivesItsOwnBootloaderCodeUnlessASettingDoes) {
  const auto simulated = link::parse_bus_choice("sim");
  const auto real = link::parse_bus_choice("socketcand://127.0.0.1:29536");
  const auto own = firmware_settings_in_force(std::nullopt, "", simulated, "linux").bootloader_code;
  // Stops the test here if there is no code, since two empty optionals would compare equal below
  // and prove nothing.
  ASSERT_TRUE(own) << "the simulated controllers take a code of their own";
  EXPECT_EQ(own,
            firmware_settings_in_force(std::nullopt, "", link::parse_bus_choice("sim:5"), "linux")
                .bootloader_code);
  // A given code wins over the simulated bus's own.
  EXPECT_EQ(firmware_settings_in_force(0x1234, "", simulated, "linux").bootloader_code, 0x1234);
  EXPECT_FALSE(firmware_settings_in_force(std::nullopt, "", real, "linux").bootloader_code);
  EXPECT_FALSE(
      firmware_settings_in_force(std::nullopt, "", link::BusChoice{}, "linux").bootloader_code);
  // A code of 0 counts as given, so it must not be mistaken for a missing one, which on a real bus
  // stays empty.
  EXPECT_EQ(firmware_settings_in_force(0, "", real, "linux").bootloader_code, 0);
  EXPECT_EQ(firmware_settings_in_force(std::nullopt, "", real, "windows").script_interpreter,
            "python");
  // An interpreter that was set is kept whole, arguments included; only an empty text falls back
  // to the system's default.
  EXPECT_EQ(firmware_settings_in_force(std::nullopt, "py -3", real, "windows").script_interpreter,
            "py -3");
}

}  // namespace
}  // namespace vantle::operations
