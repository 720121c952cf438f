// Peer bytes into PackageMLZW4096.
#include "lzw_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzLzwCodec<PackageMLZW4096>(data, size, 4096, 4096);
}
