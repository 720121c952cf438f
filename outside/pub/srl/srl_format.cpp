/*
 * Builds and parses the srl.yz file: a 14-byte little-endian header (magic, version, text length,
 * CRC-32 of the plain text) followed by the masked text. Encode and Decode share Mask, so the same
 * key undoes the xor, and since the CRC covers the plain text, Decode must unmask before it can
 * check it.
 */
#include "yz/outside/srl_format.h"

#include <cstring>

#include "yz/platform/bytes.h"

namespace yz::outside::srl {

namespace {

struct CrcTable {
  uint32_t v[256];
  // Filled at compile time: the reflected CRC-32 table for polynomial 0xEDB88320, as zlib uses.
  constexpr CrcTable() : v{} {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[n] = c;
    }
  }
};
constexpr CrcTable kCrcTable;

void Store32(std::string& out, uint32_t v) {
  char bytes[4];
  yz::plat::store_le32(bytes, v);
  out.append(bytes, sizeof bytes);
}

unsigned char Mask(std::size_t i, const unsigned char* key, int keyLength) {
  // Position i mixes key byte i mod length with i's low byte; for key length 14 and i = 300 that
  // is key[6] ^ 0x2C.
  return static_cast<unsigned char>(key[i % static_cast<std::size_t>(keyLength)] ^ (i & 0xFF));
}

}  // namespace

uint32_t Crc32(const unsigned char* data, std::size_t length) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) c = kCrcTable.v[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Encode(const std::string& text, const unsigned char* key, int keyLength) {
  std::string out(kMagic, sizeof(kMagic));
  char version[2];
  yz::plat::store_le16(version, kVersion);
  out.append(version, sizeof version);
  Store32(out, static_cast<uint32_t>(text.size()));
  Store32(out, Crc32(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  for (std::size_t i = 0; i < text.size(); ++i)
    out += static_cast<char>(static_cast<unsigned char>(text[i]) ^ Mask(i, key, keyLength));
  return out;
}

int Decode(const unsigned char* in, long long inLength, const unsigned char* key, int keyLength,
           char* out, int capacity) {
  if (!out || capacity <= 0) return kBadArgument;
  // Emptied before any other check, so every refusal after this leaves an empty text.
  out[0] = '\0';
  if (!in || inLength < 0 || !key || keyLength <= 0) return kBadArgument;
  if (inLength < kHeaderSize || std::memcmp(in, kMagic, sizeof(kMagic)) != 0) return kBadMagic;
  if (yz::plat::load_le16(in + 4) != kVersion) return kBadVersion;
  const uint32_t length = yz::plat::load_le32(in + 6);
  // Widening keeps length + 14 from wrapping; the file must be exactly header plus text.
  if (static_cast<unsigned long long>(length) + kHeaderSize != static_cast<unsigned long long>(inLength))
    return kBadLength;
  // Strictly below capacity, leaving room for the NUL.
  if (static_cast<long long>(length) >= capacity) return kNoRoom;
  const unsigned char* body = in + kHeaderSize;
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(body[i] ^ Mask(i, key, keyLength));
  if (Crc32(reinterpret_cast<const unsigned char*>(out), length) != yz::plat::load_le32(in + 10)) {
    std::memset(out, 0, length);
    return kBadCrc;
  }
  out[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace yz::outside::srl
