// The speed.yz check and the look-ups in both sections.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "yz/comm/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::comm;
  if (!SpeedCacheAccepted(data, size)) return 0;
  const std::vector<uint8_t> cache(data, data + size);
  const uint8_t address[4] = {127, 0, 0, 1};
  SpeedLookup(cache, 0, address);
  SpeedLookup(cache, 1, address);
  return 0;
}
