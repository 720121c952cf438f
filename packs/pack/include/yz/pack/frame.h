// The package frame: the 16-byte '!' header in front of every piece of a
// serialised pack, its body checksum, and the readers that check and decode
// one package.  The writers (CPackageBase::WritePackage, GetPackages,
// GetBinPackages) and CPackageBase::ReadPackage are members of the pack
// classes (package.h); both are defined in packs/pack/frame.cpp for each
// edition.
//
// Header, little-endian, no padding:
//   0  u8   magic 0x21 '!'
//   1  u8   bits 0-6 piece count modulo 128, bit 7 set on the last piece
//   2  u16  checksum of the body as it follows the header
//   4  u16  FuncID
//   6  u16  bits 0-12 body length (0-8191); bits 13-15 001 = LZW-8192 body
//   8  u32  ConID
//   12 u16  ReqNum
//   14 i16  ErrCode (negative: the body is the error text and its NUL)
// A package is 16 + body length bytes; packages follow each other back to
// back and a reader checks exactly one, so a caller walks a buffer by
// advancing PackageInfo::Total after each.
//
// The readers take peer bytes: every length is checked against the bytes
// available before anything is read, and no decoder writes beyond its buffer.
// They are plain functions over caller-owned bytes, safe on any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include <yz/pack/package.h>
#include <yz/platform/bytes.h>

namespace yz::pack {

inline constexpr int kPackHeadSize = 16;
inline constexpr unsigned char kPackMagic = '!';
// Largest body one package carries (13 bits of the length field).
inline constexpr int kMaxPackBody = 8191;
inline constexpr std::uint16_t kPackLengthMask = 0x1FFF;
// Bits 13-15 of the length field; only the pattern 001 means compressed.
inline constexpr std::uint16_t kPackFlagMask = 0xE000;
inline constexpr std::uint16_t kPackCompressed = 0x2000;
inline constexpr unsigned char kPackLastPiece = 0x80;
// Buffer a compressed body is expanded into by UnPackage and ReadPackage.
inline constexpr int kUnpackBuffer = 9214;

// The header as values; read and written by offset with LoadPackHead and
// StorePackHead, never cast over a buffer.
struct _tagPackHead {
  std::uint8_t Magic;
  std::uint8_t Pieces;  // count modulo 128 | kPackLastPiece
  std::uint16_t CheckSum;
  std::uint16_t FuncID;
  std::uint16_t Length;  // body length | flags
  std::uint32_t ConID;
  std::uint16_t ReqNum;
  std::int16_t ErrCode;
};
static_assert(sizeof(_tagPackHead) == 16, "the package header is 16 bytes");

// What the readers report of one header, all signed 32-bit in this order.
struct PackageInfo {
  std::int32_t Pieces;    // header byte 1, bits 0-6
  std::int32_t Last;      // header byte 1, bit 7 (0 or 1)
  std::int32_t Total;     // body length + 16 (16 when fewer than 16 bytes came)
  std::int32_t FuncID;    // zero-extended
  std::int32_t ConID;     // the u32 as its bit pattern
  std::int32_t ReqNum;    // zero-extended
  std::int32_t ErrCode;   // sign-extended
  std::int32_t HeadSize;  // 16 from GetPackageInfo, 0 from the other readers
};
static_assert(sizeof(PackageInfo) == 32, "PackageInfo is eight int32");

// Reads the 16 header bytes at bytes (the caller has checked there are 16).
inline _tagPackHead LoadPackHead(const void* bytes) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  _tagPackHead h;
  h.Magic = p[0];
  h.Pieces = p[1];
  h.CheckSum = yz::plat::load_le16(p + 2);
  h.FuncID = yz::plat::load_le16(p + 4);
  h.Length = yz::plat::load_le16(p + 6);
  h.ConID = yz::plat::load_le32(p + 8);
  h.ReqNum = yz::plat::load_le16(p + 12);
  h.ErrCode = static_cast<std::int16_t>(yz::plat::load_le16(p + 14));
  return h;
}

inline void StorePackHead(const _tagPackHead& h, void* bytes) {
  auto* p = static_cast<unsigned char*>(bytes);
  p[0] = h.Magic;
  p[1] = h.Pieces;
  yz::plat::store_le16(p + 2, h.CheckSum);
  yz::plat::store_le16(p + 4, h.FuncID);
  yz::plat::store_le16(p + 6, h.Length);
  yz::plat::store_le32(p + 8, h.ConID);
  yz::plat::store_le16(p + 12, h.ReqNum);
  yz::plat::store_le16(p + 14, static_cast<std::uint16_t>(h.ErrCode));
}

// Sum of the bytes as little-endian u16 words, plus the last byte when the
// length is odd, modulo 65536; no carry folding, no complement; 0 for none.
inline std::uint16_t PackageCheckSum(const void* bytes, int length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (!p || length <= 0) return 0;
  // Sum the even bytes and the odd bytes apart: word sum = even + (odd << 8).
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  int i = 0;
  // Eight bytes at a time: the even bytes of a word fall into the low bytes
  // of its four 16-bit lanes, the odd ones into those of the word shifted by
  // one byte; 128 words take a lane to at most 32640 before the lanes are
  // added up.
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  const auto lanes = [](std::uint64_t v) {
    return static_cast<std::uint32_t>((v & 0xFFFF) + ((v >> 16) & 0xFFFF) + ((v >> 32) & 0xFFFF) + (v >> 48));
  };
  while (length - i >= 8) {
    const int end = i + ((length - i) / 8 < 128 ? (length - i) / 8 : 128) * 8;
    std::uint64_t even = 0;
    std::uint64_t odd = 0;
    for (; i < end; i += 8) {
      const std::uint64_t v = yz::plat::load_le64(p + i);
      even += v & kLowBytes;
      odd += (v >> 8) & kLowBytes;
    }
    lo += lanes(even);
    hi += lanes(odd);
  }
  for (; i + 1 < length; i += 2) {
    lo += p[i];
    hi += p[i + 1];
  }
  if (i < length) lo += p[i];
  return static_cast<std::uint16_t>(lo + (hi << 8));
}

// Receives each complaint of the frame writers (a GBK text without a line
// end), for example a pack that cannot be split.  The default writes it to
// the debugger output.  Process-wide per edition; called on the writing
// thread.
using FrameReport = void (*)(const char* text);

}  // namespace yz::pack

// The readers, one set per edition.  Results:
//   GetPackageInfo  -2 fewer than 16 bytes (info.Total 16); -1 bad magic, or
//                   complete with a checksum mismatch; 0 header fine, body
//                   not complete yet; 1 complete and the checksum matches.
//   UnpackBody      the body (expanded when flagged) into out, whose capacity
//                   is length on entry (taken up to 65535); length gets the
//                   bytes written.  -2, -1 (bad magic, failed expansion, null
//                   buffer), 0 incomplete (info not filled), 1.  No checksum.
//   UnPackage       UnpackBody into a 9214-byte buffer, then the body is
//                   loaded as pack text into pack; UnpackBody's result (-1
//                   also for a null pack).  Checks the magic, not the
//                   checksum: callers run GetPackageInfo first.
//   UnPackageSafe   (hub only) UnPackage, -1 for any exception of the pack
//                   code (a field name over 32 bytes, exhausted memory).
//   CheckPackage    -1 bad magic or checksum (or a null info); 0 fewer bytes
//                   than info->Total or than the header's own total; 1, and
//                   the header's ConID and ReqNum are overwritten with
//                   info's.
// info may be null for the readers that only fill it.
// SetFrameReport installs the report hook (nullptr: the default) and returns
// the previous one (nullptr for the default).
namespace yz::pack::hub {
#include <yz/pack/detail/frame_readers.inc>

inline int UnPackageSafe(const char* bytes, int available, PackageInfo* info, CPackage* pack) {
  try {
    return UnPackage(bytes, available, info, pack);
  } catch (...) {
    return -1;
  }
}
}  // namespace yz::pack::hub

namespace yz::pack::gw {
#include <yz/pack/detail/frame_readers.inc>
}  // namespace yz::pack::gw
