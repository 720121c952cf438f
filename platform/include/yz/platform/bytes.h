// Little-endian loads and stores for wire and file records.
//
// Records are read and written by offset, never by casting a structure over a
// buffer: the byte order is explicit and the access needs no alignment.  The
// compilers fold each of these into one move on little-endian machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yz::plat {

inline std::uint16_t load_le16(const void* at) noexcept {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_le32(const void* at) noexcept {
  const auto* p = static_cast<const unsigned char*>(at);
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline std::uint64_t load_le64(const void* at) noexcept {
  const auto* p = static_cast<const unsigned char*>(at);
  return std::uint64_t{load_le32(p)} | (std::uint64_t{load_le32(p + 4)} << 32);
}

inline void store_le16(void* at, std::uint16_t v) noexcept {
  auto* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void store_le32(void* at, std::uint32_t v) noexcept {
  auto* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void store_le64(void* at, std::uint64_t v) noexcept {
  auto* p = static_cast<unsigned char*>(at);
  store_le32(p, static_cast<std::uint32_t>(v));
  store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Network (big-endian) order, for the proxy and tunnel headers that carry ports
// and addresses as the peers send them.
inline std::uint16_t load_be16(const void* at) noexcept {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void store_be16(void* at, std::uint16_t v) noexcept {
  auto* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Zeroes bytes that held a secret, in stores the optimiser cannot drop:
// with GCC and Clang a memset that an empty asm then claims to read (every
// compiler this project builds with), otherwise byte by byte through a
// volatile pointer.
inline void SecureWipe(void* data, std::size_t size) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  auto* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
#endif
}

}  // namespace yz::plat
