// Runs a fuzz target's LLVMFuzzerTestOneInput on every file named on the
// command line, or found directly in a folder named there, without libFuzzer:
// the corpus becomes an ordinary test that any compiler builds. Exits 0 when
// every input ran; a broken guarantee aborts, as under the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// More inputs than any committed corpus holds: a folder beyond it is a
// mistake, not a corpus.
constexpr std::size_t kMaxInputs = 100'000;

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_FOLDER_OR_FILE...\n";
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& entry : fs::directory_iterator(argv[i])) {
        if (entry.is_regular_file() && inputs.size() < kMaxInputs)
          inputs.push_back(entry.path());
      }
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  if (inputs.empty() || inputs.size() >= kMaxInputs) {
    std::cerr << argv[0] << ": " << inputs.size() << " inputs found\n";
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());  // the same order on every run
  // The target may silence standard output and error with buffers of its
  // own: report on the real ones, and put them back before exit flushes them.
  std::streambuf* const out = std::cout.rdbuf();
  std::streambuf* const err = std::cerr.rdbuf();
  std::ostream report(out);
  if (LLVMFuzzerInitialize != nullptr)
    LLVMFuzzerInitialize(&argc, &argv);
  struct Restore {
    std::streambuf* out;
    std::streambuf* err;
    ~Restore() {
      std::cout.rdbuf(out);
      std::cerr.rdbuf(err);
    }
  } restore{out, err};
  std::vector<std::uint8_t> data;
  for (const fs::path& path : inputs) {
    if (!read_file(path, data)) {
      report << "cannot read " << path.string() << '\n';
      return 1;
    }
    // An empty vector's data() may be null; the fuzzer never passes null.
    static const std::uint8_t kNone = 0;
    LLVMFuzzerTestOneInput(data.empty() ? &kNone : data.data(), data.size());
  }
  report << inputs.size() << " inputs ran\n";
  return 0;
}
