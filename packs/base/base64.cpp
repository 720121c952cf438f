/*
 * Base64 coding with the "+/" alphabet and '=' padding. Encode writes four characters for each
 * three input bytes into the caller's buffer and returns the character count. Decode skips CR and
 * LF between groups and returns the byte count.
 */
#include "yz/base/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character value for decoding; anything outside the alphabet reads as 0.
struct DecodeTable {
  // The table is zero-initialised, so unknown characters, '=' included, decode as 0.
  uint8_t value[256] = {};
  constexpr DecodeTable() {
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

int Base64Encode(const void* data, int length, char* out) {
  if (length <= 0) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  char* o = out;
  int i = 0;
  // Example: "Man" (4D 61 6E) packs into 0x4D616E and yields "TWFu".
  for (; i + 3 <= length; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    o[2] = kAlphabet[(v >> 6) & 0x3F];
    o[3] = kAlphabet[v & 0x3F];
    o += 4;
  }
  if (int rest = length - i; rest > 0) {
    // One leftover byte produces two characters and "=". Two leftover bytes produce three
    // characters and "=".
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    o[3] = '=';
    o += 4;
  }
  // Whole 72-character lines end with a line break; stored values carry it.
  if (length % 54 == 0) {
    *o++ = '\r';
    *o++ = '\n';
  }
  return static_cast<int>(o - out);
}

int Base64Decode(const char* text, int length, void* out) {
  if (length <= 0) return 0;
  unsigned char* o = static_cast<unsigned char*>(out);
  int n = 0;
  int i = 0;
  while (i < length) {
    char c = text[i];
    // CR and LF are skipped only at group starts; inside a group they are read as ordinary
    // characters.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // A group cut short by the end of the input reads as padded with '='.
    char g[4];
    for (int k = 0; k < 4; ++k) g[k] = i + k < length ? text[i + k] : '=';
    i += 4;
    uint8_t v0 = kDecode.value[static_cast<unsigned char>(g[0])];
    uint8_t v1 = kDecode.value[static_cast<unsigned char>(g[1])];
    o[n++] = static_cast<unsigned char>(v0 << 2 | v1 >> 4);
    // An '=' in third place means this group held only one byte. The break ends the whole loop, so
    // any text after it is ignored.
    if (g[2] == '=') break;
    uint8_t v2 = kDecode.value[static_cast<unsigned char>(g[2])];
    o[n++] = static_cast<unsigned char>(v1 << 4 | v2 >> 2);
    if (g[3] != '=') {
      uint8_t v3 = kDecode.value[static_cast<unsigned char>(g[3])];
      o[n++] = static_cast<unsigned char>(v2 << 6 | v3);
    }
  }
  return n;
}
