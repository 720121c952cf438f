// Dispatcher packets: a 20-byte header beginning with "$" and a body of at
// most 4076 bytes, guarded by a CRC-16 and LZW-compressed (MLZW4096) when the
// body is longer than 100 bytes and compression makes it shorter.
//
// Header, little-endian, read and written by offset (LoadSrvCommHead /
// StoreSrvCommHead), never by casting the struct over a buffer:
//   0  magic "$"            7  u16 body length as sent   12 u16 CRC of the body as sent
//   1  mark (0xF0)          9  flags                     14 u16 0
//   2  command              10 u16 0                     16 u32 0
//   3  u32 1 = request carries a body
// Flags: bits 0-2 the caller's; 0x38 the compression field (clear = plain,
// else 0x18 decides: 0x08 LZW-4096, 0x10 block compressor, 0x00/0x18
// invalid); 0x40 or 0x80 = the CRC field is valid and is checked.
//
// Both calls run on the caller's thread and keep every buffer on the stack.
// The socket stays open whatever the result; closing it is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/error_code.h"
#include "yz/platform/socket.h"

#pragma pack(push, 1)
struct _tagSrvCommHead {
  std::uint8_t magic;       // "$"
  std::uint8_t mark;        // 0xF0 in requests and replies
  std::uint8_t command;     // 5, 7, 8, 9 ...; a reply repeats its request's
  std::uint32_t has_body;   // 1 when the request carries a body
  std::uint16_t length;     // body length as sent
  std::uint8_t flags;
  std::uint16_t reserved1;
  std::uint16_t crc;        // CRC-16 of the body as sent
  std::uint16_t reserved2;
  std::uint32_t reserved3;
};
#pragma pack(pop)
static_assert(sizeof(_tagSrvCommHead) == 20, "the dispatcher packet header is 20 bytes");

namespace yz::base {

inline constexpr std::size_t kSrvCommHeadSize = 20;
inline constexpr std::size_t kSrvCommMaxBody = 4076;
inline constexpr std::size_t kSrvCommMaxPacket = 4096;
inline constexpr std::size_t kSrvCommPlainLimit = 100;  // longer bodies are offered to the codec
inline constexpr std::uint8_t kSrvCommMagic = 0x24;     // "$"
inline constexpr std::uint8_t kSrvCommMark = 0xF0;
inline constexpr std::uint8_t kSrvCommCallerFlags = 0x07;
inline constexpr std::uint8_t kSrvCommCompressField = 0x38;
inline constexpr std::uint8_t kSrvCommCompressKind = 0x18;
inline constexpr std::uint8_t kSrvCommLzw = 0x08;
inline constexpr std::uint8_t kSrvCommBlock = 0x10;
inline constexpr std::uint8_t kSrvCommCrcValid = 0x40;
inline constexpr std::uint8_t kSrvCommCrcFlags = 0xC0;
// How long SrvCommRecv waits for a whole packet unless told otherwise.
inline constexpr std::uint32_t kSrvCommRecvTimeoutMs = 15000;

// The 20 header bytes at `in` (little-endian) as a header record, and back.
_tagSrvCommHead LoadSrvCommHead(const void* in) noexcept;
void StoreSrvCommHead(const _tagSrvCommHead& head, void* out) noexcept;

// Builds the packet SrvCommSend sends: fills magic, length, flags (the
// caller's bits 0-2 kept) and CRC in *head and writes header and body (LZW
// when that pays) to out, which has room for kSrvCommMaxPacket bytes.
// Returns 20 + the body length as sent, or kSrvCommBadArgument for a body
// longer than 4076 bytes (nothing written).
int BuildSrvCommPacket(_tagSrvCommHead* head, const void* body, std::size_t length,
                       std::uint8_t* out) noexcept;

// Where ReadSrvCommPacket takes its bytes from: reads exactly n bytes into
// out and returns 1, or returns the failure result to pass on.
using SrvCommReadFn = int (*)(void* context, std::uint8_t* out, std::size_t n) noexcept;

// The reading and checking of SrvCommRecv over any byte source (the socket
// there; memory in tests and fuzzers).  Results as SrvCommRecv's.
int ReadSrvCommPacket(SrvCommReadFn read, void* context, _tagSrvCommHead* head, void* body,
                      std::uint16_t capacity) noexcept;

}  // namespace yz::base

// Frames and sends one packet.  Returns 20 + the body length as sent;
// kSrvCommBadArgument for a body above 4076 bytes (nothing sent);
// kSrvCommSendTimeout when 40 send calls left bytes unsent; 0x80000000 | the
// socket error when a send fails other than with "would block".  Every send
// call is followed by a 50 ms pause.  The completed header is left in *head.
int SrvCommSend(yz::plat::SOCKET socket, _tagSrvCommHead* head, const void* body,
                std::size_t length) noexcept;

// Receives one packet, checks it and returns the plain body's length, with the
// received header in *head.  Reads until header and body are complete,
// however many segments they come in, for at most timeout_ms in all.
// Failures: kSrvCommRecvTimeout (time-out, or the peer closed first);
// 0x80000000 | the socket error; kSrvCommBadHeader (no "$" at the start,
// found before the body is read, or an unknown compression field, found
// after); kSrvCommRecvBadArgument
// (announced body longer than the capacity); kSrvCommRecvBadCheck (CRC
// mismatch); the codec's error when the body does not expand.
int SrvCommRecv(yz::plat::SOCKET socket, _tagSrvCommHead* head, void* body, std::uint16_t capacity,
                std::uint32_t timeout_ms = yz::base::kSrvCommRecvTimeoutMs) noexcept;
