// GetLastError and FormatMessageW, the text converted to code page 936.
#include <windows.h>

#include "yz/platform/error.h"

namespace yz::plat {

uint32_t last_error() noexcept { return GetLastError(); }

void set_last_error(uint32_t code) noexcept { SetLastError(code); }

// Unlike the loader's helper, this returns an empty string when the system has no text for the
// code; with trim_line_end the trailing CR, LF and spaces are dropped by shortening n rather than
// by copying.
std::string system_error_text(uint32_t code, bool trim_line_end) {
  wchar_t* wide = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  if (n == 0 || wide == nullptr) {
    if (wide) LocalFree(wide);
    return {};
  }
  if (trim_line_end) {
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) --n;
  }
  std::string text;
  // The first call measures the converted size and the second fills the string; with flags 0,
  // characters the code page lacks are replaced instead of failing. A measured size of 0 leaves
  // the result empty.
  int size = WideCharToMultiByte(936, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    WideCharToMultiByte(936, 0, wide, static_cast<int>(n), text.data(), size, nullptr, nullptr);
  }
  LocalFree(wide);
  return text;
}

uint32_t error_invalid_handle() noexcept { return ERROR_INVALID_HANDLE; }
uint32_t error_invalid_parameter() noexcept { return ERROR_INVALID_PARAMETER; }
uint32_t error_too_many_posts() noexcept { return ERROR_TOO_MANY_POSTS; }
uint32_t error_access_denied() noexcept { return ERROR_ACCESS_DENIED; }

}  // namespace yz::plat
