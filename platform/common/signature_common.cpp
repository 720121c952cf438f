// SHA-256, the build's default policy and the checks both systems share.
#include <yz/platform/signature.h>
#include <yz/platform/file.h>
#include <yz/platform/text.h>

#include <cstring>

#include "signature_detail.h"

#ifndef YZ_SIGNER_THUMBPRINT
// The build may define this macro; default_signature_policy copies its text into the policy's
// signer thumbprint.
#define YZ_SIGNER_THUMBPRINT ""
#endif
#ifndef YZ_TRUSTED_DIGESTS_FILE
#define YZ_TRUSTED_DIGESTS_FILE ""
#endif

namespace yz::plat {

namespace {

// The 64 round constants of the SHA-256 standard: round i of block adds kK[i] together with
// schedule word w[i].
constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Rotates a 32-bit word right. block only passes counts between 2 and 25, so neither shift reaches
// 32.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return x >> n | x << (32 - n); }

}  // namespace

namespace detail {

Sha256::Sha256() noexcept
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Compresses exactly 64 bytes into state_, taken either from buffer_ or straight from update's
// input. The first 16 schedule words are those bytes read big-endian, and words 16 to 63 mix
// earlier words.
void Sha256::block(const std::uint8_t* p) noexcept {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 | std::uint32_t(p[4 * i + 2]) << 8 |
           p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5],
                g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the round results to state_ rather than replacing it chains this block onto every
  // earlier one. Unsigned arithmetic wraps modulo 2^32, as the standard expects.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// buffer_ holds at most 63 bytes of an unfinished block. The call first tops up a partly filled
// buffer, then hashes whole blocks straight from the input, then saves the tail. Example: with
// used_ = 60 and size = 10, take = 4 fills the buffer, which is hashed, and the other 6 bytes
// become the new buffer with used_ = 6.
void Sha256::update(const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += size;
  if (used_ > 0) {
    const std::size_t take = size < 64 - used_ ? size : 64 - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    size -= take;
    if (used_ < 64) return;
    block(buffer_);
    used_ = 0;
  }
  for (; size >= 64; p += 64, size -= 64) block(p);
  if (size > 0) std::memcpy(buffer_, p, size);
  used_ = size;
}

// bits is read before padding because the padding's own update calls also add to total_. The
// padding is 0x80, then zeros until 56 bytes of the block are used, then the length as 8
// big-endian bytes, which completes the block. Example: a 56-byte message has no room left for the
// length, so its zeros run through one more block.
std::array<std::uint8_t, 32> Sha256::finish() noexcept {
  const std::uint64_t bits = total_ * 8;
  const std::uint8_t pad = 0x80;
  update(&pad, 1);
  const std::uint8_t zero = 0;
  while (used_ != 56) update(&zero, 1);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(length, 8);
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  return out;
}

// Example: "0A:1b" at the start yields "0a1b". A 'g' anywhere returns empty at once, before the
// count of digits is checked.
std::string normalize_thumbprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    out += c;
  }
  return out.size() == 64 ? out : std::string();
}

SignatureResult signature_fail(SignatureStatus status, std::string reason) { return {status, std::move(reason)}; }

}  // namespace detail

std::array<std::uint8_t, 32> sha256(const void* data, std::size_t size) noexcept {
  detail::Sha256 h;
  h.update(data, size);
  return h.finish();
}

// Reads the file in 64 KiB pieces through one hasher. Any read error or negative count gives
// nullopt, and a read of 0 bytes ends the loop, so an empty file gives the digest of no bytes.
std::optional<std::array<std::uint8_t, 32>> sha256_file(std::u16string_view path) {
  File f;
  if (!f.open(path, kOpenRead)) return std::nullopt;
  detail::Sha256 h;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::error_code ec;
    const std::int64_t n = f.read(buffer, sizeof buffer, &ec);
    if (n < 0 || ec) return std::nullopt;
    if (n == 0) break;
    h.update(buffer, static_cast<std::size_t>(n));
  }
  return h.finish();
}

// Writes two lower-case digits per byte, high nibble first: 0x3a becomes "3a", so 32 bytes give 64
// characters.
std::string digest_hex(const std::array<std::uint8_t, 32>& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Builds the policy anew on each call from the build macros. A digest-file name that is not valid
// UTF-8 leaves trusted_digests empty.
SignaturePolicy default_signature_policy() {
  SignaturePolicy p;
  p.signer_thumbprint = YZ_SIGNER_THUMBPRINT;
  p.trusted_digests = utf8_to_utf16(YZ_TRUSTED_DIGESTS_FILE).value_or(std::u16string());
  return p;
}

SignatureResult verify_signature(std::u16string_view path) {
  return verify_signature(path, default_signature_policy());
}

// A path that is empty or holds a NUL, and anything but a regular file, are refused as unreadable
// before the OS half runs. Any exception from the OS half becomes an error result instead of
// leaving this call.
SignatureResult verify_signature(std::u16string_view path, const SignaturePolicy& policy) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos)
    return detail::signature_fail(SignatureStatus::unreadable, "no file named");
  if (!is_regular_file(path)) return detail::signature_fail(SignatureStatus::unreadable, "not a readable file");
  try {
    return detail::os_verify_signature(path, policy);
  } catch (...) {
    return detail::signature_fail(SignatureStatus::error, "verification failed");
  }
}

}  // namespace yz::plat
