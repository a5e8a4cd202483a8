// Where a program finds a file it reads: the working directory first, then
// the installed data folder.
#include "util/data_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/portable.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_scratch_folder("vantle-data");
    before_ = fs::current_path();
    fs::create_directories(root_ / "work/config");
    fs::create_directories(root_ / "data/images");
    fs::create_directories(root_ / "data/config");
    fs::create_directories(root_ / "data/firmware");
    for (const char* f : {"work/vantle4.eds", "work/config/mine.csv", "data/vantle4.eds",
                          "data/flashv4", "data/images/plus+.png", "data/config/example.csv"})
      std::ofstream(root_ / f) << f;
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    fs::current_path(before_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path before_;
};

TEST_F(DataFolder, WorkingDirectoryFirstThenTheDataFolderElseAsGiven) {
  const fs::path data = root_ / "data";
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"vantle4.eds", "vantle4.eds"},  // in both: the working directory's
      {"flashv4", (data / "flashv4").string()},
      {"images/plus+.png", (data / "images/plus+.png").string()},
      {"./images/plus+.png", (data / "./images/plus+.png").string()},
      {"config/mine.csv", "config/mine.csv"},
      {"config/example.csv", (data / "config/example.csv").string()},
      {"config/", "config/"},  // a folder: the working directory has one
      {"firmware/", (data / "firmware/").string()},
      {"missing.eds", "missing.eds"},
      {(root_ / "data/flashv4").string(), (root_ / "data/flashv4").string()},
      {(root_ / "work/flashv4").string(), (root_ / "work/flashv4").string()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_data(c.name, {data}), c.want) << c.name;
  // No data folder, or an empty one: names stay as given.
  EXPECT_EQ(find_data("flashv4", {}), "flashv4");
  EXPECT_EQ(find_data("flashv4", {fs::path()}), "flashv4");
  EXPECT_EQ(find_data("flashv4", {root_ / "nowhere", data}), (data / "flashv4").string());
}

}  // namespace
}  // namespace vantle
