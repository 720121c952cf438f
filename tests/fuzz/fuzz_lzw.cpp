// Peer bytes into PackageMLZW, the variant with dictionary reset.
#include "lzw_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzLzwCodec<PackageMLZW>(data, size, 65536, 65536);
}
