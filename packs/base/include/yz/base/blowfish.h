// Blowfish as the field cipher uses it: the published constants and key
// schedule, ECB, and each 8-byte block read as two little-endian 32-bit
// halves (left = bytes 0-3, right = bytes 4-7).  Stored password fields depend
// on that byte order, so it must not change to the big-endian form most other
// implementations use.
//
// A CBlowfish is built on the caller's stack for one operation and wipes its
// keyed state when it goes away.  An object is immutable after construction,
// so one may be shared by threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Overwrites a buffer in a way the optimiser may not drop: for scratch
// buffers that held a password or key material.
void SecureWipe(void* data, size_t length) noexcept;

class CBlowfish {
 public:
  // The key bytes are taken cyclically, as the key schedule prescribes; only
  // the first 72 bytes can matter.  An empty key leaves the P-array unmixed
  // (no caller keys with zero bytes: an empty pack key means "no cipher").
  CBlowfish(const void* key, size_t key_length) noexcept;
  ~CBlowfish();
  CBlowfish(const CBlowfish&) = delete;
  CBlowfish& operator=(const CBlowfish&) = delete;

  // ECB over length bytes in place.  A length that is not a multiple of 8 is
  // refused: nothing is changed and the result is false.
  bool Encrypt(void* data, size_t length) const noexcept;
  bool Decrypt(void* data, size_t length) const noexcept;

  // One block as its two halves (already loaded in the caller's byte order).
  void EncryptBlock(uint32_t& left, uint32_t& right) const noexcept;
  void DecryptBlock(uint32_t& left, uint32_t& right) const noexcept;

 private:
  uint32_t Round(uint32_t x) const noexcept {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) +
           s_[3][x & 0xFF];
  }

  uint32_t p_[18];
  uint32_t s_[4][256];
};
