// What the window shows for values read from a node, and the command line.
#include "app/readouts.hpp"

#include <gtest/gtest.h>

#include "app/options.hpp"
#include "util/real_text.hpp"

namespace vantle::app {
namespace {

TEST(Readouts, VersionWordFields) {
  EXPECT_EQ(get_version(0x01000203), "1.2.3");
  EXPECT_EQ(get_version(0x02010005), "2.256.5");
  EXPECT_EQ(get_version(16777216), "1.0.0");
  EXPECT_EQ(get_version(0xFFFFFFFF), "255.65535.255");
}

TEST(Readouts, ModeReadBackValuesRoundHalfToEven) {
  EXPECT_EQ(format_rounded(output_torque_mnm(500, 100, kGearRatio)), "961");
  struct Case {
    double velocity;
    const char* rpm;
  } cases[] = {{900, "1"}, {-900, "-1"}, {600, "0"}, {-600, "0"}, {0, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_rounded(output_speed_rpm(c.velocity, kGearRatio)), c.rpm) << c.velocity;
  }
  // 100 RPM at the output is 131241.65680473374 counts/s at the motor.
  EXPECT_EQ(format_rounded(output_speed_rpm(131241.65680473374, kGearRatio)), "100");
}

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
    EXPECT_EQ(channel_for_port(c.os, c.port), c.channel) << c.os << c.port;
}

TEST(Options, CommandLine) {
  auto o = parse_options({}, nullptr);
  EXPECT_FALSE(o.bus);
  EXPECT_EQ(o.support_url, "");
  o = parse_options({"--simulate"}, "https://env.example");
  ASSERT_TRUE(o.bus);
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 7}));
  EXPECT_EQ(o.support_url, "https://env.example");
  o = parse_options({"--simulate=3,5,9", "--support-url", "https://x.example"}, "https://env");
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(o.support_url, "https://x.example");
  EXPECT_TRUE(parse_options({"--help"}, nullptr).help);
  for (auto bad : {std::vector<std::string>{"--simulate=0"}, {"--support-url"}, {"--frobnicate"}}) {
    EXPECT_THROW(parse_options(bad, nullptr), std::invalid_argument) << bad[0];
  }
  EXPECT_NE(usage().find("--simulate"), std::string::npos);
}

}  // namespace
}  // namespace vantle::app
