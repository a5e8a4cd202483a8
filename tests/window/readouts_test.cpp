// What the window shows for values read from a node, and the command line.
#include "app/readouts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/options.hpp"
#include "drive/motion.hpp"
#include "link/bus_choice.hpp"
#include "util/real_text.hpp"

namespace vantle::app {
namespace {

// Checks how raw node values become display text, which channel a port name maps to on each
// system, and how options, environment and bus choice settle the settings. The version word splits
// into 8, 16 and 8 bits: 0x02010005 gives 02, 0x0100 and 05, shown as 2.256.5. The option tests
// feed parse_options a made-up environment from env_of, so the variables of the machine running
// them have no effect. Its result then goes with a bus choice to bootloader_code_in_force.
TEST(Readouts, VersionWordFields) {
  EXPECT_EQ(get_version(0x01000203), "1.2.3");
  EXPECT_EQ(get_version(0x02010005), "2.256.5");
  EXPECT_EQ(get_version(16777216), "1.0.0");
  EXPECT_EQ(get_version(0xFFFFFFFF), "255.65535.255");
}

TEST(Readouts, ModeReadBackValuesRoundHalfToEven) {
  // 500 per mille of a 100 mNm rating is 50 mNm at the motor; times the gear ratio of about 19.225
  // that is 961.24 mNm at the output.
  EXPECT_EQ(format_rounded(drive::output_torque_mnm(500, 100, kGearRatio)), "961");
  struct Case {
    double velocity;
    const char* rpm;
  } cases[] = {{900, "1"}, {-900, "-1"}, {600, "0"}, {-600, "0"}, {0, "0"}};
  // One RPM at the output is about 1312.4 counts/s, so 900 is 0.69 and rounds to 1, while 600 is
  // 0.46 and rounds to 0. The -600 case must give "0", without a minus sign.
  for (const auto& c : cases) {
    EXPECT_EQ(format_rounded(drive::output_speed_rpm(c.velocity, kGearRatio)), c.rpm) << c.velocity;
  }
  // 100 RPM at the output is 131241.65680473374 counts/s at the motor.
  EXPECT_EQ(format_rounded(drive::output_speed_rpm(131241.65680473374, kGearRatio)), "100");
}

// On Linux the port name is the channel. On Windows ports count from 0 and channels from 1, so
// can2 becomes bus 3. On macOS can2 maps to bus 1, and an unknown system has no channel at all.
TEST(Readouts, ChannelForEachSystem) {
  struct Case {
    const char* os;
    const char* port;
    std::optional<std::string> channel;
  } cases[] = {
      {"linux", "can0", "can0"},           {"linux", "can3", "can3"},
      {"windows", "can0", "PCAN_USBBUS1"}, {"windows", "can2", "PCAN_USBBUS3"},
      {"windows", "can3", "PCAN_USBBUS4"}, {"macos", "can2", "PCAN_USBBUS1"},
      {"other", "can0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link::port_channel(c.os, c.port), c.channel) << c.os << c.port;
}

/// An environment made of the given variables only.
Environment env_of(std::map<std::string, std::string> vars) {
  // The returned function shares ownership of the map, so the texts it points to live as long as
  // it does.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

TEST(Options, CommandLine) {
  const auto none = env_of({});
  auto o = parse_options({}, none);
  EXPECT_FALSE(o.bus);
  EXPECT_EQ(o.support_url, "");
  EXPECT_FALSE(o.bootloader_code);
  EXPECT_EQ(o.script_interpreter, "");
  o = parse_options({"--simulate"}, env_of({{"VANTLE_SUPPORT_URL", "https://env.example"}}));
  ASSERT_TRUE(o.bus);
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 7}));
  EXPECT_EQ(o.support_url, "https://env.example");
  // The address is given both ways here, and the one on the command line wins.
  o = parse_options({"--simulate=3,5,9", "--support-url", "https://x.example"},
                    env_of({{"VANTLE_SUPPORT_URL", "https://env"}}));
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(o.support_url, "https://x.example");
  EXPECT_TRUE(parse_options({"--help"}, none).help);
  // Covers options without their value, an unknown option, node 0 and codes that are out of range
  // or not numeric. Each must throw and not fall back to a default.
  for (auto bad : {std::vector<std::string>{"--simulate=0"},
                   {"--support-url"},
                   {"--frobnicate"},
                   {"--bootloader-code"},
                   {"--bootloader-code", "0x10000"},
                   {"--bootloader-code=twelve"},
                   {"--script-interpreter"}}) {
    EXPECT_THROW(parse_options(bad, none), std::invalid_argument) << bad[0];
  }
  EXPECT_THROW(parse_options({}, env_of({{"VANTLE_BOOTLOADER_CODE", "-1"}})),
               std::invalid_argument);
  const auto text = usage();
  for (const char* word : {"--simulate", "--bootloader-code", "--script-interpreter",
                           "VANTLE_BOOTLOADER_CODE", "VANTLE_SCRIPT_INTERPRETER"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

TEST(Options, FirmwareSettingsComeFromTheOptionElseTheEnvironment) {
  const auto env =
      env_of({{"VANTLE_BOOTLOADER_CODE", "0x1234"}, {"VANTLE_SCRIPT_INTERPRETER", "py -3"}});
  auto o = parse_options({}, env);
  EXPECT_EQ(o.bootloader_code, 0x1234);
  EXPECT_EQ(o.script_interpreter, "py -3");
  o = parse_options({"--bootloader-code=4660", "--script-interpreter", "/opt/py/bin/python3"}, env);
  EXPECT_EQ(o.bootloader_code, 4660);
  EXPECT_EQ(o.script_interpreter, "/opt/py/bin/python3");

  // An empty optional marks text that is refused. Zero is a valid code and so differs from no
  // code. The limit is 65535, either case of the 0x prefix works, and a prefix without digits or a
  // sign before it is refused.
  struct Case {
    const char* text;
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

TEST(Options, TheSimulatedBusGivesItsOwnBootloaderCodeUnlessASettingDoes) {
  const auto none = env_of({});
  const auto simulated = link::parse_bus_choice("sim");
  const auto real = link::parse_bus_choice("socketcand://127.0.0.1:29536");
  // The value itself is not fixed here, only that there is one. The check below must stop the test
  // if it is missing, since two empty results would compare equal.
  const auto own = bootloader_code_in_force(parse_options({}, none), simulated);
  ASSERT_TRUE(own) << "the simulated controllers take a code of their own";
  EXPECT_EQ(own, bootloader_code_in_force(parse_options({"--simulate=5"}, none), simulated));
  EXPECT_EQ(bootloader_code_in_force(parse_options({"--bootloader-code=0x1234"}, none), simulated),
            0x1234);
  // The environment overrides the simulated bus's own code just as the option does.
  EXPECT_EQ(bootloader_code_in_force(parse_options({}, env_of({{"VANTLE_BOOTLOADER_CODE", "7"}})),
                                     simulated),
            7);
  // A real bus brings no code of its own, so without a setting the result stays empty; a default
  // BusChoice behaves the same way.
  EXPECT_FALSE(bootloader_code_in_force(parse_options({}, none), real));
  EXPECT_FALSE(bootloader_code_in_force(parse_options({}, none), link::BusChoice{}));
  // An explicit 0 counts as a setting. An empty optional never equals 0, so this fails if zero is
  // mistaken for unset.
  EXPECT_EQ(bootloader_code_in_force(parse_options({"--bootloader-code=0"}, none), real), 0);
}

}  // namespace
}  // namespace vantle::app
