// speed.yz: stored round-trip times, read only.
#include <cstring>

#include <yz/platform/bytes.h>
#include <yz/platform/file.h>

#include "yz/comm/server_list.h"

namespace yz::comm {

namespace {

// Each section opens with a little-endian record count and then a little-endian record size.
constexpr std::size_t kSectionHead = 4;

// Offset and count of a section's records in an accepted cache.
bool Section(const std::vector<uint8_t>& c, int section, std::size_t* at, std::size_t* count) {
  std::size_t off = 0;
  // Walks the sections in order, skipping the records of earlier ones. A head or record block that
  // runs past the end gives false, so a missing section is never read.
  for (int s = 0;; ++s) {
    if (c.size() < off + kSectionHead) return false;
    const std::size_t n = plat::load_le16(c.data() + off);
    if (c.size() < off + kSectionHead + n * kSpeedRecordSize) return false;
    if (s == section) {
      *at = off + kSectionHead;
      *count = n;
      return true;
    }
    off += kSectionHead + n * kSpeedRecordSize;
  }
}

}  // namespace

// Checks only the first two sections. Both must state kSpeedRecordSize and fit within n; trailing
// bytes are allowed.
bool SpeedCacheAccepted(const uint8_t* data, std::size_t n) {
  if (!data || n < kSectionHead) return false;
  const std::size_t count0 = plat::load_le16(data);
  if (plat::load_le16(data + 2) != kSpeedRecordSize) return false;
  const std::size_t s1 = kSectionHead + count0 * kSpeedRecordSize;
  if (n < s1 + kSectionHead) return false;
  const std::size_t count1 = plat::load_le16(data + s1);
  if (plat::load_le16(data + s1 + 2) != kSpeedRecordSize) return false;
  return n >= s1 + kSectionHead + count1 * kSpeedRecordSize;
}

std::vector<uint8_t> LoadSpeedCache(const std::string& folder) {
  std::vector<uint8_t> bytes;
  plat::File file;
  // A missing file gives an empty cache, and lookups in it return 0.
  if (!file.open(folder + "\\speed.yz", plat::kOpenRead)) return bytes;
  const int64_t size = file.size();
  // Two full sections of 65535 records bound any file worth reading.
  constexpr int64_t kMost = 2 * (kSectionHead + 65535 * kSpeedRecordSize);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(size < kMost ? size : kMost));
  const int64_t got = file.read_full(bytes.data(), bytes.size());
  file.close();
  // A short or failed read shrinks the buffer, and validation then decides whether to keep it.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!SpeedCacheAccepted(bytes.data(), bytes.size())) bytes.clear();
  return bytes;
}

// Record bytes 0 to 3 hold the address and bytes 6 to 9 a little-endian time. The first matching
// record with a positive time wins; 0 means no usable time.
int32_t SpeedLookup(const std::vector<uint8_t>& cache, int section, const uint8_t address[4]) {
  std::size_t at = 0, count = 0;
  if (!address || !Section(cache, section, &at, &count)) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* r = cache.data() + at + i * kSpeedRecordSize;
    const int32_t t = static_cast<int32_t>(plat::load_le32(r + 6));
    if (std::memcmp(r, address, 4) == 0 && t > 0) return t;
  }
  return 0;
}

}  // namespace yz::comm
