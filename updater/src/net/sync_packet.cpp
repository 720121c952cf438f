/*
 * Builds and parses the framed sync packets. Each has a fixed header (marker, class, request id,
 * function, page code, length with flags, and a CRC-16 of the body) followed by the body.
 * EncodePacket can store a body of 100 bytes or more compressed with MLZW8192C, and DecodePacket
 * undoes that into a caller buffer. The C codec variants put a CRC of the uncompressed data ahead
 * of the compressed stream, so a wrong decompression is caught on top of the header CRC.
 */
#include "yz/upd/sync_packet.h"

#include <cstring>

#include "yz/platform/bytes.h"
#include "yz/upd/checksum.h"

namespace yz::upd {
namespace {

using plat::load_le16;
using plat::store_le16;
using H = SyncPacketHeader;

// Output layout: a 2-byte little-endian CRC-16 of the uncompressed data, then the compressed
// stream. It returns the compressed size plus 2, or -1.
template <class Base, class Len>
int CompressWithCrc(Base& base, const void* data, Len length, void* out, Len capacity) noexcept {
  if (!out || capacity < 2) return -1;
  auto* o = static_cast<std::uint8_t*>(out);
  const int n = base.Compress(data, length, o + 2, static_cast<Len>(capacity - 2));
  if (n < 0) return -1;
  store_le16(o, Crc16(data, length, 0));
  return n + 2;
}

template <class Base, class Len>
int DecompressWithCrc(Base& base, const void* data, Len length, void* out, Len capacity) noexcept {
  // Needs at least the 2 CRC bytes. The CRC is checked against the decompressed output, so corrupt
  // input that still decompresses is rejected.
  if (!data || length < 2) return -1;
  const auto* in = static_cast<const std::uint8_t*>(data);
  const int n = base.Decompress(in + 2, static_cast<Len>(length - 2), out, capacity);
  if (n < 0) return -1;
  if (Crc16(out, static_cast<std::size_t>(n), 0) != load_le16(in)) return -1;
  return n;
}

}  // namespace

MCompressBase::~MCompressBase() = default;
MLZW4096::~MLZW4096() = default;
MLZW8192::~MLZW8192() = default;
MLZW::~MLZW() = default;
MLZW4096C::~MLZW4096C() = default;
MLZW8192C::~MLZW8192C() = default;
MLZWC::~MLZWC() = default;

int MLZW4096C::Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
  return CompressWithCrc<MLZW4096, std::uint16_t>(*this, data, length, out, capacity);
}
int MLZW4096C::Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
  return DecompressWithCrc<MLZW4096, std::uint16_t>(*this, data, length, out, capacity);
}
int MLZW8192C::Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
  return CompressWithCrc<MLZW8192, std::uint16_t>(*this, data, length, out, capacity);
}
int MLZW8192C::Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
  return DecompressWithCrc<MLZW8192, std::uint16_t>(*this, data, length, out, capacity);
}
int MLZWC::Compress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept {
  return CompressWithCrc<MLZW, std::uint32_t>(*this, data, length, out, capacity);
}
int MLZWC::Decompress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept {
  return DecompressWithCrc<MLZW, std::uint32_t>(*this, data, length, out, capacity);
}

// Returns the packet's total size or -1. capacity must hold the header plus the uncompressed
// length even when compression would shrink the body.
int EncodePacket(std::uint8_t cls, std::uint8_t requestId, std::uint16_t function, std::uint8_t count,
                 std::uint8_t index, std::int16_t status, const void* payload, std::uint16_t length, void* out,
                 std::uint16_t capacity, std::uint8_t compress) noexcept {
  if (!out || (length > 0 && !payload)) return -1;
  if (capacity < length || static_cast<std::size_t>(capacity) < H::kSize + length) return -1;
  auto* o = static_cast<std::uint8_t*>(out);
  std::uint8_t* body = o + H::kSize;
  // Class 0 with request id 0xFE is written as the special marker, with class 0 and request id 3.
  if (cls == 0 && requestId == 0xFE) {
    o[H::kMarker] = kSyncSpecialMarker;
    o[H::kClass] = 0x00;
    o[H::kRequestId] = 0x03;
  } else {
    o[H::kMarker] = kSyncMarker;
    o[H::kClass] = cls;
    o[H::kRequestId] = requestId;
  }
  store_le16(o + H::kFunction, function);
  // A negative status is stored as the page code; otherwise it is count * 100 + index, so count 2
  // and index 3 give 203.
  const int page = status < 0 ? status : count * 100 + index;
  store_le16(o + H::kPageCode, static_cast<std::uint16_t>(page));

  int stored = -1;
  std::uint16_t flags = 0;
  // Compression is tried only when asked for and when the body has at least 100 bytes. If it fails
  // or yields nothing, the raw body is stored with no flag.
  if (compress == 1 && length >= 100) {
    MLZW8192C codec;
    stored = codec.Compress(payload, length, body, static_cast<std::uint16_t>(capacity - H::kSize));
    if (stored > 0) flags = 0x2000;
  }
  if (stored <= 0) {
    if (length > 0) std::memcpy(body, payload, length);
    stored = length;
    flags = 0;
  }
  if (stored > H::kMaxPayload) return -1;
  store_le16(o + H::kLengthFlags, static_cast<std::uint16_t>(stored | flags));
  // The CRC covers the body as stored, compressed or not.
  store_le16(o + H::kCrc, Crc16(body, static_cast<std::size_t>(stored), 0));
  return stored + static_cast<int>(H::kSize);
}

// Returns -1 for a malformed packet, 0 when length holds less than a whole packet, and otherwise
// the packet's size as found at *packet. capacity is checked against length even for packets that
// need no decompression.
int DecodePacket(const void* input, std::uint16_t length, const std::uint8_t** packet, void* buffer,
                 std::uint16_t capacity) noexcept {
  if (capacity < length) return -1;
  if (length < H::kSize) return 0;
  if (!input || !packet) return -1;
  const auto* in = static_cast<const std::uint8_t*>(input);
  if (in[H::kMarker] != kSyncMarker && in[H::kMarker] != kSyncSpecialMarker) return -1;
  const std::uint16_t lengthFlags = load_le16(in + H::kLengthFlags);
  const std::uint16_t payload = lengthFlags & H::kLengthMask;
  if (payload > H::kMaxPayload) return -1;
  if (length < H::kSize + payload) return 0;
  if (Crc16(in + H::kSize, payload, 0) != load_le16(in + H::kCrc)) return -1;
  const unsigned flags = lengthFlags >> H::kFlagShift;
  // Flag values 1 and 3 mark a compressed body: the header is copied into buffer, followed by the
  // decompressed body.
  if (flags == 1 || flags == 3) {
    if (!buffer) return -1;
    auto* d = static_cast<std::uint8_t*>(buffer);
    MLZW8192C codec;
    const int n = codec.Decompress(in + H::kSize, payload, d + H::kSize,
                                   static_cast<std::uint16_t>(capacity - H::kSize));
    if (n < 0) return n;
    std::memcpy(d, in, H::kSize);
    // The copied header keeps the stored length and carries only flag 3 on, as 0x4000. The return
    // value, not this field, gives the decompressed size.
    store_le16(d + H::kLengthFlags, static_cast<std::uint16_t>(payload | (flags == 3 ? 0x4000 : 0)));
    *packet = d;
    return static_cast<int>(H::kSize) + n;
  }
  *packet = in;
  return static_cast<int>(H::kSize) + payload;
}

}  // namespace yz::upd
