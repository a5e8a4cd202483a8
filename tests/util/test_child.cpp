// A child for the external-program tests on Windows, where no sh or sleep
// stands ready:
//   test_child record FILE ARGS...   writes each of ARGS on a line of FILE
//   test_child exit N                ends with status N
//   test_child sleep MS              sleeps
//   test_child grandchild FILE MS    starts "test_child sleep MS", writes its
//                                    process ID to FILE, and sleeps MS too
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/program_arguments.hpp"
#include "util/utf8_path.hpp"
#include "util/windows_command_line.hpp"
#include "util/windows_text.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = vantle::utf8_arguments(argc, argv);
  if (args.size() < 2)
    return 64;
  const std::string& mode = args[1];
  if (mode == "record" && args.size() >= 3) {
    std::ofstream out(vantle::utf8_path(args[2]), std::ios::binary);
    for (std::size_t i = 3; i < args.size(); ++i)
      out << args[i] << '\n';
    return out ? 0 : 65;
  }
  if (mode == "exit" && args.size() == 3)
    return std::stoi(args[2]);
  if (mode == "sleep" && args.size() == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[2])));
    return 0;
  }
  if (mode == "grandchild" && args.size() == 4) {
    std::wstring line =
        vantle::windows_command_line({vantle::widen(args[0]), L"sleep", vantle::widen(args[3])});
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &process))
      return 66;
    std::ofstream(vantle::utf8_path(args[2])) << process.dwProcessId << '\n';
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[3])));
    return 0;
  }
  return 64;
}
