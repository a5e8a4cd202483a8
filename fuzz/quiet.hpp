// Silences the runner's standard output and error lines while fuzzing: they
// are expected for bad input and would only slow the fuzzer down.
#pragma once

#include <iostream>
#include <streambuf>

namespace fuzz {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void silence_output() {
  static NullBuffer null;
  std::cout.rdbuf(&null);
  std::cerr.rdbuf(&null);
}

}  // namespace fuzz
