// Peer bytes into PackageMLZW8192 (expansion buffer as the frame reader's).
#include "lzw_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzLzwCodec<PackageMLZW8192>(data, size, 9214, 8192);
}
