// Window ids and messages as the Win32 window and dialog layers both hand
// them out: an id is the window's handle value, a message carries a
// WM_COPYDATA block's tag, data and size in place of its lParam.
#pragma once

#include <yz/platform/window.h>

#include <windows.h>

#include <cstdint>

namespace yz::plat::detail {

inline HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
inline WindowId to_id(HWND h) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(h)); }

inline WindowMessage to_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowMessage msg;
  msg.window = to_id(hwnd);
  msg.message = message;
  msg.wparam = static_cast<std::uint64_t>(wparam);
  msg.lparam = static_cast<std::int64_t>(lparam);
  if (message == WM_COPYDATA && lparam) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    msg.copy_tag = static_cast<std::uint64_t>(cds->dwData);
    msg.data = cds->lpData;
    msg.size = cds->cbData;
    msg.lparam = 0;
  }
  return msg;
}

}  // namespace yz::plat::detail
