// The entry point of a GUI-subsystem program.  The program defines
//
//   int yz::plat::gui_main(std::u16string_view commandLine);
//
// and links yzplatform_gui_entry, whose entry point calls it with the
// command line without the program's own word: on Windows wWinMain's (the
// system's own tail after the program name), on Linux the line that the
// Windows rules split back into main's arguments (build_command_line).
#pragma once

#include <string_view>

namespace yz::plat {

// Defined by the program; its result is the process's exit code.
int gui_main(std::u16string_view commandLine);

}  // namespace yz::plat
