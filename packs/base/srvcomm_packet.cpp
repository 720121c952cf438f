/*
 * Frames packets as a fixed header, stored little-endian at fixed offsets, followed by a body. The
 * body is CRC16-checked and may be LZW-compressed. BuildSrvCommPacket writes the header and body
 * into one buffer, and SrvCommSend pushes that buffer over a socket with a bounded number of send
 * calls. ReadSrvCommPacket pulls a header and then its body through a read callback. It checks the
 * magic, length and CRC, then decompresses. SrvCommRecv binds that reader to a socket with one
 * real-time deadline.
 */
#include "yz/base/srvcomm_packet.h"

#include <cstring>

#include "yz/base/block_compress.h"
#include "yz/base/crc16.h"
#include "yz/base/lzw.h"
#include "yz/base/msocket.h"
#include "yz/platform/bytes.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"

namespace plat = yz::plat;

namespace yz::base {
namespace {

// With a 50 ms pause after every call, a packet gets about 40 × 50 ms = 2 s plus send time before
// it is given up.
constexpr int kMaxSendCalls = 40;
constexpr std::uint32_t kSendPauseMs = 50;

// Reads exactly n bytes before the deadline (real milliseconds: a network
// wait must not depend on a faked tick).  1, or a failure result.
int RecvAll(plat::SOCKET socket, std::uint8_t* out, std::size_t n, std::uint64_t deadline) noexcept {
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t now = plat::real_tick_count64();
    if (now >= deadline) return MErrorCode::kSrvCommRecvTimeout;
    const std::uint64_t left = deadline - now;
    plat::fd_set readable;
    plat::fd_zero(&readable);
    plat::fd_add(socket, &readable);
    // Splits the remaining milliseconds into seconds and microseconds. For example, 2500 ms left
    // gives {2, 500000}.
    const plat::timeval tv{static_cast<std::int32_t>(left / 1000), static_cast<std::int32_t>(left % 1000 * 1000)};
    const int ready = plat::select(0, &readable, nullptr, nullptr, &tv);
    if (ready == plat::SOCKET_ERROR) return MSocket::LastError();
    if (ready == 0) continue;  // the deadline check above ends the wait
    const int r = plat::recv(socket, out + got, static_cast<int>(n - got), 0);
    if (r == 0) return MErrorCode::kSrvCommRecvTimeout;  // closed before the packet was complete
    if (r == plat::SOCKET_ERROR) {
      // A socket with nothing to give yet goes back to select until the deadline.
      if (plat::WSAGetLastError() == plat::wsa::would_block) continue;
      return MSocket::LastError();
    }
    got += static_cast<std::size_t>(r);
  }
  return 1;
}

struct SocketSource {
  plat::SOCKET socket;
  std::uint64_t deadline;
};

int ReadFromSocket(void* context, std::uint8_t* out, std::size_t n) noexcept {
  const auto* source = static_cast<const SocketSource*>(context);
  return RecvAll(source->socket, out, n, source->deadline);
}

}  // namespace

// Field offsets run up to byte 19, so the input must hold at least 20 bytes.
_tagSrvCommHead LoadSrvCommHead(const void* in) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(in);
  _tagSrvCommHead h;
  h.magic = p[0];
  h.mark = p[1];
  h.command = p[2];
  h.has_body = plat::load_le32(p + 3);
  h.length = plat::load_le16(p + 7);
  h.flags = p[9];
  h.reserved1 = plat::load_le16(p + 10);
  h.crc = plat::load_le16(p + 12);
  h.reserved2 = plat::load_le16(p + 14);
  h.reserved3 = plat::load_le32(p + 16);
  return h;
}

void StoreSrvCommHead(const _tagSrvCommHead& h, void* out) noexcept {
  auto* p = static_cast<std::uint8_t*>(out);
  p[0] = h.magic;
  p[1] = h.mark;
  p[2] = h.command;
  plat::store_le32(p + 3, h.has_body);
  plat::store_le16(p + 7, h.length);
  p[9] = h.flags;
  plat::store_le16(p + 10, h.reserved1);
  plat::store_le16(p + 12, h.crc);
  plat::store_le16(p + 14, h.reserved2);
  plat::store_le32(p + 16, h.reserved3);
}

int BuildSrvCommPacket(_tagSrvCommHead* head, const void* body, std::size_t length,
                       std::uint8_t* out) noexcept {
  // Longer bodies are refused before anything is written to the header or output.
  if (length > kSrvCommMaxBody) return MErrorCode::kSrvCommBadArgument;
  head->magic = kSrvCommMagic;
  std::uint8_t* const dst = out + kSrvCommHeadSize;
  // Only the caller's flag bits are kept. The CRC and compression bits are always set below.
  const std::uint8_t low = head->flags & kSrvCommCallerFlags;
  int sent_length = -1;
  // Bodies up to kSrvCommPlainLimit are sent as they are.
  if (length > kSrvCommPlainLimit) {
    // The codec writes straight behind the header; it fails when the result
    // would not fit in the input's length.
    MLZW4096 codec;
    const int c = codec.Compress(body, length, dst, kSrvCommMaxBody);
    // The compressed form is used only when it is no longer than the input. Otherwise the plain
    // copy below overwrites whatever the codec wrote.
    if (c > 0 && static_cast<std::size_t>(c) <= length) {
      sent_length = c;
      head->flags = static_cast<std::uint8_t>(low | kSrvCommCrcValid | kSrvCommLzw);
    }
  }
  if (sent_length < 0) {
    // Also reached when the codec fails.
    if (length != 0) std::memcpy(dst, body, length);
    sent_length = static_cast<int>(length);
    head->flags = static_cast<std::uint8_t>(low | kSrvCommCrcValid);
  }
  head->length = static_cast<std::uint16_t>(sent_length);
  // The CRC covers the bytes as sent, compressed or not, so a receiver checks it before
  // decompressing.
  head->crc = MCRC16::GetCRC(dst, static_cast<std::uint16_t>(sent_length), 0);
  // The header is written last, once length and CRC are known. The caller's head is updated too.
  StoreSrvCommHead(*head, out);
  // The total bytes to send, header included.
  return static_cast<int>(kSrvCommHeadSize) + sent_length;
}

}  // namespace yz::base

int SrvCommSend(plat::SOCKET socket, _tagSrvCommHead* head, const void* body, std::size_t length) noexcept {
  using namespace yz::base;
  std::uint8_t packet[kSrvCommMaxPacket];
  const int total = BuildSrvCommPacket(head, body, length, packet);
  // An error from building is passed on and nothing is sent.
  if (total < 0) return total;
  int sent = 0;
  for (int calls = 1; sent < total; ++calls) {
    const int r = plat::send(socket, packet + sent, total - sent, 0);
    if (r == plat::SOCKET_ERROR) {
      // A would-block result sends nothing but still uses up one of the permitted calls.
      if (plat::WSAGetLastError() != plat::wsa::would_block) return MSocket::LastError();
    } else {
      sent += r;
    }
    // The packet is given up only when bytes are still unsent after the last
    // permitted call; one that the 40th call completes has been delivered.
    if (calls >= kMaxSendCalls && sent < total) return MErrorCode::kSrvCommSendTimeout;
    // Every call is followed by the pause, the one that completes the packet included.
    plat::sleep_ms(kSendPauseMs);
  }
  return total;
}

int yz::base::ReadSrvCommPacket(SrvCommReadFn read, void* context, _tagSrvCommHead* head, void* body,
                                std::uint16_t capacity) noexcept {
  std::uint8_t raw[kSrvCommHeadSize];
  int r = read(context, raw, sizeof raw);
  // The reader returns 1 when the bytes are complete. Any other value, such as a time-out or
  // socket error, is passed on as the result.
  if (r != 1) return r;
  *head = LoadSrvCommHead(raw);
  // A stream that does not start with "$" is not a packet: its length field
  // means nothing, so nothing more is read.
  if (head->magic != kSrvCommMagic) return MErrorCode::kSrvCommBadHeader;
  const std::uint16_t length = head->length;
  // The work buffer of a compressed body holds one packet at most.
  if (length > capacity || length > kSrvCommMaxPacket) return MErrorCode::kSrvCommRecvBadArgument;

  // A compressed body is read into the work buffer and decoded into body. A plain body is read
  // straight into body.
  const bool compressed = (head->flags & kSrvCommCompressField) != 0;
  std::uint8_t work[kSrvCommMaxPacket];
  std::uint8_t* const in = compressed ? work : static_cast<std::uint8_t*>(body);
  r = read(context, in, length);
  if (r != 1) return r;
  // Checked only when a CRC flag is set, and over the bytes as received, before any decoding.
  if ((head->flags & kSrvCommCrcFlags) != 0 && MCRC16::GetCRC(in, length, 0) != head->crc) {
    return MErrorCode::kSrvCommRecvBadCheck;
  }
  // Returns the body length. A packet with no body returns 0.
  if (!compressed) return length;
  // The decoder's result is returned as it is. Capacity bounds its output.
  switch (head->flags & kSrvCommCompressKind) {
    case kSrvCommBlock: {
      MBlockDataCompress block;
      return block.Decompress(work, length, body, capacity);
    }
    case kSrvCommLzw: {
      MLZW4096 codec;
      return codec.Decompress(work, length, body, capacity);
    }
    default:
      return MErrorCode::kSrvCommBadHeader;
  }
}

int SrvCommRecv(plat::SOCKET socket, _tagSrvCommHead* head, void* body, std::uint16_t capacity,
                std::uint32_t timeout_ms) noexcept {
  // One absolute deadline for header and body, so timeout_ms limits the whole packet, not each
  // read.
  yz::base::SocketSource source{socket, plat::real_tick_count64() + timeout_ms};
  return yz::base::ReadSrvCommPacket(&yz::base::ReadFromSocket, &source, head, body, capacity);
}
