/*
 * Formats IPv4 and IPv6 addresses as text for YZUTIL_inet_ntop. The helpers write unterminated
 * characters into a fixed scratch buffer and return how many they wrote. The export copies that
 * text into the caller's buffer only when the whole address and its NUL fit, so a partial address
 * never reaches the caller.
 */
#include <cstdint>
#include <cstring>

#include "YZTradeUtil.h"

namespace {

constexpr int kFamilyInet = 2;
constexpr int kFamilyInet6 = 23;

// Longest IPv6 text: eight groups of four digits and seven colons, or
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255" (45) with room to spare.
constexpr std::size_t kScratch = 64;

// Writes v (0..255) without leading zeros, so 7 gives "7", 42 gives "42" and 200 gives "200".
std::size_t PutDecimalByte(unsigned v, char* out) {
  std::size_t n = 0;
  if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
  if (v >= 10) out[n++] = static_cast<char>('0' + v / 10 % 10);
  out[n++] = static_cast<char>('0' + v % 10);
  return n;
}

std::size_t PutDottedQuad(const std::uint8_t* b, char* out) {
  std::size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out[n++] = '.';
    n += PutDecimalByte(b[i], out + n);
  }
  return n;
}

// The shift == 0 test keeps one digit for a zero group, so 0x00a0 gives "a0" and 0 gives "0".
std::size_t PutHexGroup(unsigned v, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out[n++] = kHex[d];
      started = true;
    }
  }
  return n;
}

std::size_t PutInet6(const std::uint8_t* b, char* out) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memcpy(out, "::ffff:", 7);
    return 7 + PutDottedQuad(b + 12, out + 7);
  }
  unsigned groups[8];
  // Groups are big-endian byte pairs, so bytes 0x20, 0x01 make group 0x2001.
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);

  // The longest run of zero groups, the first one on a tie; a single zero
  // group is not shortened.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) {
    bestStart = -1;
    bestLen = 0;
  }

  std::size_t n = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out[n++] = ':';
      out[n++] = ':';
      // Example: groups 2001,db8,0,0,1,0,0,0 choose the run at index 5 with length 3, because it
      // is longer than the run at 2. The output is "2001:db8:0:0:1::".
      i += bestLen - 1;
      continue;
    }
    // The group right after "::" takes no separating colon. When no run was chosen, bestStart +
    // bestLen is -1, which no index matches.
    if (i > 0 && i != bestStart + bestLen) out[n++] = ':';
    n += PutHexGroup(groups[i], out + n);
  }
  return n;
}

}  // namespace

extern "C" int YZ_CDECL YZUTIL_inet_ntop(int family, const void* address, char* text, int size) {
  // This is checked before text[0] is written, since that write needs at least one byte.
  if (text == nullptr || size <= 0) return -1;
  text[0] = '\0';
  if (address == nullptr) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  char scratch[kScratch];
  std::size_t len;
  if (family == kFamilyInet)
    len = PutDottedQuad(bytes, scratch);
  else if (family == kFamilyInet6)
    len = PutInet6(bytes, scratch);
  else
    return -1;
  if (len + 1 > static_cast<std::size_t>(size)) return -1;
  std::memcpy(text, scratch, len);
  text[len] = '\0';
  return static_cast<int>(len);
}
