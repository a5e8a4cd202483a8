// canopen_runner: loads a configuration script into one node.
//   canopen_runner CAN_PORT NODE_ID EDS_FILE SCRIPT_FILE
#include "runner/entry.hpp"

int main(int argc, char** argv) {
  return canopen_runner::run_main(argc, argv);
}
