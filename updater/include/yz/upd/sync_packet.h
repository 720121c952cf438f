// Update packets: an 11-byte header and a payload of at most 8181 bytes,
// optionally LZW-8192 compressed behind a CRC-16 of the plain data.
//
// Header (little-endian, read and written by offset):
//   0  marker "#" ("~" in the special form: class 0 with request id 0xFE,
//      written with bytes 5-6 = 00 03)
//   1  u16 bits 0-12 payload length as it travels, bits 13-15 flags
//      (1 compressed, 3 compressed with bit 14; 2 passes unchanged)
//   3  u16 CRC-16 (0x1021, start 0) of the payload as it travels
//   5  class, 6 request id, 7 u16 function code, 9 i16 page code
//
// Every codec object lives on the caller's stack; nothing is allocated.
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/lzw.h"

namespace yz::upd {

// The CRC-prefixed LZW codecs' bases: the base library's codecs with every
// failure -1.  The 4096 and 8192 forms take 16-bit lengths, MLZW 32-bit.
class MCompressBase {
 public:
  virtual ~MCompressBase();
};

class MLZW4096 : public MCompressBase {
 public:
  ~MLZW4096() override;
  int Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwMinusOne4096 codec_;
};

class MLZW8192 : public MCompressBase {
 public:
  ~MLZW8192() override;
  int Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwMinusOne8192 codec_;
};

class MLZW : public MCompressBase {
 public:
  ~MLZW() override;
  int Compress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwMinusOneReset codec_;
};

// CRC-prefixed forms: bytes 0-1 the CRC-16 (start 0) of the plain data,
// little-endian, then the base codec's stream.  Compress: bytes written or
// -1 (capacity below 2, or the base codec's failure).  Decompress: the plain
// length, or -1 (input below 2 bytes, the base codec's failure, a CRC that
// does not match the output).
class MLZW4096C : public MLZW4096 {
 public:
  ~MLZW4096C() override;
  int Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept;
  int Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept;
};

class MLZW8192C : public MLZW8192 {
 public:
  ~MLZW8192C() override;
  int Compress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept;
  int Decompress(const void* data, std::uint16_t length, void* out, std::uint16_t capacity) noexcept;
};

class MLZWC : public MLZW {
 public:
  ~MLZWC() override;
  int Compress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept;
  int Decompress(const void* data, std::uint32_t length, void* out, std::uint32_t capacity) noexcept;
};

// The header's offsets and sizes, and readers over its bytes.
struct SyncPacketHeader {
  static constexpr std::size_t kSize = 11;
  static constexpr std::size_t kMarker = 0;
  static constexpr std::size_t kLengthFlags = 1;
  static constexpr std::size_t kCrc = 3;
  static constexpr std::size_t kClass = 5;
  static constexpr std::size_t kRequestId = 6;
  static constexpr std::size_t kFunction = 7;
  static constexpr std::size_t kPageCode = 9;

  static constexpr std::uint16_t kLengthMask = 0x1FFF;
  static constexpr unsigned kFlagShift = 13;
  static constexpr std::uint16_t kMaxPayload = 8181;  // 0x1FF5
  static constexpr std::size_t kMaxPacket = kSize + kMaxPayload;  // 8192

  std::uint8_t bytes[kSize] = {};

  std::uint8_t marker() const noexcept { return bytes[kMarker]; }
  std::uint16_t lengthFlags() const noexcept { return static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8); }
  std::uint16_t length() const noexcept { return lengthFlags() & kLengthMask; }
  unsigned flags() const noexcept { return lengthFlags() >> kFlagShift; }
  std::uint16_t crc() const noexcept { return static_cast<std::uint16_t>(bytes[3] | bytes[4] << 8); }
  std::uint8_t cls() const noexcept { return bytes[kClass]; }
  std::uint8_t requestId() const noexcept { return bytes[kRequestId]; }
  std::uint16_t function() const noexcept { return static_cast<std::uint16_t>(bytes[7] | bytes[8] << 8); }
  std::int16_t pageCode() const noexcept { return static_cast<std::int16_t>(bytes[9] | bytes[10] << 8); }
};
static_assert(sizeof(SyncPacketHeader) == 11);

inline constexpr std::uint8_t kSyncMarker = 0x23;         // '#'
inline constexpr std::uint8_t kSyncSpecialMarker = 0x7E;  // '~'

// "#" and ten zero bytes; the server answers with class, id and length 0.
inline constexpr std::uint8_t kKeepAlivePacket[SyncPacketHeader::kSize] = {0x23};

// Builds one packet into out.  Page code: status when negative, else
// count * 100 + index.  With compress 1 a payload of 100 bytes or more is
// sent through MLZW8192C when that succeeds, else it travels plain.  The
// total length, or -1 when the payload does not fit the output with its
// header, or when the payload as stored would exceed 8181 bytes (the
// receiver refuses such a packet and the length field could not hold it).
int EncodePacket(std::uint8_t cls, std::uint8_t requestId, std::uint16_t function, std::uint8_t count,
                 std::uint8_t index, std::int16_t status, const void* payload, std::uint16_t length, void* out,
                 std::uint16_t capacity, std::uint8_t compress) noexcept;

// Decodes the packet at the front of input.  11 + the plain payload length,
// 0 when more bytes are needed, negative for a bad packet.  *packet is the
// input itself (uncompressed) or the decode buffer holding the header with
// the flags rewritten (1 -> 0, 3 -> 2) and the expanded payload.  Peer bytes:
// every read is bounded by length, every write by capacity.
int DecodePacket(const void* input, std::uint16_t length, const std::uint8_t** packet, void* buffer,
                 std::uint16_t capacity) noexcept;

}  // namespace yz::upd
