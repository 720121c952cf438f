// The MD5 message digest of RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/object.h"

class MMD5 : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MMD5)

 public:
  MMD5() = default;
  ~MMD5() override = default;

  // Writes the 16-byte digest of length bytes to digest; returns 1.
  static int GetDigest(const void* data, size_t length, unsigned char digest[16]) noexcept;
};
