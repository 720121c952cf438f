// The updater's digests and encodings: Base64 for proxy credentials, MD5 (the
// hex form names the single-instance mutex) and the CRC-16 of update packets.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yz::upd {

// Standard Base64 (RFC 4648 alphabet, '=' padding), no line breaks.
class CBase64Coding {
 public:
  CBase64Coding() = default;
  virtual ~CBase64Coding() = default;

  std::string Encode(const void* data, std::size_t length) const;
  std::string Encode(std::string_view bytes) const { return Encode(bytes.data(), bytes.size()); }
};

// The RFC 1321 digest of length bytes into digest: 1, or -1 for null data
// or a negative length (digest then zeroed).  An empty buffer gives the
// digest of the empty message.
int Md5Digest(const void* data, int length, unsigned char digest[16]) noexcept;

// The MD5 of length bytes as 32 lower-case hex digits and a zero, written to
// out (capacity in units).  False, with nothing written, for null data, a
// length of 0, a capacity of 32 or less.
bool PathMd5(const void* data, std::size_t length, char16_t* out, std::size_t capacity) noexcept;

// CRC-16, polynomial 0x1021, MSB first, from start (the updater passes 0),
// over any length.
std::uint16_t Crc16(const void* data, std::size_t length, std::uint16_t start) noexcept;

}  // namespace yz::upd
