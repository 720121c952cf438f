/*
 * Encodes bytes as padded Base64 and computes MD5 and CRC-16 checksums, wrapping the base
 * library's MMD5 and MCRC16 routines with argument checks. MD5 results come either as a raw
 * 16-byte digest or as lowercase UTF-16 hex, and a CRC result can be passed back as the start
 * value to continue it.
 */
#include "yz/upd/checksum.h"

#include <cstring>

#include "yz/base/crc16.h"
#include "yz/base/md5.h"

namespace yz::upd {

std::string CBase64Coding::Encode(const void* data, std::size_t length) const {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  // Null or empty input gives an empty string.
  if (!p || length == 0) return out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Each 3 bytes form one 24-bit value, split into four 6-bit alphabet indices.
    const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // One leftover byte yields two characters plus "==", two yield three plus "=", e.g. "M"
    // encodes as "TQ==".
    const unsigned v = unsigned(p[i]) << 16 | (rest == 2 ? unsigned(p[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int Md5Digest(const void* data, int length, unsigned char digest[16]) noexcept {
  if (!digest) return -1;
  // Null data or a negative length zero-fills the digest before failing, and only a base result of
  // 1 counts as success.
  if (!data || length < 0) {
    std::memset(digest, 0, 16);
    return -1;
  }
  return MMD5::GetDigest(data, static_cast<std::size_t>(length), digest) == 1 ? 1 : -1;
}

bool PathMd5(const void* data, std::size_t length, char16_t* out, std::size_t capacity) noexcept {
  // The buffer needs room for 32 hex digits and the terminator, so capacity must be at least 33.
  if (!data || length == 0 || !out || capacity <= 32) return false;
  unsigned char digest[16];
  if (MMD5::GetDigest(data, length, digest) != 1) return false;
  static const char16_t kDigits[] = u"0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[32] = u'\0';
  return true;
}

std::uint16_t Crc16(const void* data, std::size_t length, std::uint16_t start) noexcept {
  // The base library counts lengths in 16 bits; longer buffers go through in
  // pieces, each piece starting from the CRC so far (no final inversion, so
  // the pieces chain exactly).
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint16_t crc = start;
  if (!p) return crc;
  while (length > 0) {
    // For example, 70000 bytes go through as 65535 and then 4465.
    const std::size_t piece = length < 0xFFFF ? length : 0xFFFF;
    crc = MCRC16::GetCRC(p, piece, crc);
    p += piece;
    length -= piece;
  }
  return crc;
}

}  // namespace yz::upd
