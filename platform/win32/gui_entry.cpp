#include "yz/platform/gui_entry.h"

#include <windows.h>

// GUI entry point: passes the wide command line, viewed as UTF-16, to gui_main, and a null line
// becomes empty.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* line = reinterpret_cast<const char16_t*>(commandLine);
  return yz::plat::gui_main(line ? std::u16string_view(line) : std::u16string_view());
}
