// For the GUI test programs: the window's log file goes to a scratch folder
// (XDG_STATE_HOME), never into the home folder of whoever runs the tests, and
// it is on, as in the program, so that the tests see what lands in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/environment.hpp"
#include "support/portable.hpp"
#include "util/log_file.hpp"

namespace vantle::test {

class ScratchLogHome {
 public:
  ScratchLogHome() {
    folder_ = make_scratch_folder("vantle-state");
    // Where the log file goes: XDG_STATE_HOME, or LOCALAPPDATA on Windows.
    set_environment("XDG_STATE_HOME", folder_.string());
    set_environment("LOCALAPPDATA", folder_.string());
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
