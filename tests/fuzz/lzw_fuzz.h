// The shared body of the LZW fuzzers: peer bytes into the decoder (bounded
// reads and writes, no hang), then the same bytes through a compress / expand
// round trip, which must give them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "yz/base/lzw.h"

template <typename Codec>
int FuzzLzwCodec(const std::uint8_t* data, std::size_t size, std::size_t out_capacity,
                 std::size_t max_input) {
  static auto codec = std::make_unique<Codec>();
  std::vector<std::uint8_t> out(out_capacity);
  const int n = codec->Decompress(data, size, out.data(), out.size());
  if (n > static_cast<int>(out.size())) std::abort();
  if (size == 0 || size > max_input) return 0;
  std::vector<std::uint8_t> packed(size), back(size);
  const int c = codec->Compress(data, size, packed.data(), packed.size());
  if (c <= 0) return 0;
  if (codec->Decompress(packed.data(), static_cast<std::size_t>(c), back.data(), back.size()) !=
          static_cast<int>(size) ||
      std::memcmp(back.data(), data, size) != 0) {
    std::abort();
  }
  return 0;
}
