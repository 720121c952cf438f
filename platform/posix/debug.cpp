// No debugger channel on Linux: stderr, and only when asked for, so that test
// runs stay quiet.
#include <stdlib.h>
#include <unistd.h>

#include "yz/platform/debug.h"

namespace yz::plat {

bool debug_output_enabled() noexcept {
  const char* value = getenv("YZ_DEBUG_OUTPUT");
  return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

void debug_output(std::string_view gbk_text) noexcept {
  if (gbk_text.empty() || !debug_output_enabled()) return;
  // One write per text, so that lines of several threads do not interleave.
  const char* p = gbk_text.data();
  size_t left = gbk_text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace yz::plat
