// Peer bytes into MBlockDataCompress::Decompress (a dispatcher packet body of
// at most 4096 bytes into the caller's 4096), then a round trip of the result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yz/base/block_compress.h"
#include "yz/platform/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MBlockDataCompress codec;
  std::vector<std::uint8_t> out(4096);
  const int n = codec.Decompress(data, size, out.data(), out.size());
  if (n < 0) return 0;
  if (n > 4096 || size < 6) std::abort();
  const std::uint16_t head = yz::plat::load_le16(data + 0);
  const std::uint16_t rs = yz::plat::load_le16(data + 2);
  const std::uint16_t rc = yz::plat::load_le16(data + 4);
  std::vector<std::uint8_t> coded(8192), back(4096);
  const int c = codec.Compress(out.data(), head, rs, rc, coded.data(), coded.size());
  if (c < 0) return 0;
  if (codec.Decompress(coded.data(), static_cast<std::size_t>(c), back.data(), back.size()) != n ||
      std::memcmp(back.data(), out.data(), static_cast<std::size_t>(n)) != 0) {
    std::abort();
  }
  return 0;
}
