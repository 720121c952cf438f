// DecodePacket over arbitrary bytes: the first byte picks the decode
// buffer's room (the connection's 8192, or less), the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yz/upd/sync_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::uint16_t rooms[] = {8192, 8191, 4096, 200, 11};
  const std::uint16_t room = rooms[data[0] % 5];
  std::vector<std::uint8_t> input(data + 1, data + size);
  if (input.size() > 9000) input.resize(9000);
  std::vector<std::uint8_t> buffer(room);
  const std::uint8_t* packet = nullptr;
  const int r = yz::upd::DecodePacket(input.data(), static_cast<std::uint16_t>(input.size()), &packet, buffer.data(),
                                      room);
  if (r > 0) {
    if (packet != input.data() && packet != buffer.data()) std::abort();
    const std::size_t limit = packet == input.data() ? input.size() : room;
    if (static_cast<std::size_t>(r) > limit) std::abort();
    // Every byte the result names is readable.
    volatile std::uint8_t sum = 0;
    for (int i = 0; i < r; ++i) sum = static_cast<std::uint8_t>(sum + packet[i]);
    (void)sum;
  }
  return 0;
}
