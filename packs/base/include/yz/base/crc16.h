// CRC-16 with polynomial 0x1021, most significant bit first, no reflection and
// no final XOR (the XMODEM parameters): the check value of the nine ASCII
// digits "123456789" from start value 0 is 0x31C3.  It guards the body of every
// dispatcher packet and, in the updater, update packets and payloads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/object.h"

class MCRC16 : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MCRC16)

 public:
  MCRC16() = default;
  ~MCRC16() override = default;

  // The length is taken as a 16-bit count, as the packets that carry it are:
  // a longer buffer is checked over its length modulo 65536.  A length of 0
  // returns the start value.  Every caller of the hub passes start value 0.
  static uint16_t GetCRC(const void* data, std::size_t length, uint16_t start = 0) noexcept;
};
