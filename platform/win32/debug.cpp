// OutputDebugStringA takes a terminated text; short texts are copied on the
// stack so that the common case allocates nothing.
#include <malloc.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "yz/platform/debug.h"
#include "yz/platform/text.h"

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

void diagnostic_line(std::u16string_view text) noexcept {
  try {
    std::u16string wide(text);
    wide += u"\r\n";
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    const std::string bytes = utf16_to_gbk(wide).value_or(std::string("?\r\n"));
    DWORD done = 0;
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  } catch (...) {
    // Out of memory: nothing to write with.
  }
}

std::size_t heap_block_size(void* block) noexcept { return ::_msize(block); }

}  // namespace yz::plat
