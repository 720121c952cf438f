// MBlockDataCompress: the delta and run-length coder for a head followed by
// fixed-size records (dispatcher packet bodies).
//
// Coded form: head length, record size, record count (u16 little-endian
// each), the head bytes unchanged, then the records column by column (byte
// position 0 of every record, then position 1 ...) as deltas from the
// previous byte (modulo 256, starting at 0 and carried across columns).  A
// non-zero delta is one byte; a run of n zero deltas (1..256) is 00, n - 1.
//
// Results: the coded length / the expanded length (head + size x count), or
// 0xA0000064 (bad arguments, malformed coded bytes) or 0xA0000065 (the coded
// form does not fit).  Reads stay within the given input, writes within the
// given capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/object.h"

class MBlockDataCompress : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MBlockDataCompress)

 public:
  ~MBlockDataCompress() override;

  // `input` holds head_length + record_size x record_count bytes.  The coded
  // records may take at most that raw size; the whole result must fit the
  // capacity.
  virtual int Compress(const void* input, std::uint16_t head_length, std::uint16_t record_size,
                       std::uint16_t record_count, void* out, std::size_t capacity) noexcept;
  // The coded bytes must describe exactly head + size x count bytes.
  virtual int Decompress(const void* coded, std::size_t coded_length, void* out, std::size_t capacity) noexcept;
};
