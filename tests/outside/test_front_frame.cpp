// The front protocol's frame form: a byte vector worked out by hand, every
// split of it through the stream reader, and the refusals of the bounded
// decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "yz/broker/frame.h"
#include "yz/broker/front_address.h"
#include "yz/broker/tags.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::broker;
using yz::test::Hex;
using yz::test::Unhex;

// login answer, last, request 7: user_id "ab", volume 3, price 1.5.
const std::string kLoginVector = Unhex(
    "42 00 00 00  59 42  65 00  05  00  03 00  07 00 00 00  00 00 00 00 00 00 00 00"
    "15 00 03 00 02 00 00 00  61 62"
    "55 00 01 00 08 00 00 00  03 00 00 00 00 00 00 00"
    "54 00 02 00 08 00 00 00  00 00 00 00 00 00 f8 3f");

// Builds the frame that kLoginVector spells out by hand: request 7 with the last and answer flags,
// and the three fields added in the order the vector lists them. The encoder's output must match
// that vector byte for byte, so this frame and the vector must change together.
Frame LoginFrame() {
  Frame f(Kind::login, 7);
  f.flags = kFlagLast | kFlagAnswer;
  f.add(tag::user_id, "ab").add(tag::volume, 3).add_real(tag::price, 1.5);
  return f;
}

// Checks every part of a decoded login frame. Sequence must read 0 because LoginFrame never sets
// it. The field count must be exactly 3, which lets SkipsFieldsOfUnknownType show that an unknown
// field is dropped rather than kept. The exact compare with 1.5 is sound because 1.5 is exact in
// binary.
void ExpectLoginFrame(const Frame& f) {
  EXPECT_EQ(f.kind, Kind::login);
  EXPECT_TRUE(f.last());
  EXPECT_TRUE(f.answer());
  EXPECT_FALSE(f.error());
  EXPECT_EQ(f.request_id, 7);
  EXPECT_EQ(f.sequence, 0u);
  ASSERT_EQ(f.fields.size(), 3u);
  EXPECT_EQ(f.get_text(tag::user_id), "ab");
  EXPECT_EQ(f.get_int(tag::volume), 3);
  EXPECT_EQ(f.get_real(tag::price), 1.5);
}

TEST(FrontFrame, EncodesTheHandWorkedVector) {
  // Both sides go through Hex so that a mismatch prints readable bytes instead of raw characters.
  EXPECT_EQ(Hex(encode_frame(LoginFrame())), Hex(kLoginVector));
}

TEST(FrontFrame, DecodesTheVectorWholeAndAtEverySplit) {
  // The cut runs from 0 to the full size inclusive, so both a zero-byte first feed and a zero-byte
  // second feed are covered, and feed must answer ok for either.
  for (std::size_t cut = 0; cut <= kLoginVector.size(); ++cut) {
    FrameReader reader;
    ASSERT_EQ(reader.feed(kLoginVector.data(), cut), DecodeStatus::ok);
    if (cut < kLoginVector.size()) {
      EXPECT_FALSE(reader.next()) << "cut " << cut;
    }
    // The rest of the vector completes the frame. Exactly one frame must come out, and buffered()
    // must fall to 0, so the reader keeps no leftover bytes at any split.
    ASSERT_EQ(reader.feed(kLoginVector.data() + cut, kLoginVector.size() - cut), DecodeStatus::ok);
    std::optional<Frame> f = reader.next();
    ASSERT_TRUE(f) << "cut " << cut;
    ExpectLoginFrame(*f);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FrontFrame, SeveralFramesInOneReadAndFlowFields) {
  Frame ret(Kind::ret_order);
  ret.flow = Flow::private_flow;
  // Every byte of this sequence differs, so a byte-order mistake in the sequence field cannot
  // round-trip unnoticed. The volume_left of -1 checks that signed numbers keep their sign.
  ret.sequence = 0x0102030405060708ull;
  ret.add(tag::status_msg, "全部成交").add(tag::volume_left, -1);
  // Three frames in one buffer and one feed: next() must hand them back one per call, in the order
  // they were written.
  std::string bytes = encode_frame(ret) + kLoginVector + encode_frame(Frame(Kind::heartbeat));
  FrameReader reader;
  ASSERT_EQ(reader.feed(bytes.data(), bytes.size()), DecodeStatus::ok);
  std::optional<Frame> a = reader.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Kind::ret_order);
  EXPECT_EQ(a->flow, Flow::private_flow);
  EXPECT_EQ(a->sequence, 0x0102030405060708ull);
  EXPECT_EQ(a->get_text(tag::status_msg), "全部成交");  // GBK bytes kept as they are
  EXPECT_EQ(a->get_int(tag::volume_left), -1);
  ExpectLoginFrame(*reader.next());
  EXPECT_EQ(reader.next()->kind, Kind::heartbeat);
}

TEST(FrontFrame, SkipsFieldsOfUnknownType) {
  // The login vector with a fourth field of type 9 (three bytes) appended.
  std::string v = kLoginVector;
  v += Unhex("63 00 09 00 03 00 00 00 aa bb cc");
  // The front byte and byte 10 are rewritten for the grown vector. The length follows v.size() and
  // the field count becomes four, so the appended field lies inside the frame.
  v[0] = static_cast<char>(v.size());
  v[10] = 4;
  Frame f;
  std::size_t used = 0;
  std::string error;
  ASSERT_EQ(decode_frame(reinterpret_cast<const std::uint8_t*>(v.data()), v.size(), &f, &used, &error),
            DecodeStatus::ok)
      << error;
  // used covering the whole vector shows that the unknown field's three value bytes were stepped
  // over. ExpectLoginFrame's count of 3 shows the field was not kept.
  EXPECT_EQ(used, v.size());
  ExpectLoginFrame(f);
}

struct BadCase {
  const char* name;
  std::string bytes;
  // Only a part of the error text is looked for, so the rest of a reason's wording can change
  // freely.
  const char* reason_part;
};

TEST(FrontFrame, RefusesBadFramesWithAReason) {
  // Copies the good vector and overwrites patch.size() bytes at offset at. The length stays the
  // same, so each case breaks exactly one thing.
  auto with = [](std::size_t at, std::string_view patch) {
    std::string v = kLoginVector;
    v.replace(at, patch.size(), patch);
    return v;
  };
  const BadCase cases[] = {
      // A length past the cap is judged from the header alone.
      {"oversized", Unhex("01 00 10 00 59 42 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
       "cap"},
      {"below header", with(0, Unhex("17 00 00 00")), "below"},
      {"magic", with(4, "XX"), "magic"},
      {"unknown kind", with(6, Unhex("63 00")), "unknown frame kind 99"},
      {"unknown flags", with(8, Unhex("80")), "flags"},
      {"unknown flow", with(9, Unhex("03")), "flow"},
      {"text past end", with(28, Unhex("ff 00 00 00")), "past the frame end"},
      {"number of 7 bytes", with(38, Unhex("07 00 00 00")), "number field"},
      {"too few fields", with(10, Unhex("02 00")), "bytes left"},
      {"too many fields", with(10, Unhex("04 00")), "past the frame end"},
  };
  for (const BadCase& c : cases) {
    FrameReader reader;
    // Each case gets a fresh reader, so no refusal carries over from the case before it.
    EXPECT_EQ(reader.feed(c.bytes.data(), c.bytes.size()), DecodeStatus::bad) << c.name;
    EXPECT_NE(reader.error().find(c.reason_part), std::string::npos) << c.name << ": " << reader.error();
    // A refused stream stays refused.
    EXPECT_EQ(reader.feed(kLoginVector.data(), kLoginVector.size()), DecodeStatus::bad) << c.name;
    EXPECT_FALSE(reader.next()) << c.name;
  }
}

TEST(FrontFrame, EncoderRefusesFramesPastTheCap) {
  Frame f(Kind::qry_notice, 1);
  // The text is sized so that frame header, one field header and text add up to exactly
  // kMaxFrameBytes. Adding one more byte puts the frame over the cap.
  f.add(tag::content, std::string(kMaxFrameBytes - kFrameHeaderBytes - kFieldHeaderBytes, 'x'));
  EXPECT_EQ(encode_frame(f).size(), kMaxFrameBytes);  // exactly at the cap: fine
  f.fields[0].s += 'x';
  // An over-cap frame gives an empty string from the returning overload. The out-parameter
  // overload returns false and leaves out exactly as it was.
  EXPECT_TRUE(encode_frame(f).empty());
  std::string out = "keep";
  EXPECT_FALSE(encode_frame(f, &out));
  EXPECT_EQ(out, "keep");
}

TEST(FrontAddressText, ParsesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"tcp://127.0.0.1:41205", true, "tcp", "127.0.0.1", 41205},
      {"ssl://front.example:1", true, "ssl", "front.example", 1},
      {"tcp://[::1]:65535", true, "tcp", "::1", 65535},
      {"udp://127.0.0.1:1", false, "", "", 0},
      {"tcp://:80", false, "", "", 0},
      {"tcp://host:0", false, "", "", 0},
      {"tcp://host:65536", false, "", "", 0},
      {"tcp://host:8x", false, "", "", 0},
      {"tcp://host", false, "", "", 0},
      {"127.0.0.1:80", false, "", "", 0},
      {"tcp://::1:80", false, "", "", 0},
  };
  for (const Case& c : cases) {
    std::optional<FrontAddress> a = parse_front_address(c.text);
    // The refused cases are: a udp scheme, an empty host, ports 0 and 65536, a port with a
    // non-digit, no port, no scheme, and an IPv6 host without brackets.
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    // Every accepted address must format back to its own text. So "[::1]" is stored as host "::1",
    // and the formatter puts the brackets back.
    EXPECT_EQ(format_front_address(*a), c.text);
  }
}

}  // namespace
