// GBK <-> UTF-16 over glibc iconv.
//
// The two descriptors are opened on a thread's first conversion and kept for
// the thread's life (iconv_open loads a gconv module and is far too slow to
// run per call; a descriptor carries shift state, so it cannot be shared
// between threads).  glibc's "GBK" is a superset of Python's gbk codec only in
// the euro sign and the private-use area, which are refused here by hand.
#include <yz/platform/text.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include <iconv.h>

#include "common/text_detail.h"

namespace yz::plat {
namespace {

constexpr const char* kUtf16Native = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const iconv_t kBad = reinterpret_cast<iconv_t>(-1);

struct Converters {
  iconv_t decode = kBad;  // GBK -> UTF-16
  iconv_t encode = kBad;  // UTF-16 -> GBK
  ~Converters() {
    if (decode != kBad) iconv_close(decode);
    if (encode != kBad) iconv_close(encode);
  }
  iconv_t get_decode() {
    if (decode == kBad) decode = iconv_open(kUtf16Native, "GBK");
    return decode;
  }
  iconv_t get_encode() {
    if (encode == kBad) encode = iconv_open("GBK", kUtf16Native);
    return encode;
  }
};

thread_local Converters t_conv;

}  // namespace

TextResult gbk_to_utf16(std::string_view gbk, std::u16string& out) {
  out.clear();
  if (is_ascii(gbk)) {
    out.assign(gbk.begin(), gbk.end());
    return {};
  }
  iconv_t cd = t_conv.get_decode();
  if (cd == kBad) return {TextError::system, 0};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  // Every GBK byte gives at most one UTF-16 unit.
  out.resize(gbk.size());
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dst_left = out.size() * sizeof(char16_t);
  const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
  if (r == static_cast<std::size_t>(-1)) {
    const std::size_t at = gbk.size() - in_left;
    out.clear();
    return {TextError::invalid_input, at};
  }
  out.resize(out.size() - dst_left / sizeof(char16_t));

  // Refuse what Python's codec refuses; find the input offset of the first
  // such character by walking the input in step with the output.
  for (std::size_t i = 0, pos = 0; i < out.size(); ++i) {
    if (detail::outside_python_gbk(out[i])) {
      out.clear();
      return {TextError::invalid_input, pos};
    }
    pos += gbk_char_len(gbk, pos);
  }
  return {};
}

TextResult utf16_to_gbk(std::u16string_view text, std::string& out) {
  if (TextResult r; detail::gbk_encode_precheck(text, out, r)) return r;
  iconv_t cd = t_conv.get_encode();
  if (cd == kBad) return {TextError::system, 0};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  out.resize(text.size() * 2);
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  std::size_t in_left = text.size() * sizeof(char16_t);
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
  if (r == static_cast<std::size_t>(-1)) {
    const int e = errno;
    const std::size_t at = text.size() - in_left / sizeof(char16_t);
    out.clear();
    return {e == EILSEQ ? TextError::unmappable : TextError::invalid_input, at};
  }
  // glibc counts irreversible conversions in r; none is acceptable.
  if (r != 0) {
    out.clear();
    return {TextError::unmappable, text.size()};
  }
  out.resize(out.size() - dst_left);
  return {};
}

}  // namespace yz::plat
