// The vendors' fixed-size text fields: filled from a terminated text, and
// read as one also when the vendor filled the field to its end; GBK-safe
// cuts and case-blind comparisons of the gateways' texts.
#pragma once

#include <cstddef>
#include <cstring>

namespace yz::gateway {

// Copies text into a field, cut to leave its terminator, the rest zeroed.
template <std::size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::memset(to, 0, N);
  if (from != nullptr) std::memcpy(to, from, strnlen(from, N - 1));
}

// GBK text cut to a field.  A lead byte (0x81-0xFE) followed by a trail
// byte (0x40-0x7E, 0x80-0xFE) is one character; every other byte is one
// character by itself.  The walk starts at the text's first byte, because a
// trail byte in 0x81-0xFE cannot be told from a lead byte looking backwards.
//
// The longest prefix of the first length bytes of text that ends on a
// character boundary and holds at most limit bytes.
inline std::size_t GbkCutLength(const char* text, std::size_t length, std::size_t limit) noexcept {
  if (length <= limit) return length;
  std::size_t i = 0;
  while (i < limit) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t step = 1;
    if (c >= 0x81 && c <= 0xFE && i + 1 < length) {
      const unsigned char t = static_cast<unsigned char>(text[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) step = 2;
    }
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// Copies at most fromMax bytes of the terminated text from into to (size
// bytes), cut on a character boundary to leave the terminator; the rest of
// to is zeroed.  The number of bytes copied.
inline std::size_t CopyTextGbk(char* to, std::size_t size, const char* from,
                               std::size_t fromMax = static_cast<std::size_t>(-1)) noexcept {
  if (size == 0) return 0;
  std::size_t n = 0;
  if (from != nullptr) {
    // strnlen without the platform's prototype: fromMax may exceed the text.
    const void* end = std::memchr(from, 0, fromMax < size ? fromMax : size);
    n = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - from)
                       : (fromMax < size ? fromMax : size);
    n = GbkCutLength(from, n, size - 1);
    std::memmove(to, from, n);
  }
  std::memset(to + n, 0, size - n);
  return n;
}

template <std::size_t N>
std::size_t CopyTextGbk(char (&to)[N], const char* from,
                        std::size_t fromMax = static_cast<std::size_t>(-1)) noexcept {
  return CopyTextGbk(to, N, from, fromMax);
}

// The length of the first length bytes of text without a lead byte left
// alone at their end: a character the cut split is dropped whole.
inline std::size_t GbkWholeLength(const char* text, std::size_t length) noexcept {
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x81 || c > 0xFE) {
      ++i;
      continue;
    }
    if (i + 1 == length) break;
    const unsigned char t = static_cast<unsigned char>(text[i + 1]);
    i += ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) ? 2 : 1;
  }
  return i;
}

// A vendor text of at most size bytes as a terminated text: the field itself
// when the vendor terminated it inside (nearly always), else a copy cut on a
// character boundary, so a field filled to its end never runs on into the
// bytes after it.  Longer fields are cut to kMaxBoundedText bytes.
class BoundedText {
 public:
  static constexpr std::size_t kMaxBoundedText = 1024;
  BoundedText(const char* field, std::size_t size) noexcept {
    if (std::memchr(field, 0, size) != nullptr) {
      text_ = field;
      return;
    }
    const std::size_t n = size < kMaxBoundedText ? size : kMaxBoundedText;
    CopyTextGbk(copy_, n + 1, field, n);
    copy_[GbkWholeLength(copy_, n)] = '\0';
    text_ = copy_;
  }
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;
  const char* c_str() const noexcept { return text_; }

 private:
  const char* text_;
  char copy_[kMaxBoundedText + 1];
};

// Appends the terminated text from to the text in to (size bytes), cut on a
// character boundary to leave the terminator.  The number of bytes appended.
inline std::size_t AppendTextGbk(char* to, std::size_t size, const char* from,
                                 std::size_t fromMax = static_cast<std::size_t>(-1)) noexcept {
  if (size == 0) return 0;
  const std::size_t used = strnlen(to, size - 1);
  return CopyTextGbk(to + used, size - used, from, fromMax);
}

template <std::size_t N>
std::size_t AppendTextGbk(char (&to)[N], const char* from,
                          std::size_t fromMax = static_cast<std::size_t>(-1)) noexcept {
  return AppendTextGbk(to, N, from, fromMax);
}

// Compares two texts of at most n bytes each, ignoring ASCII case, as
// strncasecmp does: negative, 0 or positive.
inline int CompareNoCase(const char* a, const char* b, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// Whether two terminated texts are equal ignoring ASCII case; a missing text
// equals nothing.
inline bool SameNoCase(const char* a, const char* b) noexcept {
  if (a == nullptr || b == nullptr) return false;
  return CompareNoCase(a, b, static_cast<std::size_t>(-1)) == 0;
}

// A field as a terminated text.
template <std::size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) noexcept {
    std::memcpy(text, field, N);
    text[N] = '\0';
  }
  char text[N + 1];
};

}  // namespace yz::gateway
