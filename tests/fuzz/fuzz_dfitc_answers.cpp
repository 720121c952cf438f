// Broker frames as the DFITC stand-in reads them: every decoded frame is
// turned into the answer structure of every request kind and into every
// return structure.  Whatever the frame holds, nothing is written past a
// structure and every text field stays terminated within its array.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codes.h"
#include "yz/broker/frame.h"

namespace {

namespace bk = yz::broker;
using yzdfitc::FieldType;

constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

void check(const unsigned char* buf, std::size_t size, const yzdfitc::Row* rows, std::size_t n) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (buf[size + i] != kGuardByte) std::abort();
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].type != FieldType::text) continue;
    if (rows[i].offset + rows[i].width > size) std::abort();
    if (::strnlen(reinterpret_cast<const char*>(buf + rows[i].offset), rows[i].width) >= rows[i].width) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bk::FrameReader reader;
  reader.feed(data, size);
  int handled = 0;
  alignas(8) unsigned char buf[yzdfitc::kMaxStruct + kGuard];
  while (std::optional<bk::Frame> f = reader.next()) {
    if (++handled > 16) break;
    for (int kind = 5; kind <= 56; ++kind) {
      const yzdfitc::KindMap* map = yzdfitc::kind_map(kind);
      if (!map) continue;
      const std::size_t n = yzdfitc::answer_size(kind);
      if (n == 0 || n > yzdfitc::kMaxStruct) std::abort();
      std::memset(buf, 0, n);
      std::memset(buf + n, kGuardByte, kGuard);
      yzdfitc::frame_to_answer(*map, *f, buf);
      check(buf, n, map->rsp, map->rsp_rows);
    }
    for (int kind : {29, 30, 31, 57, 58, 59}) {
      const std::size_t n = yzdfitc::answer_size(kind);
      std::memset(buf, 0, n);
      std::memset(buf + n, kGuardByte, kGuard);
      yzdfitc::frame_to_return(kind, *f, buf);
      check(buf, n, nullptr, 0);
    }
    (void)yzdfitc::return_kind(*f);
  }
  return 0;
}
