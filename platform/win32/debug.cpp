// OutputDebugStringA takes a terminated text; short texts are copied on the
// stack so that the common case allocates nothing.
#include <windows.h>

#include <cstring>
#include <string>

#include "yz/platform/debug.h"

namespace yz::plat {

bool debug_output_enabled() noexcept { return true; }

void debug_output(std::string_view gbk_text) noexcept {
  char small[512];
  if (gbk_text.size() < sizeof small) {
    if (!gbk_text.empty()) std::memcpy(small, gbk_text.data(), gbk_text.size());
    small[gbk_text.size()] = '\0';
    OutputDebugStringA(small);
    return;
  }
  try {
    OutputDebugStringA(std::string(gbk_text).c_str());
  } catch (...) {
    // Out of memory: the debugger text is dropped rather than cut silently.
  }
}

}  // namespace yz::plat
