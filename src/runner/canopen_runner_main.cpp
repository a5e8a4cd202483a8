// canopen_runner: loads a configuration script into one node.
//   canopen_runner CAN_PORT NODE_ID EDS_FILE SCRIPT_FILE
#include <cstring>
#include <iostream>

#include "runner/entry.hpp"
#include "util/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantle::version_line("canopen_runner");
    return 0;
  }
  return canopen_runner::run_main(argc, argv);
}
