// srl.yz files as CCrypt reads them: Decode on arbitrary bytes with the
// built-in key, into room of a size the first byte picks.  A refusal leaves
// an empty text; what is accepted ends within the room and encodes back to
// the very same file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yz/outside/srl_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace srl = yz::outside::srl;
  if (size == 0) return 0;
  const int capacity = 1 + data[0] * 32;
  ++data;
  --size;
  const auto* key = reinterpret_cast<const unsigned char*>(srl::kDefaultKey);
  const int key_length = static_cast<int>(sizeof srl::kDefaultKey - 1);
  std::vector<char> out(static_cast<std::size_t>(capacity), 'x');
  const int n = srl::Decode(data, static_cast<long long>(size), key, key_length, out.data(), capacity);
  if (n < 0) {
    if (n < srl::kBadCrc || out[0] != '\0') __builtin_trap();
    return 0;
  }
  if (n >= capacity || out[static_cast<std::size_t>(n)] != '\0') __builtin_trap();
  if (n > 0 && srl::Encode(std::string(out.data(), static_cast<std::size_t>(n)), key, key_length) !=
                   std::string(reinterpret_cast<const char*>(data), size)) {
    __builtin_trap();
  }
  return 0;
}
