/*
 * Computes the MD5 digest of one buffer in a single call. Each whole 64-byte block goes through
 * Transform, which reads the block as sixteen little-endian words, runs 64 mixing steps on four
 * registers and adds the results into the four-word state. The remaining bytes are then padded
 * into one or two final blocks, and the state is stored little-endian as the 16-byte digest.
 */
#include "yz/base/md5.h"

#include <cstring>

#include "yz/platform/bytes.h"

namespace {

// floor(|sin(i + 1)| * 2^32), i = 0..63.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = yz::plat::load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each step picks a round function and a message word; from round 1 on the word index is
  // scrambled, e.g. step 17 reads word (5·17+1) mod 16 = 6.
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    const uint32_t next = b + Rotl(a + f + kT[i] + x[k], kShift[round][i % 4]);
    // The registers rotate so that the new value lands in b and the oldest is dropped.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding the block's result into the incoming state is what chains each block to the ones before
  // it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MMD5, MObject)

int MMD5::GetDigest(const void* data, size_t length, unsigned char digest[16]) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t done = 0;
  // Writing the test as `length - done` keeps it from overflowing, as `done + 64` could near the
  // top of size_t.
  for (; length - done >= 64; done += 64) Transform(state, p + done);

  // The tail, the 0x80 marker, zeros and the length in bits (64 bits, so
  // inputs of 512 MiB and more are digested as the RFC says).
  unsigned char tail[128] = {};
  const size_t rest = length - done;
  if (rest > 0) std::memcpy(tail, p + done, rest);
  tail[rest] = 0x80;
  // The marker and the 8-byte length must both fit after the tail: with rest 55 the marker goes at
  // 55 and the length at 56..63, one block; with rest 56 the length no longer fits, so a second
  // block is used.
  const size_t tail_len = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  yz::plat::store_le64(tail + tail_len - 8, bits);
  Transform(state, tail);
  if (tail_len == 128) Transform(state, tail + 64);
  for (int i = 0; i < 4; ++i) yz::plat::store_le32(digest + 4 * i, state[i]);
  return 1;
}
