// Captures what the code under test prints on standard output and error.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace runner_test {

class Capture {
 public:
  Capture() : out_(std::cout.rdbuf(out_buf_.rdbuf())), err_(std::cerr.rdbuf(err_buf_.rdbuf())) {}
  ~Capture() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string out() const { return out_buf_.str(); }
  std::string err() const { return err_buf_.str(); }

 private:
  std::ostringstream out_buf_;
  std::ostringstream err_buf_;
  std::streambuf* out_;
  std::streambuf* err_;
};

}  // namespace runner_test
