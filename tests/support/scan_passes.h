// Waits on the scanning thread of plug-in sessions (yz/comm/plugin_scan.h),
// woken by hand before each look.
#pragma once

#include <cstdint>

#include "yz/comm/plugin_scan.h"
#include "yz_test.h"

namespace yz::test {

// Whether pred holds within the wait.
template <class Pred>
bool WaitScanned(Pred&& pred) {
  return WaitUntil([&] {
    yz::comm::plugin_scan::WakeNow();
    return pred();
  });
}

// Two passes of the scanning thread that end after this call: the second
// began after it, so it saw every change made before.
inline bool TwoPasses() {
  const uint64_t start = yz::comm::plugin_scan::Passes();
  return WaitScanned([&] { return yz::comm::plugin_scan::Passes() >= start + 2; });
}

}  // namespace yz::test
