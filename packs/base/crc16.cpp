#include "yz/base/crc16.h"

namespace {

// entry[0] is the byte-at-a-time table of polynomial 0x1021; entry[k][b] is
// the register after byte b followed by k zero bytes, so eight bytes fold in
// with eight independent look-ups (slicing by eight).
struct CrcTables {
  uint16_t entry[8][256] = {};
  constexpr CrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned crc = i << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      entry[0][i] = static_cast<uint16_t>(crc);
    }
    for (unsigned k = 1; k < 8; ++k)
      for (unsigned i = 0; i < 256; ++i) {
        const unsigned prev = entry[k - 1][i];
        entry[k][i] = static_cast<uint16_t>((prev << 8) ^ entry[0][prev >> 8]);
      }
  }
};
constexpr CrcTables kCrc;
static_assert(kCrc.entry[0][1] == 0x1021 && kCrc.entry[0][2] == 0x2042);

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MCRC16, MObject)

uint16_t MCRC16::GetCRC(const void* data, std::size_t length, uint16_t start) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned n = static_cast<uint16_t>(length);
  unsigned crc = start;
  const auto& t = kCrc.entry;
  for (; n >= 8; n -= 8, p += 8) {
    crc = t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n != 0; --n, ++p) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ *p];
  return static_cast<uint16_t>(crc);
}
