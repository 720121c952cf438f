#include "yz/base/crc16.h"

namespace {

struct CrcTable {
  uint16_t entry[256] = {};
  constexpr CrcTable() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned crc = i << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      entry[i] = static_cast<uint16_t>(crc);
    }
  }
};
constexpr CrcTable kCrc;
static_assert(kCrc.entry[1] == 0x1021 && kCrc.entry[2] == 0x2042);

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MCRC16, MObject)

uint16_t MCRC16::GetCRC(const void* data, std::size_t length, uint16_t start) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned n = static_cast<uint16_t>(length);
  unsigned crc = start;
  for (unsigned i = 0; i < n; ++i) crc = (crc << 8) ^ kCrc.entry[((crc >> 8) ^ p[i]) & 0xFF];
  return static_cast<uint16_t>(crc);
}
