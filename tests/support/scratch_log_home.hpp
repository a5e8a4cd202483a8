// For the GUI test programs: the window's log file goes to a scratch folder
// (XDG_STATE_HOME), never into the home folder of whoever runs the tests, and
// it is on, as in the program, so that the tests see what lands in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "util/log_file.hpp"

namespace vantle::test {

class ScratchLogHome {
 public:
  ScratchLogHome() {
    std::string name = (std::filesystem::temp_directory_path() / "vantle-state-XXXXXX").string();
    if (!mkdtemp(name.data()))
      throw std::runtime_error("mkdtemp failed");
    folder_ = name;
    setenv("XDG_STATE_HOME", name.c_str(), 1);
    set_process_log_file(std::make_shared<LogFile>(
        "vantle-utility", default_log_path([](const char* v) { return getenv(v); })));
  }
  ~ScratchLogHome() {
    set_process_log_file(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScratchLogHome(const ScratchLogHome&) = delete;
  ScratchLogHome& operator=(const ScratchLogHome&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace vantle::test
