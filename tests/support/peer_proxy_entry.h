// Test helper: a 591-byte proxy entry written by offset, the way the trade
// manager fills the connect information (little-endian integers).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace yz::test {

inline void PutLe32(std::vector<uint8_t>& b, std::size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// host at 0 (64), port at 64, authentication flag at 68, user length at 69,
// user at 73 (255), password length at 328, password at 332 (255), type at 587.
inline std::vector<uint8_t> MakeProxyEntry(const std::string& host, uint32_t port, bool auth,
                                           const std::string& user, const std::string& password,
                                           uint32_t type) {
  std::vector<uint8_t> b(591, 0);
  std::memcpy(b.data(), host.data(), std::min<std::size_t>(host.size(), 63));
  PutLe32(b, 64, port);
  b[68] = auth ? 1 : 0;
  PutLe32(b, 69, static_cast<uint32_t>(user.size()));
  std::memcpy(b.data() + 73, user.data(), std::min<std::size_t>(user.size(), 255));
  PutLe32(b, 328, static_cast<uint32_t>(password.size()));
  std::memcpy(b.data() + 332, password.data(), std::min<std::size_t>(password.size(), 255));
  PutLe32(b, 587, type);
  return b;
}

}  // namespace yz::test
