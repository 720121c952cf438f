// Win32 error numbers as the platform layer's error codes, and UTF-16 texts
// as the wide arguments of the W functions.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace yz::plat::detail {

inline void set_win(std::error_code* ec, DWORD e) {
  if (ec) *ec = std::error_code(static_cast<int>(e), std::system_category());
}

inline const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace yz::plat::detail
