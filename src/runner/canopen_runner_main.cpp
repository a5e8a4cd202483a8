// canopen_runner: loads a configuration script into one node.
//   canopen_runner CAN_PORT NODE_ID EDS_FILE SCRIPT_FILE
#include <iostream>
#include <string>
#include <vector>

#include "runner/entry.hpp"
#include "util/program_arguments.hpp"
#include "util/version.hpp"

int main(int argc, char** argv) {
  vantle::use_binary_standard_streams();
  std::vector<std::string> args = vantle::utf8_arguments(argc, argv);
  // Only a lone --version is answered here. With a further argument, as in "--version x", it
  // reaches run_main, which rejects it with status 2.
  if (args.size() == 2 && args[1] == "--version") {
    std::cout << vantle::version_line("canopen_runner");
    return 0;
  }
  std::vector<char*> pointers;
  for (auto& arg : args)
    pointers.push_back(arg.data());
  // Ends the array as argv does; args.size() does not count it.
  pointers.push_back(nullptr);
  return canopen_runner::run_main(static_cast<int>(args.size()), pointers.data());
}
