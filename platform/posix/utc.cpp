/*
 * Gives the local zone's current offset from UTC in seconds, or zero when localtime_r fails.
 */
#include "yz/platform/utc.h"

#include <ctime>

namespace yz::plat {

std::int64_t utc_offset_seconds() noexcept {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace yz::plat
