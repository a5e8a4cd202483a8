// Whole-file reads with a bound: what is taken, and the kind and data of
// each refusal.
#include "util/bounded_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/portable.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

namespace vantle {
namespace {

// Each test gets its own folder, named after the process id so that test programs running side by
// side do not share files. The table test fills it through file(), hands each path to
// read_bounded_file with a limit of 10 bytes, and checks either the returned bytes or what the
// thrown FileReadError carries. SetUp has to make the folder before file() writes into it, and
// TearDown removes it with its contents.
class BoundedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode keeps "\r\n" and Ctrl-Z bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path folder_ = std::filesystem::path(::testing::TempDir()) /
                                  ("bounded_file_" + std::to_string(vantle::test::process_id()));
};

TEST_F(BoundedFileTest, TakesRegularFilesUpToTheLimitAndRefusesTheRest) {
#if !defined(_WIN32)
  // A plain open of a FIFO for reading blocks until a writer comes, so a reader that did that
  // would hang here instead of refusing.
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> content;  // nullopt: refused
    // Compared only for refusals; accepted cases leave it value-initialised.
    FileReadError::Kind kind;
    int error;
    const char* reason;
  };
  using Kind = FileReadError::Kind;
  const std::vector<Case> cases = {
    {"empty", file("empty", ""), "", {}, 0, ""},
    {"exactly the limit", file("ten", "0123456789"), "0123456789", {}, 0, ""},
    {"a NUL byte inside",
     file("nul-byte", std::string("a\0b", 3)),
     std::string("a\0b", 3),
     {},
     0,
     ""},
    // Text mode on Windows ends a file at its first Ctrl-Z.
    {"a Ctrl-Z byte inside", file("ctrl-z", "a\x1A\r\nb"), "a\x1A\r\nb", {}, 0, ""},
    {"one byte over", file("eleven", "0123456789A"), std::nullopt, Kind::TooLarge, 0,
     "larger than 10 bytes"},
    {"missing", (folder_ / "missing").string(), std::nullopt, Kind::CannotOpen, ENOENT,
     "No such file or directory"},
    {"a folder", folder_.string(), std::nullopt, Kind::NotARegularFile, EISDIR, "Is a directory"},
#if !defined(_WIN32)
    {"a FIFO nobody writes to", fifo, std::nullopt, Kind::NotARegularFile, 0, "not a regular file"},
    {"a device without end", "/dev/zero", std::nullopt, Kind::NotARegularFile, 0,
     "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const std::string got = read_bounded_file(c.path, 10);
      // A failed ASSERT leaves the whole test, which keeps the next line from dereferencing an
      // empty optional.
      ASSERT_TRUE(c.content) << "read " << got.size() << " bytes";
      EXPECT_EQ(got, *c.content);
    } catch (const FileReadError& e) {
      ASSERT_FALSE(c.content) << e.what();
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(e.path(), c.path);
      EXPECT_EQ(e.limit(), 10u);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(std::string(e.what()), c.path + ": " + c.reason);
    }
  }
}

TEST(SizeText, NamesTheLargestWholeUnit) {
  // A unit is used only when it divides the size evenly: 1536 is no multiple of 1024 and stays in
  // bytes, while 1 MiB + 1024 is 1025 * 1024 and becomes "1025 KiB".
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0 bytes"},       {1, "1 byte"},
      {1000, "1000 bytes"}, {1024, "1 KiB"},
      {1536, "1536 bytes"}, {512 * 1024, "512 KiB"},
      {4u << 20, "4 MiB"},  {(1u << 20) + 1024, "1025 KiB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace vantle
