// GBK <-> UTF-16 over code page 936.
//
// Code page 936 is Python's gbk codec plus the euro sign at 0x80 and the
// user-defined areas mapped into the private-use area; both are refused here
// so that a text converts alike on every system.  MB_ERR_INVALID_CHARS makes
// the decoder fail instead of substituting, and WC_NO_BEST_FIT_CHARS with the
// used-default flag makes the encoder fail instead of guessing.
#include <yz/platform/text.h>

#include <windows.h>

#include <climits>

#include "common/text_detail.h"

namespace yz::plat {
namespace {

constexpr UINT kGbk = 936;

// One call of the system decoder; false when it refuses the input.
bool decode_936(std::string_view in, std::u16string& out) {
  if (in.size() > static_cast<std::size_t>(INT_MAX)) return false;
  out.resize(in.size());  // at most one unit per byte
  const int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                    reinterpret_cast<wchar_t*>(out.data()), static_cast<int>(out.size()));
  if (n <= 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  for (char16_t c : out) {
    if (detail::outside_python_gbk(c)) {
      out.clear();
      return false;
    }
  }
  return true;
}

}  // namespace

TextResult gbk_to_utf16(std::string_view gbk, std::u16string& out) {
  out.clear();
  if (gbk.empty()) return {};
  if (is_ascii(gbk)) {
    out.assign(gbk.begin(), gbk.end());
    return {};
  }
  if (gbk.size() > static_cast<std::size_t>(INT_MAX)) return {TextError::invalid_input, 0};
  if (decode_936(gbk, out)) return {};
  // The system does not say where the input went wrong: find the first
  // character that fails alone.  This runs only on the failure path.
  std::u16string one;
  std::size_t pos = 0;
  while (pos < gbk.size()) {
    const std::size_t len = gbk_char_len(gbk, pos);
    if (!decode_936(gbk.substr(pos, len), one)) break;
    pos += len;
  }
  out.clear();
  return {TextError::invalid_input, pos};
}

TextResult utf16_to_gbk(std::u16string_view text, std::string& out) {
  out.clear();
  if (text.empty()) return {};
  if (TextResult r; detail::gbk_encode_precheck(text, out, r)) return r;
  if (text.size() > static_cast<std::size_t>(INT_MAX / 2)) return {TextError::invalid_input, 0};

  out.resize(text.size() * 2);
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(text.data()),
                                    static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()),
                                    nullptr, &used_default);
  if (n > 0 && !used_default) {
    out.resize(static_cast<std::size_t>(n));
    return {};
  }
  out.clear();
  // Find the first character the code page cannot hold (failure path only).
  std::size_t at = 0;
  char buf[8];
  for (; at < text.size(); ++at) {
    BOOL dflt = FALSE;
    const int k = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(&text[at]), 1,
                                      buf, sizeof buf, nullptr, &dflt);
    if (k <= 0 || dflt) break;
  }
  return {TextError::unmappable, at};
}

}  // namespace yz::plat
