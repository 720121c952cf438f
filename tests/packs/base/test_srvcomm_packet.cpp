// Dispatcher packets against fixed byte vectors worked out from the format
// (CRC-16 values from the XMODEM parameters, LZW codes by hand), and
// SrvCommRecv over a loopback connection fed byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "peer_echo.h"
#include "yz_test.h"
#include "yz/base/srvcomm_packet.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;
using namespace yz::base;

using yz::test::Hex;
using yz::test::Unhex;

// Builds a header from zero, so every field not set here (magic, length, crc) starts at 0.
// BuildSrvCommPacket completes those fields, and Packet below overwrites them to forge received
// headers.
_tagSrvCommHead Request(std::uint8_t command, std::uint32_t has_body, std::uint8_t flags = 0) {
  _tagSrvCommHead h{};
  h.mark = kSrvCommMark;
  h.command = command;
  h.has_body = has_body;
  h.flags = flags;
  return h;
}

TEST(SrvCommPacket, HeaderBytesMatchHandWorkedVectors) {
  struct Case {
    const char* what;
    std::string body;
    std::uint8_t command;
    std::uint32_t has_body;
    std::uint8_t flags_in;
    const char* packet_hex;
  };
  // Each expected packet is the 20-byte header, with its CRC stored low byte first (c3 31 for
  // 0x31C3), then the body. In the third case flags 0xBD become 0x45: the low three bits 101 are
  // kept and 0x40 is set, and the body goes out even with has_body 0.
  const Case cases[] = {
      // CRC-16 of "123456789" is the check value 0x31C3.
      {"nine digits", "123456789", 5, 1, 0, "24f0050100000009004000" "00c3310000000000" "00313233343536373839"},
      // No body: length 0, CRC of nothing 0.
      {"empty command 8", "", 8, 0, 0, "24f0080000000000004000000000000000000000"},
      // The caller's low bits stay, the rest are the sender's.
      {"caller bits", "123456789", 9, 0, 0xBD, "24f0090000000009004500" "00c3310000000000" "00313233343536373839"},
  };
  for (const Case& c : cases) {
    _tagSrvCommHead h = Request(c.command, c.has_body, c.flags_in);
    std::uint8_t out[kSrvCommMaxPacket];
    const int n = BuildSrvCommPacket(&h, c.body.data(), c.body.size(), out);
    // These bodies are at most 100 bytes, so none is compressed and the packet is the header plus
    // the body as given.
    ASSERT_EQ(n, static_cast<int>(20 + c.body.size())) << c.what;
    EXPECT_EQ(Hex(out, static_cast<std::size_t>(n)), Hex(Unhex(c.packet_hex))) << c.what;
    // The completed header is left in the caller's record.
    EXPECT_EQ(+h.magic, 0x24) << c.what;
    // Unary plus turns each header field into an int, so EXPECT_EQ compares and prints numbers
    // rather than characters.
    EXPECT_EQ(+h.length, c.body.size()) << c.what;
    _tagSrvCommHead back = LoadSrvCommHead(out);
    // Loading the first 20 output bytes must give back the completed header exactly, so storing
    // and loading agree on every field.
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0) << c.what;
  }
}

TEST(SrvCommPacket, CompressionThresholdAndLimits) {
  std::uint8_t out[kSrvCommMaxPacket];
  // 101 x "A" in LZW: codes 65, 258..269, 266, end 256, nine bits each,
  // most significant bit first; CRC over the 17 compressed bytes.
  {
    const std::string body(101, 'A');
    _tagSrvCommHead h = Request(5, 1);
    // At 101 bytes the body reaches the codec. The 17 coded bytes replace it, flags gain 0x08 on
    // top of 0x40, and the CRC covers the coded bytes.
    ASSERT_EQ(BuildSrvCommPacket(&h, body.data(), body.size(), out), 20 + 17);
    EXPECT_EQ(+h.flags, 0x48);
    EXPECT_EQ(+h.length, 17);
    EXPECT_EQ(+h.crc, 0x6C96);
    EXPECT_EQ(Hex(out + 20, 17), Hex(Unhex("20c0a070482c1a0f0884c2a170c86c2a00")));
  }
  // 100 bytes never go to the codec.
  {
    const std::string body(100, 'A');
    _tagSrvCommHead h = Request(5, 1);
    // Exactly 100 bytes go out plain: 20 + 100 = 120, and the flags stay 0x40.
    ASSERT_EQ(BuildSrvCommPacket(&h, body.data(), body.size(), out), 120);
    EXPECT_EQ(+h.flags, 0x40);
    EXPECT_EQ(+h.length, 100);
  }
  // Random bytes do not shrink and go out plain.
  {
    // A fixed seed gives the same 1000 bytes on every run. Since they do not shrink, the body must
    // appear unchanged after the header.
    std::mt19937 rng(7);
    std::string body(1000, '\0');
    for (auto& ch : body) ch = static_cast<char>(rng());
    _tagSrvCommHead h = Request(5, 1);
    ASSERT_EQ(BuildSrvCommPacket(&h, body.data(), body.size(), out), 1020);
    EXPECT_EQ(+h.flags, 0x40);
    EXPECT_EQ(std::memcmp(out + 20, body.data(), body.size()), 0);
  }
  // 4076 is the largest body; 4077 is refused before anything is written.
  {
    const std::string body(4077, 'z');
    _tagSrvCommHead h = Request(5, 1);
    // Zeroing first lets out[0] == 0 show that the refused call wrote nothing, because a written
    // header starts with magic 0x24.
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(BuildSrvCommPacket(&h, body.data(), 4077, out), MErrorCode::kSrvCommBadArgument);
    EXPECT_EQ(out[0], 0);
    // The same header record is used again after the refusal, and 4076 bytes must yield more than
    // a bare header.
    EXPECT_GT(BuildSrvCommPacket(&h, body.data(), 4076, out), 20);
  }
}

// A connected pair on loopback: `a` is ours, `b` plays the peer.
struct Pair {
  yz::test::LoopbackListener listener;
  plat::SOCKET a = plat::INVALID_SOCKET;
  plat::SOCKET b = plat::INVALID_SOCKET;
  Pair() {
    a = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in addr{};
    addr.sin_family = plat::af_inet;
    addr.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    addr.sin_port = plat::htons(listener.port());
    // b is accepted, within 2000 ms, only when connect succeeds; otherwise it stays
    // INVALID_SOCKET, which the tests check before use.
    if (plat::connect(a, reinterpret_cast<plat::sockaddr*>(&addr), sizeof addr) == 0) b = listener.Accept(2000);
    // With no-delay on the peer side, each small write leaves at once instead of waiting to be
    // coalesced, which the segmented test depends on.
    plat::setsockopt(b, plat::SockOpt::tcp_nodelay, 1);
  }
  // Each end is closed only if still open. Tests that close b themselves reset it to
  // INVALID_SOCKET so it is not closed here again.
  ~Pair() {
    if (a != plat::INVALID_SOCKET) plat::closesocket(a);
    if (b != plat::INVALID_SOCKET) plat::closesocket(b);
  }
  void PeerSends(const std::string& bytes) { ASSERT_TRUE(yz::test::SendText(b, bytes)); }
};

// Forges a received packet: magic, flags and crc are written as given. Length is the body size
// unless a non-negative length is passed, so header and body can be made to disagree.
std::string Packet(std::uint8_t flags, const std::string& body, std::uint16_t crc, std::uint8_t magic = 0x24,
                   int length = -1) {
  _tagSrvCommHead h = Request(5, 1);
  h.magic = magic;
  h.flags = flags;
  h.length = static_cast<std::uint16_t>(length < 0 ? body.size() : static_cast<std::size_t>(length));
  h.crc = crc;
  std::string p(20, '\0');
  StoreSrvCommHead(h, p.data());
  return p + body;
}

// Bitwise CRC-16 starting at 0: each byte is xored into the high byte, then eight shifts follow,
// xoring 0x1021 whenever the top bit was set. The empty string yields 0, which the empty-body case
// stores.
std::uint16_t Crc(const std::string& s) {
  std::uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(SrvCommRecv, FlagsDecideCheckAndExpansion) {
  const std::string lzw_a101 = yz::test::Bytes({0x20, 0xc0, 0xa0, 0x70, 0x48, 0x2c, 0x1a, 0x0f, 0x08, 0x84, 0xc2,
                                                 0xa1, 0x70, 0xc8, 0x6c, 0x2a, 0x00});
  struct Case {
    const char* what;
    std::string packet;
    int result;
    std::string body;
  };
  // Flags 0x40 and 0x80 make the receiver check the CRC, and 0x00 does not. 0x08 marks an LZW body
  // that expands to 101 'A's, while 0x20 or 0x18 alone is a bad header.
  const Case cases[] = {
      {"plain, good CRC", Packet(0x40, "hello", Crc("hello")), 5, "hello"},
      {"flags 0: CRC not checked", Packet(0x00, "hello", 0xBEEF), 5, "hello"},
      {"flags 0x80: CRC checked", Packet(0x80, "hello", 0xBEEF), MErrorCode::kSrvCommRecvBadCheck, ""},
      {"0x40 bad CRC", Packet(0x40, "hello", Crc("hello") ^ 1), MErrorCode::kSrvCommRecvBadCheck, ""},
      {"LZW 0x48", Packet(0x48, lzw_a101, 0x6C96), 101, std::string(101, 'A')},
      {"LZW 0x28: bit 5 takes no part", Packet(0x28, lzw_a101, 0), 101, std::string(101, 'A')},
      {"compression 0x20: invalid", Packet(0x20, "abc", 0), MErrorCode::kSrvCommBadHeader, ""},
      {"compression 0x18: invalid", Packet(0x18, "abc", 0), MErrorCode::kSrvCommBadHeader, ""},
      {"LZW body that does not expand", Packet(0x08, "\xff\xff\xff", 0), MErrorCode::kLzw4096Failed, ""},
      {"bad magic", Packet(0x40, "hello", Crc("hello"), '#'), MErrorCode::kSrvCommBadHeader, ""},
      {"longer than the buffer", Packet(0x00, std::string(65, 'x'), 0), MErrorCode::kSrvCommRecvBadArgument, ""},
      {"empty body", Packet(0x40, "", 0), 0, ""},
  };
  for (const Case& c : cases) {
    Pair pair;
    ASSERT_NE(pair.b, plat::INVALID_SOCKET);
    pair.PeerSends(c.packet);
    _tagSrvCommHead h{};
    char body[4096];
    // Only the overflow case shrinks the buffer, to 64 bytes, one short of its 65-byte body.
    const std::uint16_t capacity = std::string(c.what) == "longer than the buffer" ? 64 : 4096;
    const int r = SrvCommRecv(pair.a, &h, body, capacity, 3000);
    EXPECT_EQ(r, c.result) << c.what;
    // A negative result carries no body, so only successful reads are compared.
    if (r >= 0) {
      EXPECT_EQ(std::string(body, static_cast<std::size_t>(r)), c.body) << c.what;
    }
  }
}

TEST(SrvCommRecv, AssemblesSegmentsAndReportsEarlyClose) {
  const std::string body = "segmented body of a dispatcher answer";
  const std::string packet = Packet(0x40, body, Crc(body));
  // Five segments with pauses between, cut inside the header, at its end,
  // just after it and before the last byte: the packet must be assembled.
  const std::size_t cuts[] = {1, 9, 20, 21, packet.size() - 1};
  {
    Pair pair;
    std::thread peer([&] {
      std::size_t from = 0;
      // Each cut ends one write, followed by a 30 ms pause. The receiver sees the header split
      // after bytes 1, 9 and 20, then the first body byte alone, then the rest but one; the last
      // byte goes out after the loop.
      for (std::size_t cut : cuts) {
        yz::test::SendText(pair.b, packet.substr(from, cut - from));
        from = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      yz::test::SendText(pair.b, packet.substr(from));
    });
    _tagSrvCommHead h{};
    char out[4096];
    const int r = SrvCommRecv(pair.a, &h, out, sizeof out, 5000);
    peer.join();
    ASSERT_EQ(r, static_cast<int>(body.size()));
    EXPECT_EQ(std::string(out, body.size()), body);
    EXPECT_EQ(+h.command, 5);
  }
  struct Close {
    const char* what;
    std::size_t sent;
  };
  // A peer that closes before a whole packet arrives, even having sent nothing, is reported with
  // the same kSrvCommRecvTimeout code as a silent one.
  const Close closes[] = {{"after 10 header bytes", 10}, {"inside the body", 25}, {"nothing", 0}};
  for (const Close& c : closes) {
    Pair pair;
    pair.PeerSends(packet.substr(0, c.sent));
    plat::closesocket(pair.b);
    pair.b = plat::INVALID_SOCKET;
    _tagSrvCommHead h{};
    char out[4096];
    EXPECT_EQ(SrvCommRecv(pair.a, &h, out, sizeof out, 5000), MErrorCode::kSrvCommRecvTimeout) << c.what;
  }
  // A silent peer: the time-out ends the wait.
  Pair silent;
  silent.PeerSends(packet.substr(0, 5));
  _tagSrvCommHead h{};
  char out[4096];
  // Five header bytes and then silence: the 200 ms limit ends the wait.
  EXPECT_EQ(SrvCommRecv(silent.a, &h, out, sizeof out, 200), MErrorCode::kSrvCommRecvTimeout);
}

TEST(SrvCommSend, SendsWhatBuildMakesAndRefusesLongBodies) {
  Pair pair;
  const std::string body(1000, 'q');
  _tagSrvCommHead h = Request(7, 1);
  // 1000 repeated bytes pass the 100-byte threshold and shrink, so flags come back 0x48. The
  // returned count is the header plus the coded length now stored in h.length.
  const int n = SrvCommSend(pair.a, &h, body.data(), body.size());
  ASSERT_GT(n, 20);
  EXPECT_EQ(+h.flags, 0x48);
  EXPECT_EQ(n, 20 + +h.length);
  _tagSrvCommHead got{};
  char out[4096];
  // Reading on the peer end expands the body back to 1000 bytes and keeps the sender's command and
  // CRC.
  ASSERT_EQ(SrvCommRecv(pair.b, &got, out, sizeof out, 3000), 1000);
  EXPECT_EQ(std::string(out, 1000), body);
  EXPECT_EQ(+got.command, 7);
  EXPECT_EQ(+got.crc, +h.crc);

  _tagSrvCommHead big = Request(5, 1);
  // Bodies longer than 4076 bytes are refused here with the same code BuildSrvCommPacket returns.
  EXPECT_EQ(SrvCommSend(pair.a, &big, body.data(), 4077), MErrorCode::kSrvCommBadArgument);
  // A closed socket: the socket error comes back with bit 31 set.
  plat::SOCKET dead = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  plat::closesocket(dead);
  _tagSrvCommHead h2 = Request(8, 0);
  // A handle that is already closed makes the send fail at the socket, so the result is a system
  // error code, not a packet length.
  EXPECT_TRUE(MErrorCode::IsSystemError(SrvCommSend(dead, &h2, nullptr, 0)));
}

}  // namespace
