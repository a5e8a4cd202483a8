/*
 * Defines the shared verbosity flag and error count, both constant-initialised.
 */
#include "runner/state.hpp"

namespace canopen_runner {

bool verbose = false;
int errors = 0;

}  // namespace canopen_runner
