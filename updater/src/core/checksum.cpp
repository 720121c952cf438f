#include "yz/upd/checksum.h"

#include <cstring>

#include "yz/base/base64.h"
#include "yz/base/crc16.h"
#include "yz/base/md5.h"

namespace yz::upd {

std::string CBase64Coding::Encode(const void* data, std::size_t length) const {
  // The base library's encoder; it ends an input of whole 54-byte lines with
  // CR LF, which is dropped.  Longer inputs go through in pieces of whole
  // 3-byte groups, which join without padding.
  constexpr std::size_t kPiece = std::size_t{3} << 20;
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  if (!p || length == 0) return out;
  out.resize((length + 2) / 3 * 4 + 2);
  std::size_t at = 0;
  while (length > 0) {
    const std::size_t piece = length < kPiece ? length : kPiece;
    std::size_t written = static_cast<std::size_t>(Base64Encode(p, static_cast<int>(piece), out.data() + at));
    if (written >= 2 && out[at + written - 1] == '\n') written -= 2;
    at += written;
    p += piece;
    length -= piece;
  }
  out.resize(at);
  return out;
}

int Md5Digest(const void* data, int length, unsigned char digest[16]) noexcept {
  if (!digest) return -1;
  if (!data || length < 0) {
    std::memset(digest, 0, 16);
    return -1;
  }
  return MMD5::GetDigest(data, static_cast<std::size_t>(length), digest) == 1 ? 1 : -1;
}

bool PathMd5(const void* data, std::size_t length, char16_t* out, std::size_t capacity) noexcept {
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
    const std::size_t piece = length < 0xFFFF ? length : 0xFFFF;
    crc = MCRC16::GetCRC(p, piece, crc);
    p += piece;
    length -= piece;
  }
  return crc;
}

}  // namespace yz::upd
