// The window's command line, and the settings it takes from the environment.
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vantle::app {
namespace {

/// An environment made of the given variables only.
Environment env_of(std::map<std::string, std::string> vars) {
  // The map sits behind a shared pointer held by the returned function, so the character pointers
  // it hands out outlive this call. They stay valid as long as the function or a copy of it
  // exists.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    auto it = shared->find(name);
    // An unset variable gives null, which differs from one set to an empty text.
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
  // Without a list, the switch simulates nodes 3 and 7. The check must stop the test, as the next
  // line reads through the optional.
  ASSERT_TRUE(o.bus);
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 7}));
  EXPECT_EQ(o.support_url, "https://env.example");
  o = parse_options({"--simulate=3,5,9", "--support-url", "https://x.example"},
                    env_of({{"VANTLE_SUPPORT_URL", "https://env"}}));
  EXPECT_EQ(o.bus->sim_nodes, (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(o.support_url, "https://x.example");
  EXPECT_TRUE(parse_options({"--help"}, none).help);
  // The first entry names its type so that the bare lists after it convert to the same vector.
  // 0x10000 is 65536, one more than 16 bits hold.
  for (auto bad : {std::vector<std::string>{"--simulate=0"},
                   {"--support-url"},
                   {"--frobnicate"},
                   {"--bootloader-code"},
                   {"--bootloader-code", "0x10000"},
                   {"--bootloader-code=twelve"},
                   {"--script-interpreter"}}) {
    EXPECT_THROW(parse_options(bad, none), std::invalid_argument) << bad[0];
  }
  // A bad code in the environment is refused just like one on the command line.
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
  // 4660 is 0x1234 in decimal, so this is the same code in another notation; the changed
  // interpreter shows the option winning over the environment.
  EXPECT_EQ(o.bootloader_code, 4660);
  EXPECT_EQ(o.script_interpreter, "/opt/py/bin/python3");
}

TEST(Options, HelpNamesTheSimulatedBootloaderVersionSetting) {
  EXPECT_NE(usage().find("VANTLE_SIM_BOOTLOADER_VERSION"), std::string::npos);
  EXPECT_NE(usage().find("MAJOR.MINOR.PATCH"), std::string::npos);
}

}  // namespace
}  // namespace vantle::app
