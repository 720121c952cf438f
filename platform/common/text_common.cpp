// The OS-independent half of text.h: UTF-8 <-> UTF-16 (strict, by hand: no
// converter of either OS agrees with the other on malformed input), the
// composite GBK <-> UTF-8 conversions and the value-returning forms.
#include <yz/platform/text.h>

#include "text_detail.h"

#include <cstdint>

namespace yz::plat {

// Counts only bytes below 0x80 as ASCII. Empty text counts as ASCII, so the conversions below copy
// it unchanged.
bool is_ascii(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Judges by the lead byte alone. 0x81..0xFE opens a two-byte character unless it is the last byte,
// which then counts as one; the trail byte is never checked. pos must be below text.size().
std::size_t gbk_char_len(std::string_view text, std::size_t pos) noexcept {
  const auto c = static_cast<unsigned char>(text[pos]);
  return (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) ? 2 : 1;
}

// On any bad sequence out is cleared and the result carries the offset of that sequence's first
// byte. The reserve is enough because UTF-8 never uses fewer bytes than the UTF-16 units it
// yields.
TextResult utf8_to_utf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    // Sequence length and the smallest code point it may carry (which rules
    // out overlong forms); 0xC0, 0xC1 and 0xF5.. never start a sequence.
    std::size_t len;
    std::uint32_t cp;
    std::uint32_t min;
    // Example: C3 A9 gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least
    // min 0x80 and is kept.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2; cp = c & 0x1F; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3; cp = c & 0x0F; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4; cp = c & 0x07; min = 0x10000;
    } else {
      out.clear();
      return {TextError::invalid_input, i};
    }
    // Refuses a sequence cut off by the end of the text before any of its missing bytes are read.
    if (n - i < len) {
      out.clear();
      return {TextError::invalid_input, i};
    }
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned t = s[i + k];
      if ((t & 0xC0) != 0x80) {
        out.clear();
        return {TextError::invalid_input, i};
      }
      cp = (cp << 6) | (t & 0x3F);
    }
    // Catches what the lead byte let through. E0 80 80 decodes to 0, below min 0x800; F4 90 80 80
    // decodes to 0x110000; ED A0 80 decodes to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.clear();
      return {TextError::invalid_input, i};
    }
    // Example: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return {};
}

// A high surrogate without a low one after it, or a low surrogate on its own, clears out and
// returns that unit's offset. Example: D83D DE00 joins to 0x1F600 and takes the four-byte form.
TextResult utf16_to_utf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        out.clear();
        return {TextError::invalid_input, i};
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out.clear();
      return {TextError::invalid_input, i};
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return {};
}

TextResult gbk_to_utf8(std::string_view gbk, std::string& out) {
  // ASCII reads the same in GBK and UTF-8, so it is copied without the OS decoder.
  if (is_ascii(gbk)) {
    out.assign(gbk);
    return {};
  }
  std::u16string wide;
  TextResult r = gbk_to_utf16(gbk, wide);
  if (!r) {
    out.clear();
    return r;
  }
  // Valid UTF-16 from the decoder always encodes.
  return utf16_to_utf8(wide, out);
}

TextResult utf8_to_gbk(std::string_view utf8, std::string& out) {
  if (is_ascii(utf8)) {
    out.assign(utf8);
    return {};
  }
  std::u16string wide;
  TextResult r = utf8_to_utf16(utf8, wide);
  if (!r) {
    out.clear();
    return r;
  }
  r = utf16_to_gbk(wide, out);
  // r.offset counts UTF-16 units, so re-encoding the units before it gives the UTF-8 byte count.
  // Example: for "é€" the check stops at unit 1, the head "é" is 2 bytes, and the offset becomes
  // 2.
  if (!r) {
    // Report the failing position in UTF-8 bytes, as the caller gave it.
    std::string head;
    (void)utf16_to_utf8(std::u16string_view(wide).substr(0, r.offset), head);
    r.offset = head.size();
  }
  return r;
}

namespace {

// Wraps an out-parameter converter and returns nullopt on any failure, so the error kind and
// offset are lost.
template <class Out, class In, class Fn>
std::optional<Out> value_form(In in, Fn fn) {
  Out out;
  if (!fn(in, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::u16string> gbk_to_utf16(std::string_view gbk) {
  return value_form<std::u16string>(gbk, [](std::string_view i, std::u16string& o) {
    return static_cast<bool>(gbk_to_utf16(i, o));
  });
}
std::optional<std::string> utf16_to_gbk(std::u16string_view text) {
  return value_form<std::string>(text, [](std::u16string_view i, std::string& o) {
    return static_cast<bool>(utf16_to_gbk(i, o));
  });
}
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
  return value_form<std::u16string>(utf8, [](std::string_view i, std::u16string& o) {
    return static_cast<bool>(utf8_to_utf16(i, o));
  });
}
std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  return value_form<std::string>(text, [](std::u16string_view i, std::string& o) {
    return static_cast<bool>(utf16_to_utf8(i, o));
  });
}
std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  return value_form<std::string>(gbk, [](std::string_view i, std::string& o) {
    return static_cast<bool>(gbk_to_utf8(i, o));
  });
}
std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
  return value_form<std::string>(utf8, [](std::string_view i, std::string& o) {
    return static_cast<bool>(utf8_to_gbk(i, o));
  });
}

// Scans the whole text before writing anything, so a refused character is found even after a long
// ASCII run. Empty text settles as success with out empty.
bool detail::gbk_encode_precheck(std::u16string_view text, std::string& out, TextResult& r) {
  out.clear();
  r = {};
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x80) ascii = false;
    if (outside_python_gbk(c)) {
      r = {TextError::unmappable, i};
      return true;
    }
    // An unpaired surrogate is bad input, not merely unmappable.
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Example: D83D DE00 is a pair and gives unmappable at the high unit. DE00 alone, or D83D at
      // the very end, gives invalid_input.
      const bool paired = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      // GBK has no character beyond the BMP.
      r = {paired ? TextError::unmappable : TextError::invalid_input, i};
      return true;
    }
  }
  // Non-ASCII text with no refused unit goes to the OS converter, and out is still empty from the
  // clear above.
  if (!ascii) return false;
  out.reserve(text.size());
  // Every unit is below 0x80 here, so each narrows to the same byte.
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return true;
}

}  // namespace yz::plat
