// A ZIP archive writer for reader tests: every header field can be set or
// broken on purpose.  Stored entries are written as given; a deflated entry
// carries its raw deflate bytes in `comp`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "yz/platform/bytes.h"

namespace yz::test {

inline std::uint32_t Crc32(std::string_view data) {
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

struct TestEntry {
  std::string name;
  std::string data;              // what the entry holds
  std::string comp;              // method 8: the raw deflate bytes
  std::uint16_t method = 0;
  std::uint32_t external = 0x81A40000;  // Unix 0100644
  std::uint32_t dos = (46u << 25) | (12u << 21) | (15u << 16) | (18u << 11) | (30u << 5) | 29u;
  std::string local_extra;
  std::string central_extra;
  std::uint16_t flags = 0;
  bool descriptor = false;       // flag 8, zero fields in the local header, descriptor after the data
  std::optional<std::uint32_t> crc;       // the central directory's CRC-32 instead of the true one
  std::optional<std::uint32_t> unc_size;  // the central directory's size instead of the true one
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint32_t> local_signature;
};

struct TestArchive {
  std::string prefix;            // bytes before the archive
  bool offsets_include_prefix = false;  // as after "zip -A"
  std::vector<TestEntry> entries;
  std::string comment;
  std::optional<std::uint16_t> count;    // entries named by the end record
  std::optional<std::uint16_t> total;    // its total entries
  std::uint16_t disk = 0;
};

inline void Put16(std::string& s, std::uint32_t v) {
  char b[2];
  yz::plat::store_le16(b, static_cast<std::uint16_t>(v));
  s.append(b, 2);
}
inline void Put32(std::string& s, std::uint32_t v) {
  char b[4];
  yz::plat::store_le32(b, v);
  s.append(b, 4);
}

inline std::string BuildZip(const TestArchive& a) {
  std::string out = a.prefix;
  std::string central;
  const std::size_t base = a.offsets_include_prefix ? 0 : a.prefix.size();
  for (const TestEntry& e : a.entries) {
    const std::string& body = e.method == 8 ? e.comp : e.data;
    const std::uint32_t crc = Crc32(e.data);
    const std::uint32_t local_offset = static_cast<std::uint32_t>(out.size() - base);
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    Put32(out, e.local_signature.value_or(0x04034b50));
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, e.local_method.value_or(e.method));
    Put32(out, e.dos);
    Put32(out, e.descriptor ? 0 : crc);
    Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(body.size()));
    Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    out += e.name;
    out += e.local_extra;
    out += body;
    if (e.descriptor) {
      Put32(out, 0x08074b50);
      Put32(out, crc);
      Put32(out, static_cast<std::uint32_t>(body.size()));
      Put32(out, static_cast<std::uint32_t>(e.data.size()));
    }
    Put32(central, 0x02014b50);
    Put16(central, 0x031E);
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, e.method);
    Put32(central, e.dos);
    Put32(central, e.crc.value_or(crc));
    Put32(central, static_cast<std::uint32_t>(body.size()));
    Put32(central, e.unc_size.value_or(static_cast<std::uint32_t>(e.data.size())));
    Put16(central, static_cast<std::uint32_t>(e.name.size()));
    Put16(central, static_cast<std::uint32_t>(e.central_extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.external);
    Put32(central, local_offset);
    central += e.name;
    central += e.central_extra;
  }
  const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size() - base);
  out += central;
  const auto n = static_cast<std::uint16_t>(a.entries.size());
  Put32(out, 0x06054b50);
  Put16(out, a.disk);
  Put16(out, 0);
  Put16(out, a.count.value_or(n));
  Put16(out, a.total.value_or(a.count.value_or(n)));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cd_offset);
  Put16(out, static_cast<std::uint32_t>(a.comment.size()));
  out += a.comment;
  return out;
}

// An "UT" extra block: flags, then the times given.
inline std::string UtBlock(unsigned flags, std::initializer_list<std::int32_t> times) {
  std::string data(1, static_cast<char>(flags));
  for (std::int32_t t : times) Put32(data, static_cast<std::uint32_t>(t));
  std::string block;
  Put16(block, 0x5455);
  Put16(block, static_cast<std::uint32_t>(data.size()));
  return block + data;
}

}  // namespace yz::test
