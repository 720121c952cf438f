/*
 * Formats the front-lost message into a caller's buffer and gives the current thread id.
 */
#include "yz/gateway/common/request_engine.h"

#include <cstdio>

#include "yz/platform/thread.h"

namespace yz::gateway {

int FormatFrontLost(char* out, std::size_t n, int funcNo, int reqNum) noexcept {
  if (out == nullptr || n == 0) return 0;
  const int written = std::snprintf(out, n, kFrontLostFormat, funcNo, reqNum);
  if (written < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the untruncated length, so the count actually stored is returned: n 8 with 20
  // wanted gives 7.
  return static_cast<std::size_t>(written) < n ? written : static_cast<int>(n - 1);
}

std::uint32_t CurrentThreadId() noexcept { return yz::plat::current_thread_id(); }

}  // namespace yz::gateway
