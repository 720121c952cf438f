// Text conversion between GBK, UTF-16 and UTF-8.
//
// GBK here means exactly what Python's "gbk" codec accepts and produces, on
// both operating systems: ASCII bytes 0x00-0x7F, and two-byte characters with
// a lead byte 0x81-0xFE and a trail byte 0x40-0x7E or 0x80-0xFE.  In
// particular
//   - the single byte 0x80 is rejected, and so is U+20AC (Windows code page
//     936 maps the two onto each other; we do not, so a text converts the same
//     way on Linux, on Windows and in the test fixtures made with Python);
//   - the user-defined areas that code page 936 maps into the Private Use Area
//     are rejected in both directions;
//   - a trail byte may be 0x5C ('\\') or 0x7C ('|'): code that scans GBK text
//     for those characters must step over two-byte characters (see path.h and
//     gbk_char_len below).
//
// Every conversion is all-or-nothing: invalid input (a lone or cut-off lead
// byte, an unmapped pair, an unpaired surrogate, malformed or overlong UTF-8,
// a character GBK cannot hold) makes it fail and leaves the output empty.
// Nothing is truncated or replaced silently.
//
// All functions are thread-safe and may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yz::plat {

// Why a conversion failed.
enum class TextError {
  none = 0,
  invalid_input,   // the input is not valid text in its encoding
  unmappable,      // valid input, but the target encoding has no such character
  system,          // the OS converter could not be set up (reported, never guessed)
};

// Result of a conversion into a caller's buffer: on failure `offset` is the
// position (in input code units) of the first character that could not be
// converted, when known, else the input length.
struct TextResult {
  TextError error = TextError::none;
  std::size_t offset = 0;
  explicit operator bool() const noexcept { return error == TextError::none; }
};

// Conversions into a caller's string (cleared on failure; its capacity is
// reused, which keeps hot paths free of fresh allocations).
TextResult gbk_to_utf16(std::string_view gbk, std::u16string& out);
TextResult utf16_to_gbk(std::u16string_view text, std::string& out);
TextResult utf8_to_utf16(std::string_view utf8, std::u16string& out);
TextResult utf16_to_utf8(std::u16string_view text, std::string& out);
TextResult gbk_to_utf8(std::string_view gbk, std::string& out);
TextResult utf8_to_gbk(std::string_view utf8, std::string& out);

// The same as values: std::nullopt on any failure.
std::optional<std::u16string> gbk_to_utf16(std::string_view gbk);
std::optional<std::string> utf16_to_gbk(std::u16string_view text);
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::optional<std::string> gbk_to_utf8(std::string_view gbk);
std::optional<std::string> utf8_to_gbk(std::string_view utf8);

// True when every byte is below 0x80 (such text is the same in GBK and UTF-8).
bool is_ascii(std::string_view text) noexcept;

// Length in bytes of the GBK character that starts at text[pos]: 2 for a lead
// byte 0x81-0xFE followed by a byte, else 1 (also for a lead byte at the very
// end).  For scanning GBK text for ASCII characters without mistaking a trail
// byte for one; it does not validate.
std::size_t gbk_char_len(std::string_view text, std::size_t pos) noexcept;

}  // namespace yz::plat
