// Peer bytes into the dispatcher packet reader (ReadSrvCommPacket, the body
// of SrvCommRecv) from memory: the input is what the peer sent before it
// closed.  Every result must be a body within the capacity or one of the
// documented failures; a plain body is the bytes sent; a packet read back
// must read again the same after SrvCommSend's framing; a smaller capacity
// must be refused, never overrun (the buffers are exactly the capacity, so
// the address sanitizer sees any write past it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yz/base/srvcomm_packet.h"

namespace {

using namespace yz::base;

struct Source {
  const std::uint8_t* data;
  std::size_t left;
};

// As a peer that closes after its bytes: a short read is the closed-link result.
int ReadMemory(void* context, std::uint8_t* out, std::size_t n) noexcept {
  auto* source = static_cast<Source*>(context);
  if (n > source->left) {
    source->left = 0;
    return MErrorCode::kSrvCommRecvTimeout;
  }
  if (n != 0) std::memcpy(out, source->data, n);
  source->data += n;
  source->left -= n;
  return 1;
}

int Read(const std::uint8_t* data, std::size_t size, std::uint16_t capacity, _tagSrvCommHead* head,
         std::vector<std::uint8_t>& body) {
  body.assign(capacity, 0);
  Source source{data, size};
  return ReadSrvCommPacket(&ReadMemory, &source, head, body.data(), capacity);
}

bool Documented(int r) {
  switch (r) {
    case MErrorCode::kSrvCommRecvTimeout:
    case MErrorCode::kSrvCommBadHeader:
    case MErrorCode::kSrvCommRecvBadArgument:
    case MErrorCode::kSrvCommRecvBadCheck:
    case MErrorCode::kLzw4096Failed:
    case MErrorCode::kBlockBadArgument:
    case MErrorCode::kBlockCannotCompress:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint16_t kCapacity = static_cast<std::uint16_t>(kSrvCommMaxPacket);
  _tagSrvCommHead head{};
  std::vector<std::uint8_t> body;
  const int r = Read(data, size, kCapacity, &head, body);
  if (r < 0) {
    if (!Documented(r)) std::abort();
    return 0;
  }
  if (r > kCapacity || size < kSrvCommHeadSize + head.length) std::abort();
  std::uint8_t raw[kSrvCommHeadSize];
  StoreSrvCommHead(head, raw);
  if (std::memcmp(raw, data, sizeof raw) != 0) std::abort();
  const auto n = static_cast<std::size_t>(r);
  if ((head.flags & kSrvCommCompressField) == 0 &&
      (n != head.length || (n != 0 && std::memcmp(body.data(), data + kSrvCommHeadSize, n) != 0))) {
    std::abort();
  }

  // One byte less room than the body needs is refused.
  if (n > 0) {
    _tagSrvCommHead again{};
    std::vector<std::uint8_t> small;
    if (Read(data, size, static_cast<std::uint16_t>(n - 1), &again, small) >= 0) std::abort();
  }

  // The body framed as SrvCommSend frames it reads back whole.
  if (n > kSrvCommMaxBody) return 0;
  _tagSrvCommHead out{};
  out.mark = head.mark;
  out.command = head.command;
  out.flags = static_cast<std::uint8_t>(head.flags & kSrvCommCallerFlags);
  std::uint8_t packet[kSrvCommMaxPacket];
  const int total = BuildSrvCommPacket(&out, body.data(), n, packet);
  if (total < static_cast<int>(kSrvCommHeadSize)) std::abort();
  _tagSrvCommHead back{};
  std::vector<std::uint8_t> round;
  if (Read(packet, static_cast<std::size_t>(total), kCapacity, &back, round) != r ||
      (n != 0 && std::memcmp(round.data(), body.data(), n) != 0)) {
    std::abort();
  }
  return 0;
}
