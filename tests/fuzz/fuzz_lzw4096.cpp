// Peer bytes into the PackageMLZW4096 decoder (bounded reads and writes, no hang), and
// the same bytes through a compress / expand round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "yz/packs/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto codec = std::make_unique<PackageMLZW4096>();
  std::vector<std::uint8_t> out(4096);
  const int n = codec->Decompress(data, size, out.data(), out.size());
  if (n > static_cast<int>(out.size())) std::abort();
  if (size == 0 || size > 4096) return 0;
  std::vector<std::uint8_t> packed(size), back(size);
  const int c = codec->Compress(data, size, packed.data(), packed.size());
  if (c <= 0) return 0;
  if (codec->Decompress(packed.data(), static_cast<std::size_t>(c), back.data(), back.size()) != static_cast<int>(size) ||
      std::memcmp(back.data(), data, size) != 0) {
    std::abort();
  }
  return 0;
}
