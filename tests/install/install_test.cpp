// The installation as a user meets it: `cmake --install` into a scratch
// prefix, the window started the way its desktop entry starts it (command
// and working directory read from the installed entry) on the simulated bus,
// and what the window says when a file it reads is missing from that folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "install/desktop_entry.hpp"
#include "install/png.hpp"
#include "install/process.hpp"
#include "support/child_process.hpp"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const fs::path kSource = VANTLE_SOURCE_DIR;
constexpr const char* kPrograms[] = {"vantle-utility", "canopen_runner", "vantle-sim",
                                     "vantle-cli"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A fresh folder under the system's temporary one, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "vantle-install-XXXXXX").string();
    if (!mkdtemp(name.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(name);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The display the installed window opens: the test's own, else an Xvfb
/// started for this test program.
class Display {
 public:
  Display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d)
      return;
    try {
      xvfb_ = std::make_unique<ChildProcess>(
          Strings{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
      // Xvfb writes its display number once it takes connections.
      setenv("DISPLAY", (":" + xvfb_->read_line()).c_str(), 1);
    } catch (const std::runtime_error&) {
      throw std::runtime_error("no DISPLAY, and no Xvfb could be started");
    }
  }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
};

/// One installation: `cmake --install` of the build tree into `prefix`.
struct Installation {
  explicit Installation(const fs::path& prefix) : prefix(prefix) {
    Command install;
    install.argv = {VANTLE_CMAKE, "--install", VANTLE_BUILD_DIR, "--prefix", prefix.string()};
    install.limit = std::chrono::seconds(120);
    const auto out = run(install);
    if (out.status != 0)
      throw std::runtime_error("cmake --install failed:\n" + out.output);
    entry = desktop_entry(read_file(applications() / "vantle-utility.desktop"));
  }
  fs::path bin() const { return prefix / VANTLE_BINDIR; }
  fs::path data() const { return prefix / VANTLE_DATADIR / "vantle-utility"; }
  fs::path applications() const { return prefix / VANTLE_DATADIR / "applications"; }

  fs::path prefix;
  std::map<std::string, std::string> entry;
};

/// The installed window, started with `args` after the desktop entry's
/// command, in `cwd` (the entry's Path= when empty).
Outcome start_window(const Installation& at, const Strings& args, std::string cwd = {},
                     Command command = {}) {
  // The window's log file goes to the scratch folder, not the tester's home.
  if (std::none_of(command.env.begin(), command.env.end(),
                   [](const std::string& e) { return e.starts_with("XDG_STATE_HOME="); }))
    command.env.push_back("XDG_STATE_HOME=" + (at.prefix.parent_path() / "state").string());
  command.argv = exec_command(at.entry.at("Exec"));
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.cwd = cwd.empty() ? at.entry.at("Path") : cwd;
  return run(command);
}

/// The lines of `log` that contain `part`.
Strings lines_with(const std::string& log, const std::string& part) {
  Strings out;
  for (const auto& line : lines_of(log)) {
    if (line.find(part) != std::string::npos)
      out.push_back(line);
  }
  return out;
}

class InstalledCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<Display>();
    scratch_ = std::make_unique<ScratchDir>();
    plain_ = std::make_unique<Installation>(scratch_->path() / "prefix");
  }
  static void TearDownTestSuite() {
    plain_.reset();
    scratch_.reset();
    display_.reset();
  }

  // A failed installation has been reported by the suite's set-up.
  void SetUp() override { ASSERT_TRUE(plain_) << "no installation to check"; }

  /// A copy of the whole installation whose data folder lacks `left_out`
  /// (paths in it); the programs look there after their working directory.
  /// Returns the copy's data folder.
  static fs::path data_copy_without(const std::string& name, const Strings& left_out) {
    const auto prefix = scratch_->path() / name;
    fs::copy(plain_->prefix, prefix, fs::copy_options::recursive);
    copies_[prefix / VANTLE_DATADIR / "vantle-utility"] = prefix;
    for (const auto& path : left_out)
      fs::remove(prefix / VANTLE_DATADIR / "vantle-utility" / path);
    return prefix / VANTLE_DATADIR / "vantle-utility";
  }
  /// The window of the copy whose data folder is `data`, started there.
  static Outcome start_copy(const fs::path& data, const Strings& args, Command command = {}) {
    Installation copy = *plain_;
    copy.prefix = copies_.at(data);
    copy.entry["Exec"] = (copy.bin() / "vantle-utility").string();
    return start_window(copy, args, data.string(), command);
  }

  static std::unique_ptr<Display> display_;
  static std::unique_ptr<ScratchDir> scratch_;
  static std::unique_ptr<Installation> plain_;
  static std::map<fs::path, fs::path> copies_;  // data folder -> prefix
};

std::unique_ptr<Display> InstalledCopy::display_;
std::unique_ptr<ScratchDir> InstalledCopy::scratch_;
std::unique_ptr<Installation> InstalledCopy::plain_;
std::map<fs::path, fs::path> InstalledCopy::copies_;

TEST_F(InstalledCopy, HoldsTheProgramsAndTheFilesTheyRead) {
  for (const char* program : kPrograms) {
    const auto path = plain_->bin() / program;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none) << path;
  }
  // Every file the programs read from their working directory, as it is in
  // the source tree.
  Strings data{"vantle4.eds"};
  for (const char* folder : {"images", "config"}) {
    for (const auto& f : fs::recursive_directory_iterator(kSource / folder)) {
      if (f.is_regular_file())
        data.push_back(fs::relative(f.path(), kSource).string());
    }
  }
  ASSERT_GT(data.size(), 6u);
  for (const auto& file : data) {
    ASSERT_TRUE(fs::is_regular_file(plain_->data() / file)) << file;
    EXPECT_EQ(read_file(plain_->data() / file), read_file(kSource / file)) << file;
  }
}

TEST_F(InstalledCopy, HasItsIconInTheThemeFolderOfItsSize) {
  Strings found;
  for (const auto& size :
       fs::directory_iterator(plain_->prefix / VANTLE_DATADIR / "icons/hicolor")) {
    if (fs::exists(size.path() / "apps/vantle-utility.png"))
      found.push_back(size.path().filename().string());
  }
  ASSERT_EQ(found.size(), 1u);
  const auto icon =
      plain_->prefix / VANTLE_DATADIR / "icons/hicolor" / found[0] / "apps/vantle-utility.png";
  EXPECT_EQ(found[0], png_size(icon));
  EXPECT_EQ(read_file(icon), read_file(kSource / "images/CorvaneIcon.png"));
  // And scalable, for any size a menu or dock asks for.
  const auto svg =
      plain_->prefix / VANTLE_DATADIR / "icons/hicolor/scalable/apps/vantle-utility.svg";
  EXPECT_NE(read_file(svg).find("<svg"), std::string::npos) << svg;
}

TEST_F(InstalledCopy, DesktopEntryStartsTheWindowInItsDataFolder) {
  const std::map<std::string, std::string> expected{
      {"Type", "Application"},
      {"Name", "Vantle Utility"},
      {"Exec", (plain_->bin() / "vantle-utility").string()},
      {"Path", plain_->data().string()},
      {"Icon", "vantle-utility"},
      {"Terminal", "false"},
      {"Categories", "Science;Electronics;Engineering;"},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(plain_->entry[key], value) << key;
  EXPECT_FALSE(plain_->entry["Comment"].empty());
}

// Where the prefix has a blank, Exec= quotes the program and Path= holds it
// as it is.
TEST_F(InstalledCopy, StartsFromItsDesktopEntryAndClosesAfterStartUp) {
  const Installation spaced(scratch_->path() / "prefix with blank");
  EXPECT_EQ(spaced.entry.at("Path"), spaced.data().string());
  for (const Installation* at : std::vector<const Installation*>{plain_.get(), &spaced}) {
    SCOPED_TRACE(at->prefix.string());
    ASSERT_EQ(exec_command(at->entry.at("Exec")), Strings{(at->bin() / "vantle-utility").string()});
    const auto out = start_window(*at, {"--simulate", "--quit-after-start"});
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.status, 0) << out.output;
    const auto log = lines_of(out.output);
    const auto selected = std::find(log.begin(), log.end(), "Selected node = 3");
    EXPECT_NE(selected, log.end()) << out.output;
    EXPECT_NE(std::find(selected, log.end(), "Closing Frame..."), log.end()) << out.output;
    EXPECT_TRUE(lines_with(out.output, "Cannot read").empty()) << out.output;
  }
}

// From a folder that holds none of their files, the installed programs find
// them in the installation's data folder: the window its description and
// pictures, the runner the EDS and script named relative to it (and its
// simulated nodes that EDS), vantle-sim its description, vantle-cli its
// description and the script.
TEST_F(InstalledCopy, ProgramsFindTheirFilesInTheDataFolderFromAnywhere) {
  const auto elsewhere = scratch_->path() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto window =
      start_window(*plain_, {"--simulate", "--quit-after-start"}, elsewhere.string());
  EXPECT_EQ(window.status, 0) << window.output;
  EXPECT_EQ(lines_with(window.output, "Selected node = 3").size(), 1u) << window.output;
  EXPECT_TRUE(lines_with(window.output, "Cannot read").empty()) << window.output;

  Command runner;
  runner.argv = {(plain_->bin() / "canopen_runner").string(), "can0", "3", "vantle4.eds",
                 "config/example.csv"};
  runner.cwd = elsewhere.string();
  runner.env = {"VANTLE_CAN_BUS=sim"};
  const auto ran = run(runner);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(lines_of(ran.output),
            (Strings{"can_device=can0", "can_id=3", "edsfile=vantle4.eds",
                     "csvfile=config/example.csv", "Establishing a new network...",
                     "Connection succeeded, adding CANopen node...", "Done"}));

  Command sim;
  sim.argv = {(plain_->bin() / "vantle-sim").string(), "--port", "0"};
  sim.cwd = elsewhere.string();
  sim.enough = [](const std::string& out) { return out.find("listening on") != std::string::npos; };
  const auto served = run(sim);
  EXPECT_FALSE(served.timed_out) << served.output;
  EXPECT_TRUE(served.output.starts_with("vantle-sim listening on 127.0.0.1:")) << served.output;

  Command cli;
  cli.argv = {(plain_->bin() / "vantle-cli").string(),
              "--simulate=3",
              "upload",
              "config/example.csv",
              "--node",
              "3"};
  cli.cwd = elsewhere.string();
  const auto uploaded = run(cli);
  EXPECT_EQ(uploaded.status, 0) << uploaded.output;
  EXPECT_EQ(lines_with(uploaded.output, "Success!").size(), 1u) << uploaded.output;
}

// The runner's simulated nodes are built from the EDS on its command line,
// not from a vantle4.eds that happens to be in the working directory.
TEST_F(InstalledCopy, RunnersSimulatedNodesUseTheEdsItIsGiven) {
  const auto here = scratch_->path() / "with-broken-eds";
  fs::create_directories(here);
  std::ofstream(here / "vantle4.eds") << "[not an EDS\n";
  fs::copy_file(plain_->data() / "vantle4.eds", here / "good.eds");
  fs::copy_file(plain_->data() / "config/example.csv", here / "example.csv");
  Command runner;
  runner.argv = {(plain_->bin() / "canopen_runner").string(), "can0", "3", "good.eds",
                 "example.csv"};
  runner.cwd = here.string();
  runner.env = {"VANTLE_CAN_BUS=sim"};
  const auto ran = run(runner);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(lines_of(ran.output).back(), "Done") << ran.output;
}

// The log on disk holds what standard output shows, each line time-stamped;
// a log file that cannot be written costs one line and nothing else.
TEST_F(InstalledCopy, LogsToItsStateFolderAndGoesOnWithoutIt) {
  Command good;
  const auto state = scratch_->path() / "good-state";
  good.env = {"XDG_STATE_HOME=" + state.string()};
  const auto out = start_window(*plain_, {"--simulate", "--quit-after-start"}, {}, good);
  ASSERT_EQ(out.status, 0) << out.output;
  std::ifstream in(state / "vantle-utility/vantle-utility.log");
  Strings on_disk;
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} vantle-utility\[\d+\] (.*))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    on_disk.push_back(std::regex_match(line, m, stamped) ? m[1].str()
                                                         : "<not stamped: " + line + ">");
  }
  // The file's first line names the program, its version, its arguments and
  // its bus; standard output does not repeat it.
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(on_disk.front(), "vantle-utility " VANTLE_VERSION
                             " started: --simulate --quit-after-start; bus: sim:3,7");
  on_disk.erase(on_disk.begin());
  // Standard error (the toolkit's warnings, say) is not the log.
  const auto shown = lines_of(out.output);
  auto at = shown.begin();
  for (const auto& line : on_disk) {
    at = std::find(at, shown.end(), line);
    ASSERT_NE(at, shown.end()) << "not on standard output, or out of order: " << line;
  }
  for (const char* line :
       {"Establishing a new network...", "Selected node = 3", "Closing Frame..."})
    EXPECT_NE(std::find(on_disk.begin(), on_disk.end(), line), on_disk.end()) << line;

  std::ofstream(scratch_->path() / "not-a-folder") << "x";
  Command bad;
  bad.env = {"XDG_STATE_HOME=" + (scratch_->path() / "not-a-folder").string()};
  const auto without = start_window(*plain_, {"--simulate", "--quit-after-start"}, {}, bad);
  EXPECT_EQ(without.status, 0) << without.output;
  Strings extra;
  const auto usual = lines_of(out.output);
  for (const auto& line : lines_of(without.output)) {
    if (std::find(usual.begin(), usual.end(), line) == usual.end())
      extra.push_back(line);
  }
  ASSERT_EQ(extra.size(), 1u) << without.output;
  EXPECT_NE(extra[0].find("cannot"), std::string::npos) << extra[0];
  EXPECT_NE(extra[0].find("not-a-folder/vantle-utility/vantle-utility.log"), std::string::npos)
      << extra[0];
  EXPECT_EQ(lines_of(without.output).size(), usual.size() + 1) << without.output;
}

TEST_F(InstalledCopy, NamesAMissingEdsAndTheFolderItLookedInOnTheSimulatedBus) {
  const auto folder = data_copy_without("no-eds-sim", {"vantle4.eds"});
  const std::string reason =
      "Cannot read EDS file vantle4.eds in " + folder.string() + ": No such file or directory";
  Command stop_at_dialog;
  // The window waits on its dialog naming the file after this line.
  stop_at_dialog.enough = [reason](const std::string& log) {
    return log.find(reason + "\n") != std::string::npos;
  };
  stop_at_dialog.limit = std::chrono::seconds(60);
  const auto out = start_copy(folder, {"--simulate"}, stop_at_dialog);
  ASSERT_FALSE(out.timed_out) << out.output;
  const auto log = lines_of(out.output);
  EXPECT_NE(std::find(log.begin(), log.end(), reason), log.end()) << out.output;
  // Named as the missing file, not as a missing bus.
  EXPECT_EQ(std::find(log.begin(), log.end(), "No CAN driver found!"), log.end()) << out.output;
}

// On a real bus too (vantle-sim has its own description, --eds): start-up
// names the window's missing file, and --quit-after-start ends on it with
// status 1 instead of waiting on the dialog.
TEST_F(InstalledCopy, NamesAMissingEdsAndTheFolderItLookedInOnARealBus) {
  const auto folder = data_copy_without("no-eds-socketcand", {"vantle4.eds"});
  ChildProcess sim({(plain_->bin() / "vantle-sim").string(), "--port", "0", "--nodes", "3", "--eds",
                    (plain_->data() / "vantle4.eds").string()});
  const auto port = announced_port(sim);
  Command on_server;
  on_server.env = {"VANTLE_CAN_BUS=socketcand://127.0.0.1:" + std::to_string(port)};
  const auto out = start_copy(folder, {"--quit-after-start"}, on_server);
  EXPECT_FALSE(out.timed_out) << out.output;
  EXPECT_EQ(out.status, 1) << out.output;
  const std::string reason =
      "Cannot read EDS file vantle4.eds in " + folder.string() + ": No such file or directory";
  const auto log = lines_of(out.output);
  EXPECT_NE(std::find(log.begin(), log.end(), reason), log.end()) << out.output;
  EXPECT_EQ(lines_with(out.output, "vantle-utility: start-up failed: " + reason).size(), 1u)
      << out.output;
}

TEST_F(InstalledCopy, NamesMissingImagesAndTheirFolderOnceAtStartUp) {
  const auto folder =
      data_copy_without("no-dial", {"images/dialnobgcroppedscaled.png", "images/negative-.png"});
  const auto out = start_copy(folder, {"--simulate", "--quit-after-start"});
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(lines_with(out.output, "image"),
            Strings{"Cannot read image files images/dialnobgcroppedscaled.png, "
                    "images/negative-.png in " +
                    folder.string()});
  // The window works without its pictures.
  EXPECT_EQ(lines_with(out.output, "Selected node = 3").size(), 1u) << out.output;
}

}  // namespace
}  // namespace vantle::test
