// Files no reader should take whole or wait for: one byte over a size limit,
// /dev/zero, a FIFO that nobody writes to, and a folder (Windows has the first
// and the last). Made afresh under the test's temporary folder and removed
// again.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/portable.hpp"
#include "util/bounded_file.hpp"

namespace vantle::test {

class EndlessInputs {
 public:
  struct Case {
    std::string name;
    std::string path;
    std::string reason;  // what the refusal says after the path
  };

  /// `limit`: the reader's bound. The oversized file holds one byte more:
  /// `head`, then `filler` lines (so that it would be read well were it
  /// allowed); at_limit() names one of exactly `limit` bytes made alike.
  EndlessInputs(std::size_t limit, const std::string& head, const std::string& filler)
      : folder_(std::filesystem::path(::testing::TempDir()) /
                ("endless_" + std::to_string(process_id()) + "_" + std::to_string(++count()))) {
    std::filesystem::create_directories(folder_ / "folder");
    std::string text = head;
    while (text.size() < limit)
      text += filler;
    text.resize(limit);
    std::ofstream((folder_ / "at_limit").string(), std::ios::binary) << text;
    std::ofstream((folder_ / "oversized").string(), std::ios::binary) << text << filler.front();
    cases_ = {
        {"OneByteOverTheLimit", (folder_ / "oversized").string(),
         "larger than " + size_text(limit)},
        {"Folder", (folder_ / "folder").string(), "Is a directory"},
    };
#if !defined(_WIN32)
    const std::string fifo = (folder_ / "fifo").string();
    if (mkfifo(fifo.c_str(), 0600) != 0)
      throw std::runtime_error("cannot make a FIFO");
    cases_.push_back({"DevZero", "/dev/zero", "not a regular file"});
    cases_.push_back({"FifoWithoutWriter", fifo, "not a regular file"});
#endif
  }
  ~EndlessInputs() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  EndlessInputs(const EndlessInputs&) = delete;
  EndlessInputs& operator=(const EndlessInputs&) = delete;

  /// A file of exactly the limit, which a reader takes.
  std::string at_limit() const {
    return (folder_ / "at_limit").string();
  }

  const std::vector<Case>& cases() const {
    return cases_;
  }

  /// Runs `read` (which reads `c.path`) on a thread of its own and returns
  /// its result; a read still waiting after 10 s fails the test, and a FIFO
  /// it waits on gets a writer so that it ends.
  template <typename Read>
  auto within_time(const Case& c, Read read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the read is still waiting";
#if !defined(_WIN32)
      const int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        ::close(fd);
#endif
    }
    return done.get();
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }

  std::filesystem::path folder_;
  std::vector<Case> cases_;
};

}  // namespace vantle::test
