// ParseForwardBlock on arbitrary blocks (a forwarded command line, dwData
// 1126): a taken block is exactly size / 2 units, one final zero dropped,
// with no zero left in it; everything else is refused with the reason its
// size or content gives; then the command-line parser reads what was taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yz/upd/config.h"
#include "yz/upd/update_dlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::upd;
  std::u16string text;
  const ForwardBlock kind = ParseForwardBlock(size ? data : nullptr, size, text);
  const bool zeroEnd = size >= 2 && data[size - 2] == 0 && data[size - 1] == 0;
  switch (kind) {
    case ForwardBlock::empty:
      if (size != 0 || !text.empty()) std::abort();
      break;
    case ForwardBlock::odd:
      if (size % 2 == 0 || !text.empty()) std::abort();
      break;
    case ForwardBlock::oversized:
      if (size % 2 != 0 || size <= kMaxForwardBytes || !text.empty()) std::abort();
      break;
    case ForwardBlock::no_data:
      std::abort();  // data is never null with a size here
    case ForwardBlock::inner_zero:
      if (size % 2 != 0 || size > kMaxForwardBytes || !text.empty()) std::abort();
      break;
    case ForwardBlock::text: {
      if (size % 2 != 0 || size > kMaxForwardBytes) std::abort();
      if (text.size() != size / 2 - (zeroEnd ? 1 : 0)) std::abort();
      for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        if (c == 0 || c != text[i]) std::abort();
      }
      UpdateConfig config;
      ParseCommandLine(config, text.c_str());
      if (config.commandLine != text) std::abort();
      break;
    }
  }
  return 0;
}
