// The Internet checksum (ones'-complement sum of 16-bit words): the bytes are
// added as little-endian words, an odd last byte as a word of its own, the
// carries are folded back twice and the sum is complemented.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/object.h"

class MConCheckCode : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MConCheckCode)

 public:
  MConCheckCode() = default;
  ~MConCheckCode() override = default;

  // Returns the complemented 32-bit sum; its low 16 bits are the check code
  // (callers mask them).  The length is taken as a 16-bit count: a longer
  // buffer is summed over its length modulo 65536.
  static uint32_t GetCheckCode(const void* data, std::size_t length) noexcept;
};
