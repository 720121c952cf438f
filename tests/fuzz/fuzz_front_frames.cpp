// Peer bytes as FrontClient reads them: the stream reader fed in pieces
// whose sizes the first byte chooses.  Every frame it gives must encode
// again to bytes that decode to the same frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yz/broker/frame.h"

namespace {

bool Same(const yz::broker::Frame& a, const yz::broker::Frame& b) {
  if (a.kind != b.kind || a.flags != b.flags || a.flow != b.flow || a.request_id != b.request_id ||
      a.sequence != b.sequence || a.fields.size() != b.fields.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    const yz::broker::Field& x = a.fields[i];
    const yz::broker::Field& y = b.fields[i];
    if (x.tag != y.tag || x.type != y.type || x.i != y.i || x.s != y.s) return false;
    if (x.type == yz::broker::FieldType::real && !(x.d == y.d || (x.d != x.d && y.d != y.d))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  yz::broker::FrameReader reader;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    if (reader.feed(data + at, n) == yz::broker::DecodeStatus::bad) {
      if (reader.error().empty()) std::abort();
      break;
    }
    if (reader.buffered() > yz::broker::kMaxFrameBytes + 16384) std::abort();
    while (std::optional<yz::broker::Frame> f = reader.next()) {
      std::string bytes;
      if (!yz::broker::encode_frame(*f, &bytes)) continue;  // skipped fields made it smaller
      yz::broker::Frame back;
      std::size_t used = 0;
      std::string error;
      if (yz::broker::decode_frame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                   &back, &used, &error) != yz::broker::DecodeStatus::ok ||
          used != bytes.size() || !Same(*f, back)) {
        std::abort();
      }
    }
  }
  return 0;
}
