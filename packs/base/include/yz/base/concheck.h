// The Internet checksum (ones'-complement sum of 16-bit words): the bytes are
// added as little-endian words, an odd last byte as a word of its own, the
// carries are folded back twice and the sum is complemented.
#pragma once

#include <cstdint>

#include "yz/base/object.h"

class MConCheckCode : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MConCheckCode)

 public:
  MConCheckCode() = default;
  ~MConCheckCode() override = default;

  // Returns the complemented 32-bit sum; its low 16 bits are the check code
  // (callers mask them).  The length is a 16-bit count.
  static uint32_t GetCheckCode(const void* data, uint16_t length) noexcept;
};
