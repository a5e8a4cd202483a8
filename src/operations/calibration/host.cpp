/*
 * Sleeps and reads time on one clock, so deadlines advance with waits.
 */
#include "operations/calibration/host.hpp"

namespace vantle::calibration {

void ClockedHost::sleep(double s) {
  clock().sleep_for(vantle::seconds(s));
}

TimePoint ClockedHost::now() const {
  return clock().now();
}

}  // namespace vantle::calibration
