#include "yz/platform/gui_entry.h"

#include <string>
#include <vector>

#include "yz/platform/process.h"
#include "yz/platform/text.h"

namespace {

// main's arguments after the program's own word as one Windows command line.
std::u16string gui_command_line(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(yz::plat::utf8_to_utf16(argv[i]).value_or(std::u16string()));
  return args.empty() ? std::u16string() : yz::plat::build_command_line(u"x", args).substr(2);
}

}  // namespace

int main(int argc, char** argv) { return yz::plat::gui_main(gui_command_line(argc, argv)); }
