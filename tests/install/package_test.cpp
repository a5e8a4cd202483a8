// The Debian package as `cpack -G DEB` builds it from the build tree: its
// name, control fields and declared run-time dependencies, its file list with
// owners and modes, and the desktop entry inside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/desktop_entry.hpp"
#include "install/png.hpp"
#include "install/process.hpp"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const fs::path kSource = VANTLE_SOURCE_DIR;
const std::string kBin = std::string("./usr/") + VANTLE_BINDIR + "/";
const std::string kShare = std::string("./usr/") + VANTLE_DATADIR + "/";

/// The output of a command that has to succeed.
std::string output_of(const Strings& argv) {
  Command command;
  command.argv = argv;
  command.limit = std::chrono::seconds(300);
  const auto out = run(command);
  if (out.status != 0)
    throw std::runtime_error(argv.at(0) + " failed:\n" + out.output);
  return out.output;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(" \n") + 1);
  return s;
}

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string name = (fs::temp_directory_path() / "vantle-package-XXXXXX").string();
    if (!mkdtemp(name.data()))
      throw std::runtime_error("mkdtemp failed");
    scratch_ = name;
    output_of({VANTLE_CPACK, "-G", "DEB", "--config",
               std::string(VANTLE_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch_.string()});
    for (const auto& f : fs::directory_iterator(scratch_)) {
      if (f.path().extension() == ".deb")
        debs_.push_back(f.path());
    }
    architecture_ = trimmed(output_of({"dpkg", "--print-architecture"}));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  void SetUp() override { ASSERT_EQ(debs_.size(), 1u) << "packages made: " << debs_.size(); }
  static std::string deb() { return debs_.at(0).string(); }

  /// One control field, as dpkg-deb shows it.
  static std::string field(const std::string& name) {
    return trimmed(output_of({"dpkg-deb", "--field", deb(), name}));
  }

  static fs::path scratch_;
  static std::vector<fs::path> debs_;
  static std::string architecture_;
};

fs::path DebianPackage::scratch_;
std::vector<fs::path> DebianPackage::debs_;
std::string DebianPackage::architecture_;

TEST_F(DebianPackage, IsNamedForItsVersionAndArchitecture) {
  EXPECT_EQ(debs_.at(0).filename().string(),
            std::string("vantle-utility_") + VANTLE_VERSION + "_" + architecture_ + ".deb");
}

TEST_F(DebianPackage, ControlFields) {
  const std::map<std::string, std::string> expected{
      {"Package", "vantle-utility"},
      {"Version", VANTLE_VERSION},
      {"Architecture", architecture_},
      {"Section", "electronics"},
  };
  for (const auto& [name, value] : expected)
    EXPECT_EQ(field(name), value) << name;
  EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex("[^<>]+ <[^<>@ ]+@[^<>@ ]+>")))
      << field("Maintainer");
  // A summary line, then the long description on indented lines.
  const auto description = lines_of(field("Description"));
  ASSERT_GE(description.size(), 2u);
  EXPECT_NE(description[0].find("Vantle"), std::string::npos) << description[0];
  EXPECT_TRUE(description[1].starts_with(" ")) << description[1];
}

TEST_F(DebianPackage, DeclaresTheLibrariesTheProgramsNeed) {
  // "a (>= 1), b | c": every package named, alternatives included.
  std::set<std::string> named;
  const std::regex package_name("(^|[,|])\\s*([a-z0-9][a-z0-9.+-]+)");
  const std::string depends = field("Depends");
  for (auto m = std::sregex_iterator(depends.begin(), depends.end(), package_name);
       m != std::sregex_iterator(); ++m)
    named.insert((*m)[2]);
  // The libraries the programs load (readelf -d: NEEDED) and their packages.
  for (const char* library : {"libwxgtk3.2-1", "libwxbase3.2-1", "libgmp10", "libfmt9",
                              "libstdc++6", "libgcc-s1", "libc6"})
    EXPECT_TRUE(named.count(library)) << library << " not in Depends: " << depends;
}

TEST_F(DebianPackage, HoldsEveryInstalledFileOwnedByRoot) {
  // "-rwxr-xr-x root/root  1234 2024-01-01 00:00 ./usr/bin/vantle-utility"
  std::map<std::string, std::string> mode_of;
  const std::regex entry(R"(^(\S+) (\S+)\s+\d+ \S+ \S+ (\S.*)$)");
  for (const auto& line : lines_of(output_of({"dpkg-deb", "--contents", deb()}))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    EXPECT_EQ(m[2], "root/root") << line;
    EXPECT_TRUE(m[3].str().starts_with("./usr/")) << line;
    if (m[1].str().starts_with("-"))
      mode_of[m[3]] = m[1];
  }
  std::map<std::string, std::string> expected{
      {kShare + "doc/vantle-utility/copyright", "-rw-r--r--"},
      {kShare + "doc/vantle-utility/changelog.gz", "-rw-r--r--"},
      {kShare + "icons/hicolor/scalable/apps/vantle-utility.svg", "-rw-r--r--"},
      {kBin + "vantle-utility", "-rwxr-xr-x"},
      {kBin + "canopen_runner", "-rwxr-xr-x"},
      {kBin + "vantle-sim", "-rwxr-xr-x"},
      {kBin + "vantle-cli", "-rwxr-xr-x"},
      {kShare + "vantle-utility/vantle4.eds", "-rw-r--r--"},
      {kShare + "applications/vantle-utility.desktop", "-rw-r--r--"},
      {kShare + "icons/hicolor/" + png_size(kSource / "images/CorvaneIcon.png") +
           "/apps/vantle-utility.png",
       "-rw-r--r--"},
  };
  for (const char* program : {"vantle-utility", "canopen_runner", "vantle-sim", "vantle-cli"})
    expected[kShare + "man/man1/" + program + ".1.gz"] = "-rw-r--r--";
  for (const char* folder : {"images", "config"}) {
    for (const auto& f : fs::directory_iterator(kSource / folder))
      expected[kShare + "vantle-utility/" + folder + "/" + f.path().filename().string()] =
          "-rw-r--r--";
  }
  EXPECT_EQ(mode_of, expected);
}

TEST_F(DebianPackage, DesktopEntryStartsTheWindowInTheSystemDataFolder) {
  const auto root = scratch_ / "root";
  output_of({"dpkg-deb", "--extract", deb(), root.string()});
  std::ifstream in(root / "usr" / VANTLE_DATADIR / "applications/vantle-utility.desktop");
  std::ostringstream text;
  text << in.rdbuf();
  const auto entry = desktop_entry(text.str());
  const std::string data = std::string("/usr/") + VANTLE_DATADIR + "/vantle-utility";
  EXPECT_EQ(entry.at("Path"), data);
  EXPECT_EQ(exec_command(entry.at("Exec")),
            Strings{std::string("/usr/") + VANTLE_BINDIR + "/vantle-utility"});
  EXPECT_TRUE(fs::is_regular_file(root / ("." + data) / "vantle4.eds"));
}

// Debian's own checker: no error. The warnings it may still give are
// explained in the README ("Install").
TEST_F(DebianPackage, LintianFindsNoError) {
  Command lintian;
  lintian.argv = {"lintian", "--tag-display-limit", "0", deb()};
  lintian.limit = std::chrono::seconds(300);
  const auto out = run(lintian);
  ASSERT_NE(out.status, -1) << "lintian did not run: " << out.output;
  Strings errors;
  for (const auto& line : lines_of(out.output)) {
    if (line.starts_with("E: "))
      errors.push_back(line);
  }
  EXPECT_TRUE(errors.empty()) << out.output;
  // An exit status of 1 without an E: line would be lintian failing itself.
  EXPECT_TRUE(out.status == 0 || !errors.empty()) << out.output;
}

// Each program's manual page is there and names its program; the window's
// vantle-sim's and vantle-cli's come from their --help and carry the version.
TEST_F(DebianPackage, ManualPagesAndTheCopyrightFile) {
  const auto root = scratch_ / "root-docs";
  output_of({"dpkg-deb", "--extract", deb(), root.string()});
  for (const char* program : {"vantle-utility", "canopen_runner", "vantle-sim", "vantle-cli"}) {
    const auto page = root / kShare / "man/man1" / (std::string(program) + ".1.gz");
    const auto text = output_of({"gzip", "-dc", page.string()});
    EXPECT_NE(text.find(".SH NAME"), std::string::npos) << program;
    EXPECT_NE(text.find(".SH DESCRIPTION"), std::string::npos) << program;
    if (std::string(program) != "canopen_runner") {
      EXPECT_NE(text.find(VANTLE_VERSION), std::string::npos) << program;
      EXPECT_NE(text.find("\\-\\-version"), std::string::npos) << program;
    }
  }
  std::ifstream copyright(root / kShare / "doc/vantle-utility/copyright");
  std::string first;
  std::getline(copyright, first);
  EXPECT_EQ(first, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
}

}  // namespace
}  // namespace vantle::test
