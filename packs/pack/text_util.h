// Escape-aware scanning of item text, shared by the line and pack sources of
// one edition.  Every walk treats the byte after 0x01 as data.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "edition.h"

namespace yz::pack::YZ_PACK_EDITION_NS::detail {

inline constexpr char kEscape = '\x01';

inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline bool EqualNoCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

inline bool NeedsEscape(unsigned char c) { return c == 0x01 || c == '\n' || c == '=' || c == '|'; }

// Word-at-a-time scanning.  Words are loaded little-endian, so the lowest
// set bit of a match mask marks the first matching byte; on a big-endian
// host the scans below take their byte loops instead.
inline constexpr bool kWordScan = std::endian::native == std::endian::little;
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;

using pack_text::LoadWord;
using pack_text::CopyShort;
using pack_text::ZeroShort;

// 0x80 in every byte of w that equals c, 0 in the others (exact: no byte
// is flagged by a carry from its neighbour).
inline std::uint64_t MatchBytes(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return ~(((x & (kOnes * 0x7F)) + kOnes * 0x7F) | x | (kOnes * 0x7F));
}

// Byte offset of the lowest flagged byte of a non-zero match mask.
inline int FirstMatch(std::uint64_t mask) { return std::countr_zero(mask) >> 3; }

// Whether a raw value needs a guard: a 0x01, '|' or LF among [0, n).
inline bool NeedsGuard(const char* p, int n) {
  const auto special = [](std::uint64_t w) {
    return MatchBytes(w, kEscape) | MatchBytes(w, '|') | MatchBytes(w, '\n');
  };
  if (kWordScan && n >= 8) {
    int i = 0;
    for (; i + 8 < n; i += 8)
      if (special(LoadWord(p + i))) return true;
    return special(LoadWord(p + n - 8)) != 0;
  }
  for (int i = 0; i < n; ++i)
    if (p[i] == kEscape || p[i] == '|' || p[i] == '\n') return true;
  return false;
}

// Items in buf: terminators not taken by an escape.
inline int CountItems(const char* buf, int length) {
  int count = 0;
  for (int i = 0; i < length; ++i) {
    const char c = buf[i];
    if (c == kEscape)
      ++i;
    else if (c == '|')
      ++count;
  }
  return count;
}

// Whether buf ends with a '|' that no escape takes: the run of 0x01 bytes
// right before it pairs up from its start, so an even run leaves it bare.
inline bool EndsWithTerminator(const char* buf, int length) {
  if (length <= 0 || buf[length - 1] != '|') return false;
  int run = 0;
  for (int i = length - 2; i >= 0 && buf[i] == kEscape; --i) ++run;
  return (run & 1) == 0;
}

// Offset of item position and its raw length, or -1.
inline int FindItem(const char* buf, int length, int position, int* raw) {
  int start = 0;
  int item = 0;
  for (int i = 0; i < length; ++i) {
    const char c = buf[i];
    if (c == kEscape) {
      ++i;
    } else if (c == '|') {
      if (item == position) {
        *raw = i - start;
        return start;
      }
      ++item;
      start = i + 1;
    }
  }
  *raw = 0;
  return -1;
}

// Copies raw item bytes without their escapes into out (capacity bytes with
// the NUL); returns the bytes written.
inline int Unescape(const char* src, int raw, char* out, int capacity) {
  if (capacity <= 0) return 0;
  int plain = 0;
  while (plain < raw && src[plain] != kEscape) ++plain;
  if (plain == raw) {
    // The common case: nothing to take out.
    const int n = raw < capacity - 1 ? raw : capacity - 1;
    std::memcpy(out, src, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
  }
  int n = 0;
  const int limit = capacity - 1;
  for (int i = 0; i < raw && n < limit; ++i) {
    char c = src[i];
    if (c == kEscape && i + 1 < raw) c = src[++i];
    out[n++] = c;
  }
  out[n] = '\0';
  return n;
}

// A raw value as stored: a bare '|' or LF gets a 0x01 before it, and so does a
// lone 0x01 at the end (it would take the terminator); existing escapes and
// every other byte stay as they are.
inline int GuardedLength(const char* text, int n) {
  if (!NeedsGuard(text, n)) return n;
  int extra = 0;
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == kEscape) {
      if (i + 1 < n)
        ++i;
      else
        ++extra;
    } else if (c == '|' || c == '\n') {
      ++extra;
    }
  }
  return n + extra;
}

inline int GuardCopy(char* out, const char* text, int n) {
  int w = 0;
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == kEscape) {
      out[w++] = c;
      out[w++] = i + 1 < n ? text[++i] : kEscape;
    } else {
      if (c == '|' || c == '\n') out[w++] = kEscape;
      out[w++] = c;
    }
  }
  return w;
}

// GuardCopy when the guarded length is known: equal lengths mean nothing to
// guard, a plain copy.
inline int GuardCopy(char* out, const char* text, int n, int guarded) {
  if (guarded != n) return GuardCopy(out, text, n);
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  return n;
}

}  // namespace yz::pack::YZ_PACK_EDITION_NS::detail
