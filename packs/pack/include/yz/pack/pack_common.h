// What both pack editions share: the exception the pack code throws and the
// frame record the package readers fill.  Included once by each edition header.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yz::pack {

// Thrown by the hub's pack code on exhausted memory, an over-long field name in
// a field-name line and the limits of merging packs; what() is the system's
// own text ("CLineBase::Alloc() Out of memory!", ...).  The plug-ins' edition
// throws none of these.
class CPackException : public std::runtime_error {
 public:
  explicit CPackException(const char* text) : std::runtime_error(text) {}
};

// What the package readers report of one package header; defined with the
// frame code.
struct PackageInfo;

// Short copies and fills of the line code, inline so that a value read into
// a caller's buffer costs no call.
namespace pack_text {

inline std::uint64_t LoadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// n bytes from src to dst (no overlap).  Values are short: up to 16 bytes
// move as two overlapping words.
inline void CopyShort(char* dst, const char* src, int n) {
  if (n >= 8 && n <= 16) {
    const std::uint64_t a = LoadWord(src);
    const std::uint64_t b = LoadWord(src + n - 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n > 0 && n < 4) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  } else if (n > 16) {
    std::memcpy(dst, src, static_cast<std::size_t>(n));
  }
}

// Whether the n bytes (at most 32) at a and at b are equal, both readable
// for n bytes: words that overlap, two up to 16 bytes, four beyond, and no
// call.
inline bool SameShort(const char* a, const char* b, int n) {
  const auto differ = [a, b](int at) { return LoadWord(a + at) ^ LoadWord(b + at); };
  if (n >= 8 && n <= 16) return (differ(0) | differ(n - 8)) == 0;
  if (n > 16) return (differ(0) | differ(8) | differ(n - 16) | differ(n - 8)) == 0;
  if (n >= 4 && n < 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Masks of the first 0 to 8 bytes of a little-endian word.
inline constexpr std::uint64_t kLeadingMasks[9] = {0,
                                                   0xFFull,
                                                   0xFFFFull,
                                                   0xFFFFFFull,
                                                   0xFFFFFFFFull,
                                                   0xFFFFFFFFFFull,
                                                   0xFFFFFFFFFFFFull,
                                                   0xFFFFFFFFFFFFFFull,
                                                   ~std::uint64_t{0}};

// The first n bytes (none below 1, all from 8) of the word at p, the others
// zero; a table look-up rather than a branch on n.
inline std::uint64_t LeadingBytes(const char* p, int n) {
  const unsigned m = n < 0 ? 0u : static_cast<unsigned>(n);
  return LoadWord(p) & kLeadingMasks[m < 8u ? m : 8u];
}

// The n bytes (0 to 31) at src into the first 32 bytes at dst, zeros after
// them, src being readable for 32 bytes: two block stores (SSE2) or four
// word stores whatever n is, so that the length of a value costs no branch.
// Little-endian hosts (kPaddedCopy) only: the first bytes of a word are its
// low ones.
inline constexpr bool kPaddedCopy = std::endian::native == std::endian::little;
inline void CopyPadded32(char* dst, const char* src, int n) {
#if defined(__SSE2__)
  // Two 16-byte halves, each masked by comparing the byte numbers with n.
  const __m128i count = _mm_set1_epi8(static_cast<char>(n));
  const __m128i low = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i high = _mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(a, _mm_cmpgt_epi8(count, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_and_si128(b, _mm_cmpgt_epi8(count, high)));
#else
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t w = LeadingBytes(src + 8 * k, n - 8 * k);
    std::memcpy(dst + 8 * k, &w, 8);
  }
#endif
}

// Zeroes n bytes at p.  Caller buffers are mostly small: up to 64 bytes are
// cleared with fixed-size stores.
inline void ZeroShort(char* p, int n) {
  if (n > 64) {
    std::memset(p, 0, static_cast<std::size_t>(n));
    return;
  }
  // Overlapping 16-byte halves: [0, 16) and [n - 16, n) cover up to 32
  // bytes, [16, 32) and [n - 32, n - 16) the rest up to 64.
  const auto zero16 = [p](int at) {
    const std::uint64_t z[2] = {0, 0};
    std::memcpy(p + at, z, 16);
  };
  if (n >= 16) {
    zero16(0);
    zero16(n - 16);
    if (n > 32) {
      zero16(16);
      zero16(n - 32);
    }
  } else if (n >= 8) {
    const std::uint64_t z = 0;
    std::memcpy(p, &z, 8);
    std::memcpy(p + n - 8, &z, 8);
  } else {
    for (int i = 0; i < n; ++i) p[i] = '\0';
  }
}

}  // namespace pack_text

}  // namespace yz::pack
