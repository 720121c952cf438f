// The entry point of a GUI-subsystem program.
//
//   int Run(std::u16string_view commandLine);
//   YZ_PLAT_GUI_ENTRY(Run)
//
// defines the program's entry point, which calls Run with the command line
// without the program's own word: on Windows wWinMain's (the system's own
// tail after the program name), on Linux the line that the Windows rules
// split back into main's arguments (build_command_line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <yz/platform/process.h>
#include <yz/platform/text.h>

#if defined(_WIN32)
#include <windows.h>

#define YZ_PLAT_GUI_ENTRY(run)                                                          \
  int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {                   \
    static_assert(sizeof(wchar_t) == sizeof(char16_t));                                 \
    const auto* line = reinterpret_cast<const char16_t*>(commandLine);                  \
    return run(line ? std::u16string_view(line) : std::u16string_view());              \
  }
#else
namespace yz::plat {
// main's arguments after the program's own word as one Windows command line.
inline std::u16string gui_command_line(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8_to_utf16(argv[i]).value_or(std::u16string()));
  return args.empty() ? std::u16string() : build_command_line(u"x", args).substr(2);
}
}  // namespace yz::plat

#define YZ_PLAT_GUI_ENTRY(run) \
  int main(int argc, char** argv) { return run(yz::plat::gui_command_line(argc, argv)); }
#endif
