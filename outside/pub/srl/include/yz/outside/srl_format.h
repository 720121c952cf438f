// The srl.yz file form (see YZTradePub.h), shared by CCrypt and the tool
// that writes the file.
#pragma once

#include <cstdint>
#include <string>

namespace yz::outside::srl {

inline constexpr char kMagic[4] = {'Y', 'Z', 'S', 'L'};
inline constexpr uint16_t kVersion = 1;
inline constexpr int kHeaderSize = 14;
// The built-in key; public by nature (see YZTradePub.h).
inline constexpr char kDefaultKey[] = "YZTradePub.srl";
// Environment variable that replaces the built-in key.
inline constexpr char kKeyVariable[] = "YZ_SRL_KEY";

// Refusals of Decode.
enum Result : int {
  kBadArgument = -1,
  kBadMagic = -2,
  kBadVersion = -3,
  kBadLength = -4,
  kNoRoom = -5,
  kBadCrc = -6,
};

uint32_t Crc32(const unsigned char* data, std::size_t length);

// The whole file for text under key (length > 0).
std::string Encode(const std::string& text, const unsigned char* key, int keyLength);

// See CCrypt::Decrypt.
int Decode(const unsigned char* in, long long inLength, const unsigned char* key, int keyLength,
           char* out, int capacity);

}  // namespace yz::outside::srl
