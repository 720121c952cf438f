#include "yz/base/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lzw_reference.h"
#include "yz_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using yz::test::ReferenceCompress;
using yz::test::ReferenceRules;

// The bytes a hex vector names.
Bytes FromHex(const char* hex) {
  const std::string b = yz::test::Unhex(hex);
  return Bytes(b.begin(), b.end());
}

// Packs (code, width) pairs as the format defines the bit stream: stream bit
// k is bit 7 - (k mod 8) of byte k / 8.  Deliberately bit by bit, sharing
// nothing with the codec.
Bytes PackCodes(const std::vector<std::pair<std::uint32_t, unsigned>>& codes) {
  Bytes out;
  std::size_t k = 0;
  for (auto [code, width] : codes) {
    for (unsigned i = width; i-- > 0; ++k) {
      if (k / 8 >= out.size()) out.push_back(0);
      if ((code >> i) & 1) out[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
  }
  return out;
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes Text(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) {
    s += "StockCode=60" + std::to_string(1000 + i % 37) + "|EntrustPrice=" + std::to_string(10 + i % 7) + "." +
         std::to_string(i % 100) + "|BSType=" + std::to_string(i % 2) + "|EntrustAmount=" + std::to_string(100 * (i % 9 + 1)) + "|\n";
  }
  return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// One interface over every codec.
struct Codec {
  const char* name;
  std::size_t limit;
  bool package;  // package rules: -1..-6, 4-byte margin, must shrink
  std::function<int(const Bytes&, Bytes&, std::size_t)> compress;
  std::function<int(const Bytes&, std::size_t, Bytes&, std::size_t)> decompress;
};

template <class C>
Codec Make(const char* name, std::size_t limit, bool package) {
  auto c = std::make_shared<C>();
  return Codec{name, limit, package,
               [c](const Bytes& in, Bytes& out, std::size_t cap) {
                 out.assign(cap, 0xEE);
                 return c->Compress(in.data(), in.size(), out.data(), cap);
               },
               [c](const Bytes& in, std::size_t len, Bytes& out, std::size_t cap) {
                 out.assign(cap + 1, 0xEE);  // never a null pointer, even for capacity 0
                 static const std::uint8_t none = 0;
                 return c->Decompress(in.empty() ? &none : in.data(), len, out.data(), cap);
               }};
}

std::vector<Codec> AllCodecs() {
  return {Make<PackageMLZW4096>("PackageMLZW4096", 4096, true), Make<PackageMLZW8192>("PackageMLZW8192", 8192, true),
          Make<PackageMLZW>("PackageMLZW", 0x20000000, true), Make<MLZW4096>("MLZW4096", 4096, false)};
}

int Fail(const Codec& c, int package_code) { return c.package ? package_code : MErrorCode::kLzw4096Failed; }

TEST(Lzw, FixedVectorsWorkedOutFromTheFormat) {
  // "ABABABAB": A, B, 258(AB), 260(ABA), B, end, all 9 bits.
  MLZW4096 lib;
  Bytes in = {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B'};
  Bytes out(8);
  ASSERT_EQ(lib.Compress(in.data(), in.size(), out.data(), out.size()), 7);
  out.resize(7);
  EXPECT_EQ(out, FromHex("2090a050421400"));
  // (AB)x8 with the package variants: A B 258 260 259 262 261 end; the reset
  // variant numbers its dictionary from 259.
  Bytes ab16;
  for (int i = 0; i < 8; ++i) ab16.insert(ab16.end(), {'A', 'B'});
  const Bytes v8192 = FromHex("2090a050481c1a0b00");
  const Bytes vreset = FromHex("2090a07058241e0d00");
  PackageMLZW8192 c8;
  PackageMLZW4096 c4;
  PackageMLZW cr;
  Bytes o(16);
  ASSERT_EQ(c8.Compress(ab16.data(), 16, o.data(), 16), 9);
  EXPECT_EQ(Bytes(o.begin(), o.begin() + 9), v8192);
  EXPECT_TRUE(std::all_of(o.begin() + 9, o.end(), [](auto b) { return b == 0; })) << "rest of the area zeroed";
  ASSERT_EQ(c4.Compress(ab16.data(), 16, o.data(), 16), 9);
  EXPECT_EQ(Bytes(o.begin(), o.begin() + 9), v8192);
  ASSERT_EQ(cr.Compress(ab16.data(), 16, o.data(), 16), 9);
  EXPECT_EQ(Bytes(o.begin(), o.begin() + 9), vreset);
  // And the decoders read the hand-made vectors.
  Bytes back(64);
  ASSERT_EQ(c8.Decompress(v8192.data(), v8192.size(), back.data(), back.size()), 16);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), ab16);
  ASSERT_EQ(cr.Decompress(vreset.data(), vreset.size(), back.data(), back.size()), 16);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), ab16);
}

TEST(Lzw, WidenCodeAtFiveHundredTwelve) {
  // Bytes 0..255 twice.  Pass one: every pair is new, literals 0..253 at 9
  // bits define 258..511; with next code 512 the encoder sends 257 (9 bits),
  // then 254, 255 at 10 bits.  Pass two: pairs (0,1), (2,3) ... are codes
  // 258, 260, ..., 510; the last pair (254,255) is 512, then end.
  Bytes in;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 256; ++i) in.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::pair<std::uint32_t, unsigned>> codes;
  for (std::uint32_t i = 0; i <= 253; ++i) codes.push_back({i, 9});
  codes.push_back({257, 9});
  codes.push_back({254, 10});
  codes.push_back({255, 10});
  for (std::uint32_t c = 258; c <= 510; c += 2) codes.push_back({c, 10});
  codes.push_back({512, 10});
  codes.push_back({256, 10});
  const Bytes expected = PackCodes(codes);
  ASSERT_EQ(expected.size(), 451u);
  PackageMLZW8192 c;
  Bytes out(512);
  ASSERT_EQ(c.Compress(in.data(), in.size(), out.data(), out.size()), 451);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 451), expected);
  Bytes back(600);
  ASSERT_EQ(c.Decompress(expected.data(), expected.size(), back.data(), back.size()), 512);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), in);
}

TEST(Lzw, DictionaryResetCodeAndPosition) {
  // A byte sequence whose consecutive pairs are all distinct: every byte goes
  // out as a literal, so the code stream follows from the format alone.
  Bytes in;
  for (int a = 0; a < 256 && in.size() < 40000; ++a)
    for (int b = a + 1; b < 256; ++b) in.insert(in.end(), {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
  const std::size_t distinct = in.size();
  in.resize(distinct + (1u << 20), 0);  // a long zero run makes the whole shorter
  std::vector<std::pair<std::uint32_t, unsigned>> codes;
  unsigned width = 9;
  std::uint32_t next = 259, mark = 512;
  std::size_t j = 1;
  for (; next != 35023; ++j) {
    codes.push_back({in[j - 1], width});
    if (++next == 35023) break;
    if (next == mark) {
      codes.push_back({257, width});
      ++width;
      mark <<= 1;
    }
  }
  codes.push_back({258, 16});
  codes.push_back({in[j], 9});  // the prefix after the reset is the next literal
  const Bytes expected = PackCodes(codes);
  auto c = std::make_unique<PackageMLZW>();
  Bytes out(in.size());
  const int n = c->Compress(in.data(), in.size(), out.data(), out.size());
  ASSERT_GT(n, 0);
  ASSERT_GE(static_cast<std::size_t>(n), expected.size());
  // Compare all complete bytes of the expected prefix.
  const std::size_t whole = expected.size() - 1;
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(whole)), Bytes(expected.begin(), expected.begin() + static_cast<long>(whole)));
  Bytes back(in.size() + 10);
  ASSERT_EQ(c->Decompress(out.data(), static_cast<std::size_t>(n), back.data(), back.size()), static_cast<int>(in.size()));
  back.resize(in.size());
  EXPECT_TRUE(back == in);
}

TEST(Lzw, RoundTripsOverInputs) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes all256;
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 256; ++i) all256.push_back(static_cast<std::uint8_t>(i));
  Bytes ab;
  for (int i = 0; i < 150; ++i) ab.insert(ab.end(), {'a', 'b'});
  Bytes runs;
  for (int i = 0; i < 30; ++i) runs.insert(runs.end(), static_cast<std::size_t>(1 + i * 7), static_cast<std::uint8_t>('0' + i % 10));
  Bytes mixed = Text(3000);
  Bytes rnd = Random(2000, 7);
  mixed.insert(mixed.end(), rnd.begin(), rnd.begin() + 200);
  const std::vector<Case> cases = {
      {"300 same", Bytes(300, 'x')}, {"ab repeated (KwKwK)", ab}, {"all 256 values x8", all256},
      {"runs", runs},               {"text 4000", Text(4000)},    {"text with random tail", mixed},
  };
  for (const Codec& codec : AllCodecs()) {
    for (const Case& c : cases) {
      Bytes out, back;
      const int n = codec.compress(c.data, out, c.data.size() + 64);
      ASSERT_GT(n, 0) << codec.name << " " << c.name;
      EXPECT_LT(static_cast<std::size_t>(n), c.data.size()) << codec.name << " " << c.name;
      out.resize(static_cast<std::size_t>(n));
      ASSERT_EQ(codec.decompress(out, out.size(), back, c.data.size() + 16), static_cast<int>(c.data.size())) << codec.name << " " << c.name;
      back.resize(c.data.size());
      EXPECT_TRUE(back == c.data) << codec.name << " " << c.name;
    }
  }
}

TEST(Lzw, InputLimits) {
  for (const Codec& codec : AllCodecs()) {
    if (codec.limit > 8192) continue;
    Bytes at = Text(codec.limit), over = Text(codec.limit + 1), out, back;
    const int n = codec.compress(at, out, at.size());
    ASSERT_GT(n, 0) << codec.name;
    out.resize(static_cast<std::size_t>(n));
    ASSERT_EQ(codec.decompress(out, out.size(), back, at.size()), static_cast<int>(at.size())) << codec.name;
    EXPECT_TRUE(Bytes(back.begin(), back.begin() + static_cast<long>(at.size())) == at);
    EXPECT_EQ(codec.compress(over, out, over.size()), Fail(codec, -1)) << codec.name;
    // Incompressible input at the limit fills the dictionary most: still no hang.
    Bytes rnd = Random(codec.limit, 3);
    const int r = codec.compress(rnd, out, rnd.size());
    EXPECT_EQ(r, Fail(codec, -2)) << codec.name;
  }
  // The reset variant: the limit check comes before any read.
  PackageMLZW big;
  std::uint8_t tiny[4] = {};
  EXPECT_EQ(big.Compress(tiny, 0x20000001u, tiny, sizeof tiny), -1);
}

TEST(Lzw, ResetVariantAtItsLimit) {
  Bytes in(0x20000000u, 0);
  in[12345] = 7;
  auto c = std::make_unique<PackageMLZW>();
  Bytes out(1 << 20);
  const int n = c->Compress(in.data(), in.size(), out.data(), out.size());
  ASSERT_GT(n, 0);
  Bytes back(in.size());
  ASSERT_EQ(c->Decompress(out.data(), static_cast<std::size_t>(n), back.data(), back.size()), 0x20000000);
  EXPECT_TRUE(back == in);
}

TEST(Lzw, OutputMustBeShorter) {
  // Incompressible bytes exhaust the output area (the input length, the last
  // 4 bytes kept free) in the package variants.
  PackageMLZW8192 c;
  const Bytes rnd = Random(300, 1);
  Bytes out(1000);
  EXPECT_EQ(c.Compress(rnd.data(), rnd.size(), out.data(), out.size()), -2);
  // One and zero bytes cannot come out shorter either.
  EXPECT_EQ(c.Compress(rnd.data(), 1, out.data(), out.size()), -2);
  EXPECT_EQ(c.Compress(rnd.data(), 0, out.data(), out.size()), -2);
  // A capacity below what the codes need.
  const Bytes text = Text(2000);
  EXPECT_EQ(c.Compress(text.data(), text.size(), out.data(), 20), -2);
  // MLZW4096 may fill its whole area, but no more: 8 bytes of ABABABAB take 7.
  MLZW4096 lib;
  const Bytes abab = {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B'};
  EXPECT_EQ(lib.Compress(abab.data(), 8, out.data(), 7), 7);
  EXPECT_EQ(lib.Compress(abab.data(), 8, out.data(), 6), MErrorCode::kLzw4096Failed);
  EXPECT_EQ(lib.Compress(rnd.data(), 1, out.data(), out.size()), MErrorCode::kLzw4096Failed);
}

TEST(Lzw, DecoderFailures) {
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t capacity;
    int package_result;
  };
  const std::vector<Case> cases = {
      {"cut before the end code", {}, 64, -6},
      {"empty stream", {}, 64, -6},
      {"first code 256", PackCodes({{256, 9}}), 64, -3},
      {"first code 300", PackCodes({{300, 9}, {256, 9}}), 64, -3},
      {"code above next free", PackCodes({{'a', 9}, {260, 9}, {256, 9}}), 64, -3},
      {"widen past the widest code", PackCodes({{'a', 9}, {257, 9}, {257, 10}, {257, 11}, {257, 12}, {257, 13}, {257, 14},
                                                {257, 15}, {257, 16}, {257, 17}, {256, 18}}),
       64, -3},
      {"capacity reached", {}, 15, -4},
      {"capacity zero", {}, 0, -4},
  };
  Bytes ab16;
  for (int i = 0; i < 8; ++i) ab16.insert(ab16.end(), {'A', 'B'});
  for (const Codec& codec : AllCodecs()) {
    Bytes own;  // (AB)x8 in this codec's own numbering
    const int own_len = codec.compress(ab16, own, 16);
    ASSERT_EQ(own_len, 9) << codec.name;
    own.resize(9);
    for (Case c : cases) {
      if (c.stream.empty() && c.capacity != 64) c.stream = own;
      if (c.stream.empty() && std::string(c.name) != "empty stream") c.stream.assign(own.begin(), own.begin() + 7);
      Bytes out;
      EXPECT_EQ(codec.decompress(c.stream, c.stream.size(), out, c.capacity), Fail(codec, c.package_result))
          << codec.name << ": " << c.name;
    }
  }
  PackageMLZW8192 c;
  std::uint8_t buf[16];
  EXPECT_EQ(c.Decompress(nullptr, 4, buf, sizeof buf), -1);
  EXPECT_EQ(c.Decompress(buf, 4, nullptr, 16), -1);
  // 9214 is the frame's expansion buffer.
  const Bytes big(9300, 'q');
  Bytes packed(9300), out(9214);
  PackageMLZW reset;
  const int n = reset.Compress(big.data(), big.size(), packed.data(), packed.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(reset.Decompress(packed.data(), static_cast<std::size_t>(n), out.data(), out.size()), -4);
}

TEST(Lzw, DictionaryFullInTheDecoderFails) {
  // Codes that each define a new entry, with no reset: the 4096 dictionary
  // (5021 slots) is full after 5021 - 258 definitions.
  std::vector<std::pair<std::uint32_t, unsigned>> codes;
  unsigned width = 9;
  std::uint32_t mark = 512;
  codes.push_back({'a', 9});
  for (std::uint32_t next = 258; next < 5100; ++next) {
    codes.push_back({'a', width});
    if (next + 1 == mark) {
      codes.push_back({257, width});
      ++width;
      mark <<= 1;
    }
  }
  codes.push_back({256, width});
  const Bytes stream = PackCodes(codes);
  PackageMLZW4096 c;
  MLZW4096 lib;
  Bytes out(10000);
  EXPECT_EQ(c.Decompress(stream.data(), stream.size(), out.data(), out.size()), -3);
  EXPECT_EQ(lib.Decompress(stream.data(), stream.size(), out.data(), out.size()), MErrorCode::kLzw4096Failed);
}

TEST(Lzw, UpdaterFormMapsEveryFailureToMinusOne) {
  yz::base::LzwMinusOne8192 c;
  const Bytes rnd = Random(300, 5);
  Bytes out(9000);
  EXPECT_EQ(c.Compress(rnd.data(), rnd.size(), out.data(), out.size()), -1);   // -2 in the package form
  const Bytes cut = FromHex("2090a050481c1a");
  EXPECT_EQ(c.Decompress(cut.data(), cut.size(), out.data(), out.size()), -1);  // -6
  const Bytes text = Text(8000);
  const int n = c.Compress(text.data(), text.size(), out.data(), out.size());
  ASSERT_GT(n, 0);
  Bytes back(8000);
  EXPECT_EQ(c.Decompress(out.data(), static_cast<std::size_t>(n), back.data(), back.size()), 8000);
  EXPECT_EQ(c.Decompress(out.data(), static_cast<std::size_t>(n), back.data(), 7999), -1);  // -4
}

TEST(Lzw, EncoderMatchesPlainReferenceByteForByte) {
  struct Variant {
    Codec codec;
    ReferenceRules rules;
  };
  const std::vector<Variant> variants = {
      {Make<PackageMLZW4096>("PackageMLZW4096", 4096, true), {5021, false, 4, true}},
      {Make<PackageMLZW8192>("PackageMLZW8192", 8192, true), {9973, false, 4, true}},
      {Make<PackageMLZW>("PackageMLZW", 0x20000000, true), {35023, true, 4, true}},
      {Make<MLZW4096>("MLZW4096", 4096, false), {5021, false, 0, false}},
  };
  std::mt19937 rng(20261215);
  const Bytes text = Text(9000);
  // Inputs: random bytes over alphabets of 2 to 256 values, pack-like text,
  // text with random patches, and runs; lengths up to the limit; capacities
  // from tight to ample.  One object per variant serves every call, with an
  // expansion now and then, so reuse, fresh tables and cleared tables all
  // meet the reference.
  for (const Variant& v : variants) {
    const std::size_t max_len = std::min<std::size_t>(v.codec.limit, 8192);
    int successes = 0;
    for (int round = 0; round < 1200; ++round) {
      const std::size_t len = 1 + rng() % (round % 3 == 0 ? 64 : max_len);
      Bytes in(len);
      switch (round % 5) {
        case 0:
        case 1: {
          const unsigned alphabet = std::vector<unsigned>{2, 3, 4, 16, 64, 256}[rng() % 6];
          for (auto& x : in) x = static_cast<std::uint8_t>('A' + rng() % alphabet);
          break;
        }
        case 2: {
          const std::size_t at = rng() % (text.size() - len + 1);
          std::copy(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + len), in.begin());
          break;
        }
        case 3: {
          std::copy(text.begin(), text.begin() + static_cast<long>(len), in.begin());
          for (int k = 0; k < 8; ++k) in[rng() % len] = static_cast<std::uint8_t>(rng());
          break;
        }
        default: {
          std::size_t i = 0;
          while (i < len) {
            const std::size_t run = std::min<std::size_t>(len - i, 1 + rng() % 300);
            std::fill_n(in.begin() + static_cast<long>(i), run, static_cast<std::uint8_t>(rng() % 4));
            i += run;
          }
        }
      }
      const std::size_t capacity = round % 4 == 0 ? 1 + rng() % (len + 8) : len + 64;
      Bytes want, got;
      const int expected = ReferenceCompress(v.rules, in, want, capacity);
      const int n = v.codec.compress(in, got, capacity);
      ASSERT_EQ(n, expected < 0 ? Fail(v.codec, expected) : expected)
          << v.codec.name << " round " << round << " length " << len << " capacity " << capacity;
      if (expected < 0) continue;
      ++successes;
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
          << v.codec.name << " round " << round << " length " << len;
      if (round % 7 == 0) {
        Bytes back;
        ASSERT_EQ(v.codec.decompress(got, static_cast<std::size_t>(n), back, len), static_cast<int>(len)) << v.codec.name;
        ASSERT_TRUE(std::equal(in.begin(), in.end(), back.begin())) << v.codec.name;
      }
    }
    EXPECT_GT(successes, 400) << v.codec.name << ": too few inputs compressed to compare";
    // Thousands of calls in a row on one object, short inputs whose pairs
    // recur from call to call: what one call defined must not leak into the
    // next, however many calls the object has made.
    for (int call = 0; call < 2500; ++call) {
      const std::size_t at = static_cast<std::size_t>(call % 50);
      const Bytes in(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + 300 + call % 23));
      Bytes want, got;
      const int expected = ReferenceCompress(v.rules, in, want, in.size());
      ASSERT_GT(expected, 0);
      ASSERT_EQ(v.codec.compress(in, got, in.size()), expected) << v.codec.name << " call " << call;
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << v.codec.name << " call " << call;
    }
  }
  // Structured inputs, which crowd some slot layouts into long probe runs:
  // every byte value followed by one of a few fixed bytes, or by a zero.
  // Each call follows a call of ordinary text on the same object.
  const std::vector<std::vector<std::uint8_t>> followers = {{0, 34, 89, 178, 233}, {0}, {'q'}, {1, 2, 3, 4, 5}};
  for (const Variant& v : variants) {
    for (const auto& after : followers) {
      for (std::size_t len : {600, 3000, 4096, 8192}) {
        if (len > v.codec.limit) continue;
        Bytes in;
        for (std::size_t k = 0; in.size() < len; ++k) {
          in.push_back(static_cast<std::uint8_t>(k));
          in.push_back(after[(k + k / 256) % after.size()]);
        }
        in.resize(len);
        Bytes want, got;
        const Bytes plain(text.begin(), text.begin() + 2000);
        ASSERT_GT(v.codec.compress(plain, got, plain.size()), 0) << v.codec.name;
        const int expected = ReferenceCompress(v.rules, in, want, in.size());
        ASSERT_EQ(v.codec.compress(in, got, in.size()), expected < 0 ? Fail(v.codec, expected) : expected)
            << v.codec.name << " length " << len << " followers " << after.size();
        if (expected > 0) {
          EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << v.codec.name << " length " << len;
        }
      }
    }
  }
  // The reset variant across its own resets within one call.
  Bytes big(300000);
  for (auto& x : big) x = static_cast<std::uint8_t>(rng() % 4);
  Bytes want, got;
  auto reset = Make<PackageMLZW>("PackageMLZW", 0x20000000, true);
  const int expected = ReferenceCompress({35023, true, 4, true}, big, want, big.size());
  ASSERT_GT(expected, 0);
  ASSERT_EQ(reset.compress(big, got, big.size()), expected);
  EXPECT_TRUE(want == got);
}

// The encoders' output pinned: digests of every result and every byte of
// every output buffer (the area and what lies past it) over a fixed corpus,
// taken from the codec as it stood when the corpus was written.  Any change
// of the bytes a peer decodes, or of a result, changes a digest.
struct Fnv64 {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void Add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void Add(std::int64_t v) {
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t b = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
      Add(&b, 1);
    }
  }
};

// splitmix64: the same corpus on every platform and library.
struct Mix {
  std::uint64_t s;
  std::uint32_t operator()() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
  }
};

// Input `kind` of `len` bytes: random over 256, 2, 4, 16 and 32 values (32
// reaches the 13-bit codes within 8192 bytes and still shrinks), runs,
// pack-like text, text with random patches, a short period.
Bytes CorpusInput(int kind, std::size_t len, Mix& rng, const Bytes& text) {
  Bytes in(len);
  switch (kind) {
    case 0: case 1: case 2: case 3: case 4: {
      const unsigned alphabet = std::vector<unsigned>{256, 2, 4, 16, 32}[static_cast<std::size_t>(kind)];
      for (auto& x : in) x = static_cast<std::uint8_t>(alphabet == 256 ? rng() : 'A' + rng() % alphabet);
      break;
    }
    case 5:
      for (std::size_t i = 0; i < len;) {
        const std::size_t run = std::min<std::size_t>(len - i, 1 + rng() % 300);
        std::fill_n(in.begin() + static_cast<long>(i), run, static_cast<std::uint8_t>(rng() % 4));
        i += run;
      }
      break;
    case 6:
    case 7: {
      const std::size_t at = rng() % (text.size() - len + 1);
      std::copy(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + len), in.begin());
      if (kind == 7)
        for (int k = 0; k < 8; ++k) in[rng() % len] = static_cast<std::uint8_t>(rng());
      break;
    }
    default: {
      const std::size_t period = 1 + len % 13;
      for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>("q|=7\n0aZ\x80\xff.,9"[i % period]);
    }
  }
  return in;
}

TEST(Lzw, EncoderOutputPinnedByDigest) {
  struct Variant {
    Codec codec;
    std::uint64_t digest;
  };
  const std::vector<Variant> variants = {
      {Make<PackageMLZW4096>("PackageMLZW4096", 4096, true), 0x19eb00808e9ed1e3},
      {Make<PackageMLZW8192>("PackageMLZW8192", 8192, true), 0xae2e5a177265f9ab},
      {Make<PackageMLZW>("PackageMLZW", 0x20000000, true), 0xc56cfe6e49456edb},
      {Make<MLZW4096>("MLZW4096", 4096, false), 0x05cfb608000646d3},
      {Make<yz::base::LzwMinusOne4096>("LzwMinusOne4096", 4096, true), 0xabdb7b1c229e3a1c},
      {Make<yz::base::LzwMinusOne8192>("LzwMinusOne8192", 8192, true), 0xbc2b5b81b792e2ee},
      {Make<yz::base::LzwMinusOneReset>("LzwMinusOneReset", 0x20000000, true), 0xb226e262e0dfc5e3},
  };
  const Bytes text = Text(9000);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 33; ++n) sizes.push_back(n);
  for (std::size_t n : {40, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 300, 511, 512, 513, 777, 1000, 1023, 1024, 1025,
                        1500, 2047, 2048, 2049, 3000, 4095, 4096, 5000, 6000, 7000, 7841, 8191, 8192})
    sizes.push_back(n);
  for (const Variant& v : variants) {
    Mix rng{20261217};
    Fnv64 digest;
    int calls = 0;
    for (std::size_t len : sizes) {
      if (len > v.codec.limit) continue;
      for (int kind = 0; kind < 9; ++kind) {
        const Bytes in = CorpusInput(kind, len, rng, text);
        // Ample, exact, three quarters, a handful of bytes.
        for (std::size_t capacity : {len + 64, len, len * 3 / 4 + 1, 5 + len % 7}) {
          Bytes out;
          const int n = v.codec.compress(in, out, capacity);
          digest.Add(n);
          digest.Add(out.data(), out.size());
          // Now and then an expansion in between, which takes over the
          // encoder's table.
          if (++calls % 97 == 0 && n > 0) {
            Bytes back;
            ASSERT_EQ(v.codec.decompress(out, static_cast<std::size_t>(n), back, len), static_cast<int>(len)) << v.codec.name;
          }
        }
      }
    }
    // The reset variants past several resets: a 4-value input, a text, and
    // random bytes that fail.
    if (v.codec.limit > 8192) {
      for (int kind : {2, 6, 0}) {
        const Bytes in = kind == 6 ? [&] {
          Bytes t;
          while (t.size() < 200000) t.insert(t.end(), text.begin(), text.end());
          for (int k = 0; k < 3000; ++k) t[rng() % t.size()] = static_cast<std::uint8_t>(rng());
          return t;
        }()
                                   : CorpusInput(kind, 300000, rng, text);
        Bytes out;
        const int n = v.codec.compress(in, out, in.size());
        digest.Add(n);
        digest.Add(out.data(), out.size());
      }
    }
    EXPECT_EQ(digest.h, v.digest) << v.codec.name << ": 0x" << std::hex << digest.h;
  }
}

TEST(Lzw, RegisteredClass) {
  MLZW4096 c;
  EXPECT_STREQ(c.GetRuntimeClass()->GetName(), "MLZW4096");
  EXPECT_EQ(c.GetRuntimeClass()->GetBase(), &MObject::kRuntimeClass);
  std::unique_ptr<MObject> made(MLZW4096::kRuntimeClass.CreateObject());
  ASSERT_NE(dynamic_cast<MLZW4096*>(made.get()), nullptr);
}

}  // namespace
