#include "yz/base/concheck.h"

#include "yz/platform/bytes.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MConCheckCode, MObject)

uint32_t MConCheckCode::GetCheckCode(const void* data, std::size_t length) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned n = static_cast<uint16_t>(length);
  // At most 32768 words of at most 0xFFFF each: the sum fits in 32 bits.
  uint32_t sum = 0;
  unsigned i = 0;
  for (; i + 1 < n; i += 2) sum += yz::plat::load_le16(p + i);
  if (i < n) sum += p[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return ~sum;
}
