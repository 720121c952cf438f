// Private to the platform layer: the GBK checks both OS converters share.
#pragma once

#include "yz/platform/text.h"

namespace yz::plat::detail {

// Characters Python's gbk codec never produces or accepts, though code page
// 936 and some iconv tables map them.
constexpr bool outside_python_gbk(char16_t c) noexcept {
  return c == 0x20AC || (c >= 0xE000 && c <= 0xF8FF);
}

// The OS-independent start of utf16_to_gbk: refuses what no GBK converter may
// see (the characters above, surrogates) and converts pure ASCII itself.
// True when that settled the call, with the result in r; false when the OS
// converter must run (out is then empty).
bool gbk_encode_precheck(std::u16string_view text, std::string& out, TextResult& r);

}  // namespace yz::plat::detail
