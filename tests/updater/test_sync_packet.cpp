// Update packets: vectors worked out by hand from the header layout, the
// compression rule, the decoder's checks and the CRC-prefixed LZW codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "yz/base/crc16.h"
#include "yz/platform/bytes.h"
#include "yz/upd/checksum.h"
#include "yz/upd/sync_packet.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::Hex;
using yz::test::Unhex;
using namespace yz::upd;

// Runs EncodePacket into a buffer of the given capacity. It returns the packet bytes, or "fail "
// followed by the negative result, so a refusal compares as a string.
std::string Encode(std::uint8_t cls, std::uint8_t id, std::uint16_t function, std::uint8_t count,
                   std::uint8_t index, std::int16_t status, const std::string& payload, std::uint8_t compress,
                   std::uint16_t capacity = 8192) {
  std::string out(capacity, '\0');
  const int n = EncodePacket(cls, id, function, count, index, status, payload.data(),
                             static_cast<std::uint16_t>(payload.size()), out.data(), capacity, compress);
  return n < 0 ? std::string("fail ") + std::to_string(n) : out.substr(0, static_cast<std::size_t>(n));
}

// A payload that compresses: repeated order-like text.
std::string Compressible(std::size_t n) {
  // The text repeats every 36 bytes, which lets LZW shrink it, and the cut below gives the exact
  // length.
  std::string s;
  while (s.size() < n) s += "StockCode=600000|EntrustPrice=10.25|";
  return s.substr(0, n);
}

// Bytes come from a linear congruential generator seeded with 12345, keeping bits 23 to 30 of each
// state. The sequence is the same on every run, and the tests expect the compressor not to shrink
// it.
std::string Incompressible(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// inPlace records whether the decoder returned a pointer into the input rather than into its own
// buffer.
struct Decoded {
  int result = 0;
  std::string packet;  // header and payload as returned
  bool inPlace = false;
};

Decoded Decode(const std::string& bytes, std::uint16_t capacity = 8192) {
  std::string buffer(capacity, '\0');
  const std::uint8_t* packet = nullptr;
  Decoded d;
  d.result = DecodePacket(bytes.data(), static_cast<std::uint16_t>(bytes.size()), &packet, buffer.data(), capacity);
  // packet is read only on success, when the result is the decoded length with the header
  // included.
  if (d.result > 0) {
    d.inPlace = packet == reinterpret_cast<const std::uint8_t*>(bytes.data());
    d.packet.assign(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(d.result));
  }
  return d;
}

TEST(SyncPacket, HandWorkedVectors) {
  // Keep-alive: "#" and ten zeros; the CRC of no bytes is 0.
  EXPECT_EQ(Hex(reinterpret_cast<const char*>(kKeepAlivePacket), sizeof kKeepAlivePacket),
            "23 00 00 00 00 00 00 00 00 00 00");
  // With an empty payload, the encoder produces the same 11 bytes as the keep-alive constant.
  EXPECT_EQ(Hex(Encode(0, 0, 0, 0, 0, 0, "", 0)), "23 00 00 00 00 00 00 00 00 00 00");
  // A 902 request (class 9, id 2) as Send makes it: count 1, index 0, status
  // 1, no compression.  CRC-16/XMODEM of "123456789" is 0x31C3.
  EXPECT_EQ(Hex(Encode(9, 2, 902, 1, 0, 1, "123456789", 0)),
            "23 09 00 c3 31 09 02 86 03 64 00 31 32 33 34 35 36 37 38 39");
  // The special form: class 0, id 0xFE -> "~" with bytes 5-6 = 00 03.
  EXPECT_EQ(Hex(Encode(0, 0xFE, 900, 1, 0, 1, "", 0)), "7e 00 00 00 00 00 03 84 03 64 00");
  // Page codes: count * 100 + index, or the status when negative.
  EXPECT_EQ(Hex(Encode(9, 1, 901, 3, 2, 0, "", 0).substr(9)), "2e 01");  // 302
  // A negative status takes the place of the page code: -400 is 0xFE70 in 16-bit two's complement,
  // stored low byte first.
  EXPECT_EQ(Hex(Encode(9, 1, 901, 3, 2, -400, "", 0).substr(9)), "70 fe");
}

TEST(SyncPacket, CompressionRule) {
  struct Case {
    const char* name;
    std::string payload;
    std::uint8_t compress;
    unsigned flags;
  };
  // A payload is compressed only when the flag is exactly 1, the payload has at least 100 bytes,
  // and compression makes it smaller. 8181 bytes is the largest payload that fits beside the
  // header in 8192.
  const Case cases[] = {
      {"99 bytes travel plain", Compressible(99), 1, 0},
      {"100 bytes are compressed", Compressible(100), 1, 1},
      {"flag 0 leaves 4000 bytes plain", Compressible(4000), 0, 0},
      {"flag 2 is not 1", Compressible(4000), 2, 0},
      {"incompressible travels plain", Incompressible(3000), 1, 0},
      {"8181 compressible bytes", Compressible(8181), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packet = Encode(9, 0, 900, 1, 0, 1, c.payload, c.compress);
    ASSERT_GE(packet.size(), 11u) << packet;
    SyncPacketHeader h;
    std::memcpy(h.bytes, packet.data(), 11);
    EXPECT_EQ(h.flags(), c.flags);
    // The length field counts the payload as it travels, compressed or not.
    EXPECT_EQ(h.length() + 11u, packet.size());
    // The header CRC covers the payload bytes as sent.
    EXPECT_EQ(h.crc(), MCRC16::GetCRC(packet.data() + 11, h.length(), 0));
    if (c.flags == 1) {
      EXPECT_LT(packet.size(), c.payload.size() + 11);
      // The CRC of the plain data leads the compressed payload.
      const std::uint16_t plain = MCRC16::GetCRC(c.payload.data(), c.payload.size(), 0);
      EXPECT_EQ(yz::plat::load_le16(packet.data() + 11), plain);
    } else {
      EXPECT_EQ(packet.substr(11), c.payload);
    }
    const Decoded d = Decode(packet);
    // Decoding yields the full plain length, 11 plus the payload size, whether or not the payload
    // was compressed.
    ASSERT_EQ(d.result, static_cast<int>(11 + c.payload.size()));
    EXPECT_EQ(d.packet.substr(11), c.payload);
    // Plain packets are returned in place. Compressed ones are expanded into the decoder's buffer.
    EXPECT_EQ(d.inPlace, c.flags == 0);
    // The decoded header keeps the travelling length, flags cleared.
    EXPECT_EQ(d.packet[1], packet[1]);
    // Byte 2 keeps its low 5 bits, the high part of the travelling length, while its top 3 flag
    // bits come back clear.
    EXPECT_EQ(static_cast<std::uint8_t>(d.packet[2]), static_cast<std::uint8_t>(packet[2]) & 0x1F);
  }
}

TEST(SyncPacket, EncoderRefusesWhatDoesNotFit) {
  const std::string payload(100, 'x');
  // 99 bytes cannot hold the 100-byte payload, and 110 is one short of the payload plus the
  // 11-byte header. 111 fits exactly.
  EXPECT_EQ(Encode(9, 0, 900, 1, 0, 1, payload, 0, 99), "fail -1");   // below the payload
  EXPECT_EQ(Encode(9, 0, 900, 1, 0, 1, payload, 0, 110), "fail -1");  // no room for the header
  EXPECT_EQ(Encode(9, 0, 900, 1, 0, 1, payload, 0, 111).size(), 111u);
  // 8182 plain bytes cannot be told by the length field within the bound.
  EXPECT_EQ(Encode(9, 0, 900, 1, 0, 1, Incompressible(8182), 1, 9000), "fail -1");
  // 8181 incompressible bytes travel plain and fill 8181 + 11 = 8192 bytes.
  EXPECT_EQ(Encode(9, 0, 900, 1, 0, 1, Incompressible(8181), 1, 9000).size(), 8192u);
}

TEST(SyncPacket, DecoderChecks) {
  const std::string good = Encode(9, 2, 902, 1, 0, 1, "123456789", 0);
  std::string badMarker = good;
  badMarker[0] = '$';
  std::string badCrc = good;
  // Byte 19 is the last payload byte, so only the CRC catches the change.
  badCrc[19] ^= 1;
  std::string tilde = good;
  tilde[0] = '~';
  // Length 8182 with all its bytes present.
  std::string tooLong = Unhex("23 f6 1f 00 00 09 00 84 03 64 00") + std::string(8182, 'a');
  std::string flags2 = good;
  // 0x40 sets the flag value to 2 in the top 3 bits of byte 2. The CRC covers only the payload, so
  // it still matches.
  flags2[2] = static_cast<char>(flags2[2] | 0x40);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t capacity;
    int result;
  };
  // A whole packet gives 20 (11 + 9). A header or payload not yet all there gives 0. A bad marker,
  // a bad CRC, a length over 8181 even with room for it, or a capacity below the input size gives
  // -1.
  const Case cases[] = {
      {"complete", good, 8192, 20},
      {"ten bytes", good.substr(0, 10), 8192, 0},
      {"payload short", good.substr(0, 19), 8192, 0},
      {"marker", badMarker, 8192, -1},
      {"tilde accepted", tilde, 8192, 20},
      {"crc", badCrc, 8192, -1},
      {"length 8182", tooLong, 9000, -1},
      {"capacity below input", good, 19, -1},
      {"flags 2 pass unchanged", flags2, 8192, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.bytes, c.capacity);
    EXPECT_EQ(d.result, c.result);
    if (c.result > 0) {
      // Each accepted plain packet comes back in place and unchanged, flags included.
      EXPECT_TRUE(d.inPlace);
      EXPECT_EQ(d.packet, c.bytes);
    }
  }
}

TEST(SyncPacket, CompressedFlagsRewritten) {
  const std::string payload = Compressible(2000);
  for (unsigned flags : {1u, 3u}) {
    SCOPED_TRACE(flags);
    std::string packet = Encode(9, 1, 901, 1, 0, 1, payload, 1);
    // Flags are bits 5 to 7 of byte 2, and the encoder set them to 1.
    ASSERT_EQ(static_cast<std::uint8_t>(packet[2]) >> 5, 1);
    // Adding 0x40 makes the flags 3: the compression bit plus the bit of value 2.
    if (flags == 3) packet[2] = static_cast<char>(packet[2] | 0x40);
    const Decoded d = Decode(packet);
    // 11 + 2000 = 2011.
    ASSERT_EQ(d.result, 2011);
    EXPECT_FALSE(d.inPlace);
    EXPECT_EQ(d.packet.substr(11), payload);
    // Decoding clears only the compression bit: 3 becomes 2, and 1 becomes 0.
    EXPECT_EQ(static_cast<std::uint8_t>(d.packet[2]) >> 5, flags == 3 ? 2 : 0);
    EXPECT_EQ(d.packet[1], packet[1]);
    EXPECT_EQ(static_cast<std::uint8_t>(d.packet[2]) & 0x1F, static_cast<std::uint8_t>(packet[2]) & 0x1F);
    EXPECT_EQ(d.packet.substr(3, 8), packet.substr(3, 8));
    // A decode buffer too small for the expansion fails.
    EXPECT_LT(Decode(packet, static_cast<std::uint16_t>(packet.size() + 100)).result, 0);
  }
  // A compressed payload whose inner CRC does not match its expansion.
  std::string packet = Encode(9, 1, 901, 1, 0, 1, payload, 1);
  // Byte 11 is the low byte of the inner CRC. The outer CRC in bytes 3 and 4 is then recomputed
  // over the changed payload, so only the inner check can fail.
  packet[11] ^= 1;
  packet[3] = 0;
  packet[4] = 0;
  const std::uint16_t crc = MCRC16::GetCRC(packet.data() + 11, packet.size() - 11, 0);
  yz::plat::store_le16(packet.data() + 3, crc);
  EXPECT_EQ(Decode(packet).result, -1);
}

TEST(SyncPacket, CrcPrefixedCodecs) {
  const std::string plain = Compressible(4000);
  std::string out(8192, '\0'), back(8192, '\0');
  const std::uint16_t crc = MCRC16::GetCRC(plain.data(), plain.size(), 0);
  {
    MLZW8192C c;
    const int n = c.Compress(plain.data(), static_cast<std::uint16_t>(plain.size()), out.data(), 8192);
    ASSERT_GT(n, 2);
    // The compressed output begins with the CRC of the plain data, low byte first.
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]) | static_cast<std::uint8_t>(out[1]) << 8, crc);
    EXPECT_EQ(c.Decompress(out.data(), static_cast<std::uint16_t>(n), back.data(), 8192), 4000);
    EXPECT_EQ(back.substr(0, 4000), plain);
    // An output of 1 byte cannot hold the 2-byte CRC prefix, and neither can an input of 1 byte.
    EXPECT_EQ(c.Compress(plain.data(), 4000, out.data(), 1), -1);
    EXPECT_EQ(c.Decompress(out.data(), 1, back.data(), 8192), -1);
    out[0] ^= 1;
    // Flipping a bit of the stored CRC makes the expansion fail its check.
    EXPECT_EQ(c.Decompress(out.data(), static_cast<std::uint16_t>(n), back.data(), 8192), -1);
    // Incompressible data and input over the dictionary's limit fail with -1.
    const std::string noise = Incompressible(1000);
    EXPECT_EQ(c.Compress(noise.data(), 1000, out.data(), 8192), -1);
  }
  {
    MLZW4096C c;
    const int n = c.Compress(plain.data(), 4000, out.data(), 8192);
    ASSERT_GT(n, 2);
    EXPECT_EQ(c.Decompress(out.data(), static_cast<std::uint16_t>(n), back.data(), 8192), 4000);
    const std::string big = Compressible(4097);
    // 4000 bytes pass through this codec, while 4097 are refused.
    EXPECT_EQ(c.Compress(big.data(), 4097, out.data(), 8192), -1);
  }
  {
    MLZWC c;
    const std::string big = Compressible(100000);
    std::string wide(100000, '\0'), again(100000, '\0');
    // This codec takes 32-bit lengths, so 100000 bytes go through in one call.
    const int n = c.Compress(big.data(), 100000, wide.data(), 100000);
    ASSERT_GT(n, 2);
    // The CRC covers all of the data, not its length modulo 65536.
    EXPECT_EQ(yz::plat::load_le16(wide.data()), Crc16(big.data(), big.size(), 0));
    EXPECT_EQ(c.Decompress(wide.data(), static_cast<std::uint32_t>(n), again.data(), 100000), 100000);
    EXPECT_EQ(again, big);
  }
}

}  // namespace
