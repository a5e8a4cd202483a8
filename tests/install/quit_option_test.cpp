// The option that lets a script start the installed window and have it close
// by itself once start-up has finished.
#include <gtest/gtest.h>

#include "app/options.hpp"

namespace vantle::app {
namespace {

Options parse(const std::vector<std::string>& args) {
  return parse_options(args, [](const char*) -> const char* { return nullptr; });
}

TEST(QuitAfterStartOption, IsOffUnlessGivenAndTakesNoValue) {
  EXPECT_FALSE(parse({}).quit_after_start);
  EXPECT_FALSE(parse({"--simulate"}).quit_after_start);
  EXPECT_TRUE(parse({"--quit-after-start"}).quit_after_start);
  const auto both = parse({"--simulate=3", "--quit-after-start"});
  EXPECT_TRUE(both.quit_after_start);
  EXPECT_EQ(both.bus, link::parse_bus_choice("sim:3"));
  for (const char* bad : {"--quit-after-start=1", "--quit-after-starts"})
    EXPECT_THROW(parse({bad}), std::invalid_argument) << bad;
}

TEST(QuitAfterStartOption, HelpSaysWhatItIsFor) {
  const std::string text = usage();
  EXPECT_NE(text.find("[--quit-after-start]"), std::string::npos);
  EXPECT_NE(text.find("  --quit-after-start  close the window as soon as start-up has finished"),
            std::string::npos);
  EXPECT_NE(text.find("scripted checks"), std::string::npos);
}

}  // namespace
}  // namespace vantle::app
