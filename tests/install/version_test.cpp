// Every program tells the package's version in GNU style on --version, with
// exit status 0 and nothing on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/process.hpp"

namespace vantle::test {
namespace {

struct Program {
  const char* path;
  const char* version_line;
};

// The version is the project's, given to this test by the build; the lines
// are what a user and help2man read.
const Program kPrograms[] = {
    {VANTLE_UTILITY_PATH, "vantle-utility " VANTLE_VERSION},
    {VANTLE_RUNNER_PATH, "canopen_runner (vantle-utility) " VANTLE_VERSION},
    {VANTLE_SIM_PATH, "vantle-sim (vantle-utility) " VANTLE_VERSION},
};

TEST(VersionOption, EveryProgramPrintsOneGnuStyleLineAndSucceeds) {
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.path);
    Command command;
    command.argv = {p.path, "--version"};
    // No display and no bus: --version answers before either is touched.
    command.env = {"DISPLAY=", "VANTLE_CAN_BUS=sim"};
    command.limit = std::chrono::seconds(30);
    const auto out = run(command);
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(out.output, std::string(p.version_line) + "\n");
  }
}

}  // namespace
}  // namespace vantle::test
