// ReadReplaceList on arbitrary files: the input is written as Replace.lst
// (the staged files "a.dll" and "sub\b.dll" exist) and read back; every
// entry read must name one of them, or their folder, in the plain spelling.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/text.h"
#include "yz/upd/config.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::upd;
  if (size > (1u << 20)) return 0;
  static const std::u16string root = [] {
    std::u16string wide;
    yz::plat::utf8_to_utf16(yz::plat::create_temp_dir("yzfuzz"), wide);
    CreateFolderTree(wide + u"\\Download\\sub");
    yz::plat::write_file(wide + u"\\Download\\a.dll", "a", 1);
    yz::plat::write_file(wide + u"\\Download\\sub\\b.dll", "b", 1);
    return wide;
  }();
  UpdateConfig config;
  config.updateFolder = root;
  yz::plat::write_file(root + u"\\Replace.lst", data, size);
  std::vector<ReplaceEntry> list;
  const int n = ReadReplaceList(config, list);
  if (n != static_cast<int>(list.size())) __builtin_trap();
  // Only the two staged files and their folder "sub" exist (an entry must
  // name something that exists, file or folder); an entry that names one of
  // them through another spelling ("..\Download\a.dll", "sub\.\b.dll") got
  // past the rule.
  for (const auto& e : list) {
    if (!SamePathIgnoringCase(e.path, u"a.dll") && !SamePathIgnoringCase(e.path, u"sub\\b.dll") &&
        !SamePathIgnoringCase(e.path, u"sub"))
      __builtin_trap();
  }
  // What was read writes back and reads again to the same entries.
  if (n > 0) {
    RewriteReplaceList(config, list);
    std::vector<ReplaceEntry> again;
    if (ReadReplaceList(config, again) != n) __builtin_trap();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (again[i].path != list[i].path || again[i].seconds != list[i].seconds || again[i].flag != list[i].flag)
        __builtin_trap();
    }
  }
  return 0;
}
