// The programs on Windows as a technician's PC runs them: copied into a
// folder of their own with the PCAN-Basic library and blhost beside them,
// reaching vantle-sim's nodes through the library's real calls (a stand-in
// PCANBasic.dll that speaks to vantle-sim over TCP), and flashing a node on
// bootloader 1.0.0 through blhost (a stand-in that records its arguments).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/vantle/bootloader_code.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/portable.hpp"
#include "support/text_lines.hpp"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
  return text_lines(text_of(file));
}

class WindowsPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_scratch_folder("vantle-windows");
    bin_ = folder_ / "bin";
    fs::create_directories(bin_);
    for (const char* file : {VANTLE_CLI_PATH, VANTLE_RUNNER_PATH, VANTLE_PCAN_STANDIN_PATH,
                             VANTLE_BLHOST_STANDIN_PATH})
      fs::copy_file(file, bin_ / fs::path(file).filename());
    fs::copy_file("vantle4.eds", bin_ / "vantle4.eds");
    clear_environment("VANTLE_CAN_BUS");
    set_environment("VANTLE_PCAN_STANDIN_LOG", (folder_ / "pcan.log").string());
    set_environment("VANTLE_BLHOST_RECORD", (folder_ / "blhost.txt").string());
  }
  void TearDown() override {
    sim_.reset();
    clear_environment("VANTLE_PCAN_STANDIN");
    clear_environment("VANTLE_PCAN_STANDIN_LOG");
    clear_environment("VANTLE_BLHOST_RECORD");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  /// vantle-sim with `nodes`, its bootloaders at `bootloader`, behind the
  /// stand-in library.
  void start_sim(const std::string& nodes, const std::string& bootloader = "2.1.0") {
    set_environment(sim::kBootloaderVersionVariable, bootloader);
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", nodes});
    clear_environment(sim::kBootloaderVersionVariable);
    set_environment("VANTLE_PCAN_STANDIN", "127.0.0.1:" + std::to_string(announced_port(*sim_)));
  }

  /// Runs a copied program from bin\ with `args`; its standard output, and
  /// its exit status in `status`.
  std::string run(const std::string& program, const std::vector<std::string>& args, int& status) {
    std::vector<std::string> argv{(bin_ / (program + ".exe")).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, (folder_ / (program + "-stderr.txt")).string());
    std::string out;
    try {
      for (;;)
        out += child.read_line(std::chrono::seconds(120)) + "\n";
    } catch (const std::exception&) {
      // The end of its output.
    }
    status = child.wait();
    return out;
  }

  /// The stand-in's lines that open and close channels.
  std::vector<std::string> pcan_calls() const {
    std::vector<std::string> calls;
    for (const auto& line : lines_of(folder_ / "pcan.log")) {
      if (line.rfind("CAN_Initialize ", 0) == 0 || line.rfind("CAN_Uninitialize ", 0) == 0)
        calls.push_back(line);
    }
    return calls;
  }

  fs::path folder_;
  fs::path bin_;
  std::unique_ptr<ChildProcess> sim_;
};

TEST_F(WindowsPrograms, EachPortOpensItsPcanUsbChannel) {
  start_sim("3,7");
  const struct {
    std::vector<std::string> port;
    const char* channel;
  } cases[] = {{{}, "0x51"}, {{"--port", "can0"}, "0x51"}, {{"--port", "can2"}, "0x53"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    fs::remove(folder_ / "pcan.log");
    std::vector<std::string> args = c.port;
    args.insert(args.end(), {"--json", "scan"});
    int status = -1;
    const auto out = run("vantle-cli", args, status);
    EXPECT_EQ(status, 0) << out << text_of(folder_ / "vantle-cli-stderr.txt");
    const auto document = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << out;
    std::vector<int> found;
    for (const auto& node : document["nodes"])
      found.push_back(node["node"].get<int>());
    EXPECT_EQ(found, (std::vector<int>{3, 7}));
    // One channel, opened at 1 Mbit/s and closed again.
    const auto calls = pcan_calls();
    ASSERT_EQ(calls.size(), 2u) << text_of(folder_ / "pcan.log");
    EXPECT_EQ(calls[0], std::string("CAN_Initialize ") + c.channel + " 0x14");
    EXPECT_EQ(calls[1], std::string("CAN_Uninitialize ") + c.channel);
  }
}

TEST_F(WindowsPrograms, TheRunnerLoadsAScriptThroughThePcanChannel) {
  start_sim("3");
  int status = -1;
  const auto out =
      run("canopen_runner", {"can0", "3", (bin_ / "vantle4.eds").string(), "config/example.csv"},
          status);
  EXPECT_EQ(status, 0) << out << text_of(folder_ / "canopen_runner-stderr.txt");
  const auto calls = pcan_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "CAN_Initialize 0x51 0x14");
}

#ifdef VANTLE_UTILITY_PATH
TEST_F(WindowsPrograms, TheWindowFindsTheNodesOnItsPcanChannel) {
  fs::copy_file(VANTLE_UTILITY_PATH, bin_ / fs::path(VANTLE_UTILITY_PATH).filename());
  fs::copy("images", bin_ / "images", fs::copy_options::recursive);
  start_sim("3,7");
  int status = -1;
  const auto out = run("vantle-utility", {"--quit-after-start"}, status);
  EXPECT_EQ(status, 0) << out << text_of(folder_ / "vantle-utility-stderr.txt");
  const auto log = text_lines(out);
  for (const char* line : {"Found node 3!", "Found node 7!"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << out;
  // Port can0, the window's first, is the first PCAN-USB channel, opened
  // once. The window ends its process on close without closing the channel;
  // Windows releases it with the process.
  const auto calls = pcan_calls();
  ASSERT_FALSE(calls.empty()) << text_of(folder_ / "pcan.log");
  EXPECT_EQ(calls[0], "CAN_Initialize 0x51 0x14");
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("CAN_Initialize ", 0) == 0; }),
            1)
      << text_of(folder_ / "pcan.log");
}
#endif

TEST_F(WindowsPrograms, BootloaderOneIsFlashedByBlhostFromTheProgramsFolderInThreeRuns) {
  start_sim("5", "1.0.0");
  const auto firmware = folder_ / "firmware";
  fs::create_directories(firmware);
  const auto image = firmware / "vantle image 1.0.bin";
  std::ofstream(image, std::ios::binary) << "image";
  int status = -1;
  run("vantle-cli",
      {"--bootloader-code", std::to_string(sim::kBootloaderEntryCode), "firmware", image.string(),
       "--node", "5"},
      status);
  const auto runs = lines_of(folder_ / "blhost.txt");
  ASSERT_EQ(runs.size(), 3u) << text_of(folder_ / "vantle-cli-stderr.txt");
  EXPECT_EQ(runs[0], "-p\tcan0,5\tflash-erase-all");
  EXPECT_EQ(runs[1], "-p\tcan0,5\twrite-memory\t0x8000\t" + image.string());
  EXPECT_EQ(runs[2], "-p\tcan0,5\treset");
}

}  // namespace
}  // namespace vantle::test
