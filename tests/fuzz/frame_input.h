// One frame as the front client could deliver it, described by a fuzzer's
// input: the first byte picks its kind among kinds, the second its flags,
// then fields follow, each a tag byte and a type byte, then 8 value bytes
// (int64, real; reals finite as the frame decoder lets through) or a length
// byte and that many text bytes.  At most 256 fields.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "yz/broker/frame.h"

namespace yz::fuzz {

// False when the input is too short to name a kind and flags.
inline bool FrameFromInput(const std::uint8_t* data, std::size_t size, std::span<const broker::Kind> kinds,
                           broker::Frame* f) {
  if (size < 2 || kinds.empty()) return false;
  *f = broker::Frame(kinds[data[0] % kinds.size()], 1);
  f->flags = data[1] & broker::kKnownFlags;
  std::size_t at = 2;
  while (at + 2 <= size && f->fields.size() < 256) {
    const std::uint16_t tag = data[at];
    const std::uint8_t type = data[at + 1] % 3;
    at += 2;
    if (type == 2) {
      if (at >= size) break;
      const std::size_t want = data[at++];
      const std::size_t n = std::min(want, size - at);
      f->add(tag, std::string_view(reinterpret_cast<const char*>(data + at), n));
      at += n;
      continue;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 8 && at < size; ++i) bits |= std::uint64_t{data[at++]} << (8 * i);
    if (type == 0) {
      f->add(tag, static_cast<std::int64_t>(bits));
    } else {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) f->add_real(tag, d);
    }
  }
  return true;
}

// Calls fill with a zeroed structure of exactly size bytes on the heap, so
// that AddressSanitizer sees its end; nothing for size 0.
template <typename Fill>
void IntoStructure(std::size_t size, Fill fill) {
  if (size == 0) return;
  std::unique_ptr<unsigned char[]> out(new unsigned char[size]());
  fill(out.get());
}

}  // namespace yz::fuzz
