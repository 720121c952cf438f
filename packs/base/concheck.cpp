#include "yz/base/concheck.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MConCheckCode, MObject)

uint32_t MConCheckCode::GetCheckCode(const void* data, uint16_t length) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // At most 32768 words of at most 0xFFFF each: the sum fits in 32 bits.
  uint32_t sum = 0;
  unsigned i = 0;
  for (; i + 1 < length; i += 2) sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
  if (i < length) sum += p[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return ~sum;
}
