// The LZW encoder as plainly as the format can be written, for the tests
// that compare the codec's output with it byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace yz::test {

// The format as plainly as it can be written: a map from (prefix, byte) to
// code, and codes OR'ed into a zeroed area bit by bit.  The codec's output
// must match it byte for byte whatever its own tables look like.
struct ReferenceRules {
  std::uint32_t slots;      // codes stay below this
  bool reset;               // 258 empties the dictionary when it is full
  std::size_t margin;       // bytes at the end no code may touch
  bool must_shrink;
};

inline int ReferenceCompress(const ReferenceRules& r, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& area,
                             std::size_t capacity) {
  area.assign(std::min(capacity, in.size()), 0);
  const std::size_t limit = area.size() > r.margin ? (area.size() - r.margin) * 8 : 0;
  std::size_t bits = 0;
  const auto put = [&](std::uint32_t code, unsigned width) {
    if (bits + width > limit) return false;
    for (unsigned i = width; i-- > 0; ++bits)
      if ((code >> i) & 1) area[bits / 8] |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
    return true;
  };
  if (in.empty()) return -2;
  const std::uint32_t first = r.reset ? 259 : 258;
  std::unordered_map<std::uint32_t, std::uint32_t> dict;
  std::uint32_t prefix = in[0], next = first, mark = 512;
  unsigned width = 9;
  for (std::size_t i = 1; i < in.size(); ++i) {
    const std::uint32_t key = prefix << 8 | in[i];
    if (auto it = dict.find(key); it != dict.end()) {
      prefix = it->second;
      continue;
    }
    dict[key] = next++;
    if (!put(prefix, width)) return -2;
    prefix = in[i];
    if (r.reset && next == r.slots) {
      if (!put(258, width)) return -2;
      dict.clear();
      next = first;
      mark = 512;
      width = 9;
    } else if (next == mark) {
      if (!put(257, width)) return -2;
      ++width;
      mark <<= 1;
    }
  }
  if (!put(prefix, width) || !put(256, width)) return -2;
  const std::size_t used = (bits + 7) / 8;
  if (r.must_shrink && used >= in.size()) return -4;
  return static_cast<int>(used);
}

}  // namespace yz::test
