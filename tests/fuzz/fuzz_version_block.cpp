// The version-block reader (VersionInfo::LoadBlock and its queries) on
// arbitrary blocks.  The first byte picks the form: the input as a whole
// block, or the program's own block with the input's bytes written over it
// (offset, byte pairs), so the mutations start from a well-formed block.
// Every text ends at its first zero and no query reads outside the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yz/upd/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using yz::upd::VersionInfo;
  if (size == 0) return 0;
  static const std::vector<std::uint8_t> own = VersionInfo::OwnBlock();
  std::vector<std::uint8_t> block;
  if (data[0] & 1) {
    block = own;
    for (std::size_t i = 1; i + 2 < size && !block.empty(); i += 3) {
      const std::size_t at = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % block.size();
      block[at] = data[i + 2];
    }
    // Cut short as the last byte says.
    if (size % 7 == 0) block.resize(block.size() * data[size - 1] / 256);
  } else {
    block.assign(data + 1, data + size);
  }
  VersionInfo v;
  v.LoadBlock(std::move(block));
  const char16_t* names[] = {u"FileVersion", u"ProductVersion", u"SpecialBuild", u"CompanyName",
                             u"FileDescription", u"ProductName", u""};
  const std::uint32_t translations[] = {0, v.Translation(), 0x080404B0u, 0x040904B0u};
  for (const char16_t* name : names) {
    for (std::uint32_t t : translations) {
      if (v.QueryString(name, t).find(u'\0') != std::u16string::npos) __builtin_trap();
    }
  }
  if (v.FileVersionText().find(u'\0') != std::u16string::npos) __builtin_trap();
  if (v.ProductVersionText().find(u'\0') != std::u16string::npos) __builtin_trap();
  yz::upd::FixedFileInfo info;
  v.GetFixedInfo(info);
  return 0;
}
