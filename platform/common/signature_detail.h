// What the per-OS signature code shares with the common part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <yz/platform/signature.h>

namespace yz::plat::detail {

class Sha256 {
public:
  Sha256() noexcept;
  void update(const void* data, std::size_t size) noexcept;
  std::array<std::uint8_t, 32> finish() noexcept;

private:
  void block(const std::uint8_t* p) noexcept;
  std::uint32_t state_[8];
  std::uint8_t buffer_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

// 64 lower-case hex digits, or empty when the text is not a SHA-256 in hex
// (blanks and ':' between the digits are dropped).
std::string normalize_thumbprint(std::string_view text);

SignatureResult signature_fail(SignatureStatus status, std::string reason);

// After the common checks: the path names an existing regular file.
SignatureResult os_verify_signature(std::u16string_view path, const SignaturePolicy& policy);

}  // namespace yz::plat::detail
