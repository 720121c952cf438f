// The package frame over both editions: fixed byte vectors worked out by hand
// from the header layout, the readers' results, splitting and rebuilding from
// a byte stream cut anywhere, and the piece caps.
//
// The fixed vectors: the header is 21, the pieces byte, the checksum (u16
// words of the body summed little-endian, an odd last byte added alone), then
// FuncID, length|flags, ConID, ReqNum, ErrCode, all little-endian.  Their
// checksums were summed by hand and cross-checked with python3's struct
// module:  sum(struct.unpack_from('<H', b, i)[0] for i in range(0, len(b)-1, 2))
// (+ b[-1] when odd) & 0xffff.
#include <yz/pack/frame.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <yz/platform/bytes.h>

#include "bench_data.h"
#include "lzw_reference.h"
#include "pack_editions.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace packtest;
using yz::pack::_tagPackHead;

std::vector<std::string> g_reports;
void Capture(const char* text) { g_reports.emplace_back(text); }

struct HubFrame : Hub {
  static constexpr int kCap = 1022;
  static int Info(const char* b, int n, yz::pack::PackageInfo* i) { return yz::pack::hub::GetPackageInfo(b, n, i); }
  static int Body(const char* b, int n, yz::pack::PackageInfo* i, char* o, int& l) {
    return yz::pack::hub::UnpackBody(b, n, i, o, l);
  }
  static int Unpack(const char* b, int n, yz::pack::PackageInfo* i, Package* p) {
    return yz::pack::hub::UnPackage(b, n, i, p);
  }
  static int Check(char* b, int n, const yz::pack::PackageInfo* i) { return yz::pack::hub::CheckPackage(b, n, i); }
  static yz::pack::FrameReport Hook(yz::pack::FrameReport r) { return yz::pack::hub::SetFrameReport(r); }
};
struct GwFrame : Gw {
  static constexpr int kCap = 127;
  static int Info(const char* b, int n, yz::pack::PackageInfo* i) { return yz::pack::gw::GetPackageInfo(b, n, i); }
  static int Body(const char* b, int n, yz::pack::PackageInfo* i, char* o, int& l) {
    return yz::pack::gw::UnpackBody(b, n, i, o, l);
  }
  static int Unpack(const char* b, int n, yz::pack::PackageInfo* i, Package* p) {
    return yz::pack::gw::UnPackage(b, n, i, p);
  }
  static int Check(char* b, int n, const yz::pack::PackageInfo* i) { return yz::pack::gw::CheckPackage(b, n, i); }
  static yz::pack::FrameReport Hook(yz::pack::FrameReport r) { return yz::pack::gw::SetFrameReport(r); }
};
using FrameEditions = ::testing::Types<HubFrame, GwFrame>;

using yz::test::Hex;

std::string FromHex(const char* text) { return yz::test::Unhex(text); }

// The 3-record pack of the first vector: FuncID 256, ReqNum 0x0203, ConID
// 0x12345678; body 68 bytes, checksum 0x9fa9.
const char* const kThreeBody =
    "TotalRECN=3|CurrRECN=3|\nCode|Qty|\n600000|100|\n000001|2|\n300750|35|\n\n";
const char* const kThreeHead = "21 81 a9 9f 00 01 44 00 78 56 34 12 03 02 00 00";
// ErrCode -1, ErrMsg "X": body "X\0", checksum 0x0058.
const char* const kErrorPackage = "21 81 58 00 00 01 02 00 78 56 34 12 03 02 ff ff 58 00";
// A pack without records and no error text: one NUL, checksum 0.
const char* const kEmptyPackage = "21 81 00 00 00 01 01 00 78 56 34 12 03 02 00 00 00";
// LZW-8192 body of "ab", coded by hand: 9-bit codes 97, 98, 256 most
// significant bit first = 00110000 10011000 10100000 000 -> 30 98 a0 00;
// checksum 0x9830 + 0x00a0 = 0x98d0; length field 0x2004.
const char* const kCompressedAb = "21 81 d0 98 07 00 04 20 01 00 00 00 02 00 00 00 30 98 a0 00";

// An LZW-8192 stream, written from the format by hand: 'a', then the codes
// 258, 259, ... each of which is the string being defined (one 'a' longer
// each time), then 256; every code 9 bits.  Expands to `bytes` or a little
// more 'a's; returns the exact expanded length through expanded.
std::string RunOfA(int bytes, int* expanded) {
  std::vector<unsigned> codes{'a'};
  int total = 1;
  for (unsigned code = 258; total < bytes; ++code) {
    codes.push_back(code);
    total += static_cast<int>(code - 256);
  }
  codes.push_back(256);
  std::string out((codes.size() * 9 + 7) / 8, '\0');
  size_t bit = 0;
  for (unsigned c : codes)
    for (int b = 8; b >= 0; --b, ++bit)
      if (c >> b & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
  *expanded = total;
  return out;
}

std::string Package(unsigned char pieces, unsigned short func, unsigned short lengthField, const std::string& body,
                    short err = 0, unsigned conId = 1, unsigned short req = 2) {
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < body.size(); i += 2)
    sum += static_cast<unsigned char>(body[i]) + 256u * static_cast<unsigned char>(body[i + 1]);
  if (body.size() % 2) sum += static_cast<unsigned char>(body.back());
  std::string h(16, '\0');
  h[0] = '!';
  h[1] = static_cast<char>(pieces);
  yz::plat::store_le16(&h[2], static_cast<std::uint16_t>(sum));
  yz::plat::store_le16(&h[4], func);
  yz::plat::store_le16(&h[6], lengthField);
  yz::plat::store_le32(&h[8], conId);
  yz::plat::store_le16(&h[12], req);
  yz::plat::store_le16(&h[14], static_cast<std::uint16_t>(err));
  return h + body;
}

template <class E>
void ThreeRecords(typename E::SendPackage& p) {
  p.SetHead(256, 0x0203, 0x12345678);
  const char* rows[][2] = {{"600000", "100"}, {"000001", "2"}, {"300750", "35"}};
  for (auto& r : rows) {
    p.NewRecord();
    p.SetFieldValue("Code", r[0]);
    p.SetFieldValue("Qty", r[1]);
    p.AddRecord();
  }
}

// length by reference: it is read after the call that fills it.
std::string Written(const char* data, const int& length) { return data ? std::string(data, static_cast<size_t>(length)) : ""; }

template <class E>
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    E::Hook(&Capture);
  }
  void TearDown() override { E::Hook(nullptr); }
};
TYPED_TEST_SUITE(Frame, FrameEditions);

TEST(FrameCheckSum, SumsLittleEndianWordsWithoutFolding) {
  struct Case {
    std::string bytes;
    unsigned sum;
  } cases[] = {
      {"", 0},
      {"\x7f", 0x7f},
      {"ab", 0x6261},
      {"abc", 0x62C4},              // 0x6261 + 0x63
      {"\x01\x02\x03", 0x0204},     // 0x0201 + 0x03
      {"\xff\xff\xff", 0x00fe},     // 0xffff + 0xff, no carry folded back
      {"\xff\xff\xff\xff", 0xfffe},  // 0x1fffe kept modulo 65536
      {kThreeBody, 0x9fa9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(yz::pack::PackageCheckSum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sum) << Hex(c.bytes);
}

TEST(FrameCheckSum, LongBodiesAsTheByteSum) {
  // Eight bytes are summed at a time in 16-bit lanes: every length and start
  // (the tail after the words, odd starts) and the largest body of 0xFF
  // bytes (a lane's most before it is folded) give the plain sum.
  const auto plain = [](const unsigned char* p, int n) {
    std::uint32_t sum = 0;
    for (int i = 0; i + 1 < n; i += 2) sum += yz::plat::load_le16(p + i);
    if (n & 1) sum += p[n - 1];
    return static_cast<std::uint16_t>(sum);
  };
  std::mt19937 rng(11);
  std::vector<unsigned char> bytes(8200);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  for (int start = 0; start < 8; ++start)
    for (int n = 0; n <= 1100; n += n < 40 ? 1 : 37)
      ASSERT_EQ(yz::pack::PackageCheckSum(bytes.data() + start, n), plain(bytes.data() + start, n))
          << start << " " << n;
  std::vector<unsigned char> ones(8191, 0xFF);
  for (int n : {1023, 1024, 1025, 2048, 8191})
    EXPECT_EQ(yz::pack::PackageCheckSum(ones.data(), n), plain(ones.data(), n)) << n;
}

TYPED_TEST(Frame, FixedVectorsWritten) {
  typename TypeParam::SendPackage p;
  ThreeRecords<TypeParam>(p);
  int length = -1;
  EXPECT_EQ(Hex(Written(p.GetPackages(length), length)), Hex(FromHex(kThreeHead) + kThreeBody));
  EXPECT_EQ(p.GetTotalRecn(), 3);
  EXPECT_EQ(p.GetCurrRecn(), 3);

  // The error package wins over records and over any body.
  p.Clear();
  ThreeRecords<TypeParam>(p);
  p.SetErrInfo(-1, "X");
  EXPECT_EQ(Hex(Written(p.GetPackages(length), length)), Hex(FromHex(kErrorPackage)));
  p.GetPackageBuffer().Clear();
  EXPECT_EQ(p.WritePackage("ignored body", 12, 5, 4, 1), 18);
  EXPECT_EQ(Hex(Written(p.GetPackageBuffer().Data(), p.GetPackageBuffer().GetCount())), Hex(FromHex(kErrorPackage)));
  EXPECT_EQ(Hex(Written(p.GetBinPackages("zz", 2, length), length)), Hex(FromHex(kErrorPackage)));

  typename TypeParam::SendPackage empty;
  empty.SetHead(256, 0x0203, 0x12345678);
  EXPECT_EQ(Hex(Written(empty.GetPackages(length), length)), Hex(FromHex(kEmptyPackage)));
}

TYPED_TEST(Frame, PiecesByteAndPlainBodies) {
  struct Case {
    int pieces, index;
    unsigned char byte;
  } cases[] = {{1, 0, 0x81}, {2, 0, 0x02}, {2, 1, 0x82}, {128, 127, 0x80}, {200, 0, 0x48}, {200, 199, 0xC8},
               {3, 5, 0x03}};
  for (const Case& c : cases) {
    typename TypeParam::SendPackage p;
    p.SetHead(7, 2, 1);
    EXPECT_EQ(p.WritePackage("abc", 3, c.pieces, c.index, 1), 19);
    EXPECT_EQ(Hex(Written(p.GetPackageBuffer().Data(), 19)), Hex(Package(c.byte, 7, 3, "abc")))
        << c.pieces << "/" << c.index;
  }
  // Not a body: nothing, or over 8191 bytes: nothing written.
  typename TypeParam::SendPackage p;
  p.SetHead(7, 2, 1);
  std::string big(8192, 'x');
  EXPECT_EQ(p.WritePackage(big.data(), 8192, 1, 0, 0), 0);
  EXPECT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(p.WritePackage(big.data(), 8191, 1, 0, 0), 8207);
  EXPECT_EQ(Written(p.GetPackageBuffer().Data(), 16), Package(0x81, 7, 8191, big.substr(0, 8191)).substr(0, 16));
  p.GetPackageBuffer().Clear();
  EXPECT_EQ(p.WritePackage(nullptr, 5, 3, 0, 0), 16);
  EXPECT_EQ(Hex(Written(p.GetPackageBuffer().Data(), 16)), Hex(Package(0x81, 7, 0, "")));
}

TYPED_TEST(Frame, CompressionRule) {
  std::mt19937 rng(7);
  std::string noise(300, '\0');
  for (char& c : noise) c = static_cast<char>('!' + rng() % 90);
  struct Case {
    std::string body;
    int flag;
    bool compressed;
  } cases[] = {
      {std::string(300, 'a'), 1, true},
      {std::string(256, 'a'), 1, false},  // at the threshold: never tried
      {std::string(257, 'a'), 1, true},
      {std::string(300, 'a'), 0, false},  // flag off
      {noise, 1, false},                  // saves nothing
  };
  for (const Case& c : cases) {
    typename TypeParam::SendPackage p;
    p.SetHead(9, 2, 1);
    const int n = static_cast<int>(c.body.size());
    const int total = p.WritePackage(c.body.data(), n, 1, 0, c.flag);
    const std::string pkg = Written(p.GetPackageBuffer().Data(), total);
    const _tagPackHead h = yz::pack::LoadPackHead(pkg.data());
    const int bodyLength = h.Length & 0x1FFF;
    ASSERT_EQ(total, 16 + bodyLength);
    EXPECT_EQ((h.Length & 0xE000) == 0x2000, c.compressed) << n;
    // Whatever the form, the checksum covers the bytes that follow the header.
    EXPECT_EQ(pkg, Package(0x81, 9, h.Length, pkg.substr(16)));
    if (c.compressed) {
      EXPECT_LE(bodyLength, n - 30);
    } else {
      EXPECT_EQ(pkg.substr(16), c.body);
    }
    char out[9300];
    int outLength = sizeof(out);
    yz::pack::PackageInfo info;
    ASSERT_EQ(TypeParam::Body(pkg.data(), total, &info, out, outLength), 1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLength)), c.body);
  }
}

// The benchmark's order answers, 8 packs of 1,000 records, some 70 bodies
// of about 8,000 bytes: each body the frame compresses is, byte for byte,
// what the plain encoder of the format makes of the plain body.
TYPED_TEST(Frame, RealBodiesCompressedAsThePlainEncoder) {
  typename TypeParam::SendPackage plain, packed;
  int compared = 0;
  for (const bench::DataSet& set : bench::DataSets()) {
    plain.Clear();
    packed.Clear();
    plain.SetCompressThreshold(INT_MAX);
    for (auto* p : {&plain, &packed}) {
      p->SetHead(1296, 1, 7);
      for (const bench::Order& o : set) bench::AddOrder(*p, o);
    }
    int plainLength = 0, packedLength = 0;
    const char* a = plain.GetPackages(plainLength);
    const char* b = packed.GetPackages(packedLength);
    int at = 0, bt = 0;
    while (at < plainLength) {
      yz::pack::PackageInfo ia, ib;
      ASSERT_EQ(TypeParam::Info(a + at, plainLength - at, &ia), 1);
      ASSERT_EQ(TypeParam::Info(b + bt, packedLength - bt, &ib), 1);
      const std::vector<std::uint8_t> body(a + at + 16, a + at + ia.Total);
      std::vector<std::uint8_t> want;
      const int n = yz::test::ReferenceCompress({9973, false, 4, true}, body, want, 9215);
      ASSERT_GT(n, 0);
      ASSERT_LE(n, static_cast<int>(body.size()) - 30);
      const _tagPackHead h = yz::pack::LoadPackHead(b + bt);
      EXPECT_EQ(h.Length, 0x2000 | n) << "package " << compared;
      ASSERT_EQ(ib.Total, 16 + n);
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, reinterpret_cast<const std::uint8_t*>(b + bt + 16)))
          << "package " << compared;
      at += ia.Total;
      bt += ib.Total;
      ++compared;
    }
    EXPECT_EQ(bt, packedLength);
  }
  EXPECT_GT(compared, 60);
}

TYPED_TEST(Frame, BinaryPackages) {
  std::string bytes(20000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? 'x' : 'y');
  struct Case {
    int length;
    unsigned short func;
    std::vector<int> pieces;  // body bytes each piece carries before compression
    bool compressed;
  } cases[] = {{1000, 0, {1000}, false}, {1000, 5, {1000}, true}, {20000, 0, {8191, 8191, 3618}, false}};
  for (const Case& c : cases) {
    typename TypeParam::SendPackage p;
    p.SetHead(c.func, 2, 1);
    p.WritePackage("stale", 5, 1, 0, 0);  // replaced, not appended to
    int length = 0;
    const std::string out = Written(p.GetBinPackages(bytes.data(), c.length, length), length);
    size_t at = 0;
    std::string rebuilt;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      ASSERT_LE(at + 16, out.size());
      const _tagPackHead h = yz::pack::LoadPackHead(out.data() + at);
      const int n = h.Length & 0x1FFF;
      EXPECT_EQ(h.Pieces, (c.pieces.size() | (i + 1 == c.pieces.size() ? 0x80u : 0u)));
      EXPECT_EQ((h.Length & 0x2000) != 0, c.compressed);
      if (!c.compressed) {
        EXPECT_EQ(n, c.pieces[i]);
      }
      typename TypeParam::SendPackage reader;
      yz::pack::PackageInfo info;
      ASSERT_EQ(reader.ReadPackage(out.data() + at, static_cast<int>(out.size() - at), &info), 1);
      rebuilt += Written(reader.GetPackageBuffer().Data(), reader.GetPackageBuffer().GetCount());
      at += 16 + static_cast<size_t>(n);
    }
    EXPECT_EQ(at, out.size());
    EXPECT_EQ(rebuilt, bytes.substr(0, static_cast<size_t>(c.length)));
  }
}

TYPED_TEST(Frame, ReaderResults) {
  const std::string good = FromHex(kThreeHead) + kThreeBody;
  std::string badMagic = good;
  badMagic[0] = '$';
  std::string badBody = good;
  badBody[40] ^= 0x01;
  std::string badSum = good;
  badSum[2] ^= 0x10;
  struct Case {
    const char* name;
    std::string bytes;
    int info, body, read, unpack;  // GetPackageInfo, UnpackBody, ReadPackage, UnPackage
    int total;                     // info.Total from GetPackageInfo
  } cases[] = {
      {"10 bytes", good.substr(0, 10), -2, -2, 0, -2, 16},
      {"15 bytes", good.substr(0, 15), -2, -2, 0, -2, 16},
      {"header only", good.substr(0, 16), 0, 0, 0, 0, 84},
      {"one byte short", good.substr(0, 83), 0, 0, 0, 0, 84},
      {"complete", good, 1, 1, 1, 1, 84},
      {"with the next package", good + good, 1, 1, 1, 1, 84},
      {"bad magic", badMagic, -1, -1, -1, -1, 0},
      {"body byte changed", badBody, -1, 1, 1, 1, 84},  // only GetPackageInfo checks the sum
      {"checksum changed", badSum, -1, 1, 1, 1, 84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.bytes.size());
    yz::pack::PackageInfo info;
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(TypeParam::Info(c.bytes.data(), n, &info), c.info);
    EXPECT_EQ(info.Total, c.total);
    EXPECT_EQ(info.HeadSize, 16);
    if (c.info >= 0) {
      EXPECT_EQ(info.Pieces, 1);
      EXPECT_EQ(info.Last, 1);
      EXPECT_EQ(info.FuncID, 256);
      EXPECT_EQ(info.ConID, 0x12345678);
      EXPECT_EQ(info.ReqNum, 0x0203);
      EXPECT_EQ(info.ErrCode, 0);
    }
    char out[9214];
    int outLength = sizeof(out);
    EXPECT_EQ(TypeParam::Body(c.bytes.data(), n, &info, out, outLength), c.body);
    EXPECT_EQ(info.HeadSize, 0);
    EXPECT_EQ(info.Total, c.body == 1 ? 84 : (c.body == -2 ? 16 : 0));  // 0: not filled
    EXPECT_EQ(outLength, c.body == 1 ? 68 : 0);

    typename TypeParam::SendPackage reader;
    reader.SetErrInfo(-5, "old");
    reader.WritePackage("old", 3, 1, 0, 0);
    EXPECT_EQ(reader.ReadPackage(c.bytes.data(), n, &info), c.read);
    EXPECT_EQ(reader.GetPackageBuffer().GetCount(), c.read == 1 ? 68 : 0);
    EXPECT_EQ(reader.GetFuncID(), c.read == 1 ? 256 : 0);
    EXPECT_EQ(reader.GetErrCode(), 0);

    typename TypeParam::Package pack;
    EXPECT_EQ(TypeParam::Unpack(c.bytes.data(), n, &info, &pack), c.unpack);
    EXPECT_EQ(pack.GetRecordCount(), c.unpack == 1 ? 3 : 0);
    if (c.unpack == 1) {
      char value[16];
      pack.GotoRecord(2);
      EXPECT_STREQ(pack.GetFieldValue("Qty", value, sizeof(value)), "35");
      EXPECT_EQ(pack.GetTotalRecn(), 3);
    }
  }
}

TYPED_TEST(Frame, ErrorPackageRead) {
  const std::string err = FromHex(kErrorPackage);
  yz::pack::PackageInfo info;
  EXPECT_EQ(TypeParam::Info(err.data(), 18, &info), 1);
  EXPECT_EQ(info.ErrCode, -1);
  typename TypeParam::SendPackage reader;
  EXPECT_EQ(reader.ReadPackage(err.data(), 18, &info), 1);
  char text[8];
  EXPECT_EQ(reader.GetErrCode(), -1);
  EXPECT_STREQ(reader.GetErrMsg(text, sizeof(text)), "X");
  // An error text longer than ErrMsg keeps its first 255 bytes.
  const std::string longText = std::string(300, 'e') + '\0';
  const std::string pkg = Package(0x81, 1, 301, longText, -9);
  EXPECT_EQ(reader.ReadPackage(pkg.data(), static_cast<int>(pkg.size()), &info), 1);
  char all[400];
  EXPECT_EQ(std::string(reader.GetErrMsg(all, sizeof(all))), std::string(255, 'e'));
}

TYPED_TEST(Frame, CompressedBodiesBounded) {
  const std::string ab = FromHex(kCompressedAb);
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    std::string body;
  } cases[] = {
      {"hand-coded ab", ab, 1, "ab"},
      // Only the flag pattern 001 means compressed: 010 and 011 are plain.
      {"flags 010", Package(0x81, 7, 0x4004, ab.substr(16)), 1, ab.substr(16)},
      {"flags 011", Package(0x81, 7, 0x6004, ab.substr(16)), 1, ab.substr(16)},
      {"garbage", Package(0x81, 7, 0x2004, "\xff\xff\xff\xff"), -1, ""},
      {"cut before the end code", Package(0x81, 7, 0x2002, ab.substr(16, 2)), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.bytes.size());
    yz::pack::PackageInfo info;
    char out[64];
    int outLength = sizeof(out);
    EXPECT_EQ(TypeParam::Body(c.bytes.data(), n, &info, out, outLength), c.result);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLength)), c.body);
    typename TypeParam::SendPackage reader;
    EXPECT_EQ(reader.ReadPackage(c.bytes.data(), n, &info), c.result);
    EXPECT_EQ(Written(reader.GetPackageBuffer().Data(), reader.GetPackageBuffer().GetCount()), c.body);
  }
  // Runs of 'a' coded by hand: up to 9214 bytes expand, beyond fail.
  for (int want : {8000, 9214, 9300}) {
    int expanded = 0;
    const std::string stream = RunOfA(want, &expanded);
    const std::string pkg = Package(0x81, 7, static_cast<unsigned short>(0x2000 | stream.size()), stream);
    const int ok = expanded <= 9214 ? 1 : -1;
    SCOPED_TRACE(expanded);
    yz::pack::PackageInfo info;
    typename TypeParam::Package pack;
    EXPECT_EQ(TypeParam::Unpack(pkg.data(), static_cast<int>(pkg.size()), &info, &pack), ok);
    typename TypeParam::SendPackage reader;
    EXPECT_EQ(reader.ReadPackage(pkg.data(), static_cast<int>(pkg.size()), &info), ok);
    EXPECT_EQ(reader.GetPackageBuffer().GetCount(), ok == 1 ? expanded : 0);
    // A caller's small buffer bounds the expansion.
    char small[100];
    int smallLength = sizeof(small);
    EXPECT_EQ(TypeParam::Body(pkg.data(), static_cast<int>(pkg.size()), &info, small, smallLength), -1);
  }
}

TYPED_TEST(Frame, CheckPackageRewritesIds) {
  const std::string good = FromHex(kThreeHead) + kThreeBody;
  std::string badSum = good;
  badSum[3] ^= 0x01;
  std::string badMagic = good;
  badMagic[0] = 'x';
  yz::pack::PackageInfo info{};
  info.Total = 84;
  info.ConID = 0x0A0B0C0D;
  info.ReqNum = 0xBEEF;
  yz::pack::PackageInfo longer = info;
  longer.Total = 90;
  struct Case {
    const char* name;
    std::string bytes;
    const yz::pack::PackageInfo* info;
    int result;
  } cases[] = {
      {"complete", good, &info, 1},
      {"short header", good.substr(0, 12), &info, 0},
      {"short body", good.substr(0, 80), &info, 0},
      {"fewer than the info's total", good, &longer, 0},
      {"bad checksum", badSum, &info, -1},
      {"bad magic", badMagic, &info, -1},
      {"no info", good, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    EXPECT_EQ(TypeParam::Check(bytes.data(), static_cast<int>(bytes.size()), c.info), c.result);
    if (c.result == 1) {
      EXPECT_EQ(Hex(bytes.substr(0, 16)), "21 81 a9 9f 00 01 44 00 0d 0c 0b 0a ef be 00 00");
      EXPECT_EQ(bytes.substr(16), c.bytes.substr(16));
      EXPECT_EQ(TypeParam::Info(bytes.data(), static_cast<int>(bytes.size()), nullptr), 1);
    } else {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// Many records split into pieces, the packages fed to a reader in chunks of
// every kind, and the pack rebuilt from them.
template <class E>
void FillRecords(typename E::SendPackage& p, int records) {
  p.SetHead(1296, 77, 9);
  p.SetHeadInt("PushDataFlag", 1);
  static const char* const names[] = {"StockCode", "StockName", "Price", "Amount", "BSType",
                                      "EntrustNo", "Date",      "Time",  "Note",   "Market"};
  std::mt19937 rng(11);
  for (int r = 0; r < records; ++r) {
    p.NewRecord();
    for (int f = 0; f < 10; ++f) {
      std::string v = std::to_string(r * 10 + f);
      v.append(rng() % 12, static_cast<char>('a' + rng() % 26));
      p.SetFieldValue(names[f], v.c_str());
    }
    p.AddRecord();
  }
}

template <class E>
struct Rebuilt {
  std::string records;  // the record lines of every piece, in order
  std::vector<int> curr;
  std::vector<int> pieces;
  std::vector<int> last;
  int total = -1;
  bool failed = false;
};

// What every package of a stream carries in its header and start line.
struct Expect {
  int fields, func, req;
  bool push;
};
constexpr Expect kFilled{10, 1296, 77, true};

template <class E>
Rebuilt<E> Feed(const std::string& stream, const std::vector<size_t>& cuts, const Expect& expect = kFilled) {
  Rebuilt<E> out;
  std::string pending;
  size_t at = 0;
  for (size_t cut : cuts) {
    pending.append(stream, at, cut - at);
    at = cut;
    for (;;) {
      yz::pack::PackageInfo info;
      const int r = E::Info(pending.data(), static_cast<int>(pending.size()), &info);
      if (r == 0 || r == -2) break;
      if (r < 0) {
        out.failed = true;
        return out;
      }
      EXPECT_LE(info.Total - 16, 8191);
      typename E::Package pack;
      if (E::Unpack(pending.data(), static_cast<int>(pending.size()), &info, &pack) != 1) {
        out.failed = true;
        return out;
      }
      out.curr.push_back(pack.GetCurrRecn());
      out.pieces.push_back(info.Pieces);
      out.last.push_back(info.Last);
      if (out.total < 0) out.total = pack.GetTotalRecn();
      EXPECT_EQ(pack.GetTotalRecn(), out.total);
      EXPECT_EQ(pack.GetHeadInt("PushDataFlag"), expect.push ? 1 : 0);
      EXPECT_EQ(pack.GetFieldCount(), expect.fields);
      EXPECT_EQ(info.FuncID, expect.func);
      EXPECT_EQ(info.ReqNum, expect.req);
      // A piece planned empty carries no record line; its body is checked
      // byte for byte where it occurs (the pack loader reads the lone LF of
      // its record section as one empty record).
      if (pack.GetCurrRecn() > 0) {
        EXPECT_EQ(pack.GetRecordCount(), pack.GetCurrRecn());
        out.records += TextOf(pack.GetData()->m_RecordLines);
      }
      pending.erase(0, static_cast<size_t>(info.Total));
    }
  }
  EXPECT_TRUE(pending.empty());
  return out;
}

TYPED_TEST(Frame, SplitAndRebuiltFromAnyCuts) {
  for (int records : {1, 40, 3000}) {
    SCOPED_TRACE(records);
    typename TypeParam::SendPackage p;
    FillRecords<TypeParam>(p, records);
    const std::string original = TextOf(p.GetData()->m_RecordLines);
    int length = 0;
    const std::string stream = Written(p.GetPackages(length), length);
    ASSERT_GT(length, 0);

    std::vector<std::vector<size_t>> plans;
    std::vector<size_t> ones;
    for (size_t i = 1; i <= stream.size(); ++i) ones.push_back(i);
    plans.push_back(ones);
    plans.push_back({stream.size()});
    std::mt19937 rng(static_cast<unsigned>(records));
    for (int k = 0; k < 3; ++k) {
      std::vector<size_t> cuts;
      for (size_t at = 0; at < stream.size();) {
        at = std::min(stream.size(), at + 1 + rng() % 9000);
        cuts.push_back(at);
      }
      plans.push_back(cuts);
    }
    for (const auto& cuts : plans) {
      const Rebuilt<TypeParam> got = Feed<TypeParam>(stream, cuts);
      ASSERT_FALSE(got.failed);
      EXPECT_EQ(got.records, original);
      EXPECT_EQ(got.total, records);
      const int n = static_cast<int>(got.curr.size());
      int sum = 0;
      for (int i = 0; i < n; ++i) {
        sum += got.curr[static_cast<size_t>(i)];
        EXPECT_EQ(got.pieces[static_cast<size_t>(i)], n % 128);
        EXPECT_EQ(got.last[static_cast<size_t>(i)], i + 1 == n ? 1 : 0);
      }
      EXPECT_EQ(sum, records);
      if (records == 3000) {
        EXPECT_GT(n, 3);  // really split
      }
    }
  }
}

TYPED_TEST(Frame, GetPackagesAppendsUntilCleared) {
  typename TypeParam::SendPackage p;
  ThreeRecords<TypeParam>(p);
  int length = 0;
  p.GetPackages(length);
  const std::string one = FromHex(kThreeHead) + kThreeBody;
  EXPECT_EQ(Written(p.GetPackages(length), length), one + one);
  p.Clear();
  EXPECT_EQ(p.GetPackageBuffer().GetCount(), 0);
  EXPECT_EQ(p.GetFuncID(), 0);
}

// One record per piece: values of 5000 bytes, so two never share a piece.
template <class E>
void BigRecords(typename E::SendPackage& p, int records) {
  p.SetHead(5, 1, 1);
  std::string value(5000, 'v');
  for (int r = 0; r < records; ++r) {
    p.NewRecord();
    const std::string id = std::to_string(r);
    value.replace(0, id.size(), id);
    p.SetFieldValue("Blob", value.c_str());
    p.AddRecord();
  }
}

TYPED_TEST(Frame, PieceCap) {
  const int cap = TypeParam::kCap;
  struct Case {
    int records;
    bool ok;
  } cases[] = {{cap, true}, {cap + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    g_reports.clear();
    typename TypeParam::SendPackage p;
    BigRecords<TypeParam>(p, c.records);
    p.WritePackage("kept", 4, 1, 0, 0);  // earlier packages in the buffer stay as they were
    const std::string before = Written(p.GetPackageBuffer().Data(), p.GetPackageBuffer().GetCount());
    int length = -1;
    char* out = p.GetPackages(length);
    if (!c.ok) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(Written(p.GetPackageBuffer().Data(), p.GetPackageBuffer().GetCount()), before);
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_NE(g_reports[0].find("[CPackageBase::GetPackages]"), std::string::npos);
      EXPECT_NE(g_reports[0].find(std::to_string(c.records)), std::string::npos);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(g_reports.empty());
    const std::string stream = Written(out, length).substr(before.size());
    const Rebuilt<TypeParam> got = Feed<TypeParam>(stream, {stream.size()}, Expect{1, 5, 1, false});
    ASSERT_FALSE(got.failed);
    ASSERT_EQ(static_cast<int>(got.curr.size()), cap);
    // 1022 pieces carry 1022 mod 128 = 126 (0x7e); the plug-ins' 127 never wrap.
    EXPECT_EQ(got.pieces.front(), cap % 128);
    EXPECT_EQ(got.last.back(), 1);
    EXPECT_EQ(got.total, cap);
  }
}

TYPED_TEST(Frame, TwoHundredPiecesWrapTheCount) {
  typename TypeParam::SendPackage p;
  BigRecords<TypeParam>(p, 200);
  int length = 0;
  const std::string stream = Written(p.GetPackages(length), length);
  if (TypeParam::kGw) {
    EXPECT_EQ(length, 0);  // over the plug-ins' cap
    return;
  }
  size_t at = 0;
  int count = 0;
  while (at < stream.size()) {
    const _tagPackHead h = yz::pack::LoadPackHead(stream.data() + at);
    ++count;
    EXPECT_EQ(h.Pieces, at + 16 + (h.Length & 0x1FFF) == stream.size() ? 0xC8 : 0x48);
    at += 16 + (h.Length & 0x1FFF);
  }
  EXPECT_EQ(count, 200);
}

TYPED_TEST(Frame, OversizedRecord) {
  // One record: start line "TotalRECN=1|CurrRECN=1|" (23), field line "F|"
  // (2), budget 8186 - 25 = 8161.  A record line of budget + 2 bytes makes a
  // text of 8191 bytes, sent after the empty piece the planner closes before
  // it; one byte more can go in no package.
  struct Case {
    int value;  // the record line is value + 2 bytes ('|' and LF)
    bool ok;
  } cases[] = {{8159, true}, {8161, true}, {8162, false}, {9000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    g_reports.clear();
    typename TypeParam::SendPackage p;
    p.SetHead(3, 4, 5);
    p.NewRecord();
    p.SetFieldValue("F", std::string(static_cast<size_t>(c.value), 'q').c_str());
    p.AddRecord();
    int length = -1;
    char* out = p.GetPackages(length);
    if (!c.ok) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(p.GetPackageBuffer().GetCount(), 0);
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_NE(g_reports[0].find("[CPackageBase::GetPackages]"), std::string::npos);
      continue;
    }
    EXPECT_TRUE(g_reports.empty());
    const std::string stream = Written(out, length);
    const Rebuilt<TypeParam> got = Feed<TypeParam>(stream, {stream.size()}, Expect{1, 3, 4, false});
    ASSERT_FALSE(got.failed);
    EXPECT_EQ(got.records, std::string(static_cast<size_t>(c.value), 'q') + "|\n");
    if (c.value == 8161) {
      EXPECT_EQ(got.curr, (std::vector<int>{0, 1}));
      char body[64];
      int bodyLength = sizeof(body);
      yz::pack::PackageInfo info;
      ASSERT_EQ(TypeParam::Body(stream.data(), length, &info, body, bodyLength), 1);
      EXPECT_EQ(std::string(body, static_cast<size_t>(bodyLength)), "TotalRECN=1|CurrRECN=0|\nF|\n\n");
      EXPECT_EQ(info.Pieces, 2);
      EXPECT_EQ(info.Last, 0);
    } else {
      EXPECT_EQ(got.curr, (std::vector<int>{1}));
    }
  }
}

// A package body is text that the peer reads up to its first NUL, so a pack
// holding a NUL byte (SetText with a length lets one in) is refused whole by
// the writer instead of reaching the peer as fewer records than it counts.
TYPED_TEST(Frame, PackHoldingANulIsRefusedNotSentShort) {
  using std::string_literals::operator""s;
  struct Row {
    std::string text;
    const char* where;  // in the report
  } rows[] = {
      {"Op=1|\nCode|Qty|\nA|1|\nB\0b|2|\nC|3|\n\n"s, "第2条记录"},
      {"Op=1|\nCode|Qty|\nA|1|\nB|2|\nC|3\0|\n\n"s, "第3条记录"},
      {"Op=1|\nCode|Qty|\n\0|1|\nB|2|\nC|3|\n\n"s, "第1条记录"},
      {"Op=1|\nCo\0de|Qty|\nA|1|\nB|2|\nC|3|\n\n"s, "字段名行"},
      {"O\0p=1|\nCode|Qty|\nA|1|\nB|2|\nC|3|\n\n"s, "包头"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Show(r.text));
    g_reports.clear();
    typename TypeParam::SendPackage p;
    p.SetHead(7, 8, 9);
    ASSERT_EQ(p.SetText(r.text.data(), static_cast<int>(r.text.size())), 2);
    ASSERT_EQ(p.GetRecordCount(), 3);
    p.WritePackage("kept", 4, 1, 0, 0);  // what the buffer held stays
    const std::string before = Written(p.GetPackageBuffer().Data(), p.GetPackageBuffer().GetCount());
    const std::string start = TextOf(p.GetData()->m_StartLine);
    int length = -1;
    EXPECT_EQ(p.GetPackages(length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Written(p.GetPackageBuffer().Data(), p.GetPackageBuffer().GetCount()), before);
    EXPECT_EQ(TextOf(p.GetData()->m_StartLine), start);  // no TotalRECN written
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("[CPackageBase::GetPackages]"), std::string::npos);
    EXPECT_NE(g_reports[0].find("NUL"), std::string::npos);
    EXPECT_NE(g_reports[0].find(r.where), std::string::npos) << g_reports[0];

    // The same pack with the NUL replaced goes out whole and reads back.
    std::string clean = r.text;
    for (char& c : clean)
      if (c == '\0') c = 'x';
    typename TypeParam::SendPackage q;
    q.SetHead(7, 8, 9);
    q.SetText(clean.data(), static_cast<int>(clean.size()));
    const std::string stream = Written(q.GetPackages(length), length);
    ASSERT_GT(length, 0);
    yz::pack::PackageInfo info;
    ASSERT_EQ(TypeParam::Info(stream.data(), length, &info), 1);
    EXPECT_EQ(info.Total, length);
    typename TypeParam::Package got;
    ASSERT_EQ(TypeParam::Unpack(stream.data(), length, &info, &got), 1);
    EXPECT_EQ(got.GetTotalRecn(), 3);
    EXPECT_EQ(got.GetCurrRecn(), 3);
    ASSERT_EQ(got.GetRecordCount(), 3);
    EXPECT_EQ(TextOf(got.GetData()->m_RecordLines), TextOf(q.GetData()->m_RecordLines));
    char value[16];
    got.GotoRecord(1);
    EXPECT_STREQ(got.GetFieldValueAt(1, value, sizeof(value)), "2");
  }
  // A NUL that reaches a record through the current record is refused too.
  typename TypeParam::SendPackage p;
  p.NewRecord();
  p.SetFieldValue("Code", "A");
  p.AddRecord();
  p.GetData()->m_RecordLines.Current().SetText("B\0b|", 4);
  p.AddRecord();
  int length = -1;
  EXPECT_EQ(p.GetPackages(length), nullptr);
  EXPECT_EQ(length, 0);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_NE(g_reports.back().find("第2条记录"), std::string::npos);
}

TEST(FrameHub, UnPackageSafeCatchesThePackException) {
  // A field name of 40 bytes cannot be indexed by the hub's field-name line.
  const std::string body = "TotalRECN=1|CurrRECN=1|\n" + std::string(40, 'N') + "|\nv|\n\n";
  const std::string pkg = Package(0x81, 1, static_cast<unsigned short>(body.size()), body);
  yz::pack::PackageInfo info;
  yz::pack::hub::CPackage pack;
  // Records loaded before (more than a kept buffer holds) are gone after the
  // failed load, as they are after Clear; the start line is the new one.
  std::string big = "TotalRECN=400|\nA|B|\n";
  for (int r = 0; r < 400; ++r) big += "value" + std::to_string(r) + "|other value|\n";
  big += "\n";
  ASSERT_EQ(pack.SetText(big.c_str(), static_cast<int>(big.size())), 2);
  ASSERT_EQ(pack.GetRecordCount(), 400);
  EXPECT_THROW(yz::pack::hub::UnPackage(pkg.data(), static_cast<int>(pkg.size()), &info, &pack),
               yz::pack::CPackException);
  EXPECT_EQ(pack.GetRecordCount(), 0);
  EXPECT_EQ(pack.GetCurrentRecord(), -1);
  EXPECT_EQ(pack.GetTotalRecn(), 1);
  ASSERT_EQ(pack.SetText(big.c_str(), static_cast<int>(big.size())), 2);
  EXPECT_EQ(yz::pack::hub::UnPackageSafe(pkg.data(), static_cast<int>(pkg.size()), &info, &pack), -1);
  EXPECT_EQ(pack.GetRecordCount(), 0);
  // The plug-ins' edition has no index and takes the name.
  yz::pack::gw::CPackage gwPack;
  EXPECT_EQ(yz::pack::gw::UnPackage(pkg.data(), static_cast<int>(pkg.size()), &info, &gwPack), 1);
  EXPECT_EQ(gwPack.GetFieldCount(), 1);
}

TYPED_TEST(Frame, NullArguments) {
  yz::pack::PackageInfo info;
  typename TypeParam::Package pack;
  const std::string good = FromHex(kThreeHead) + kThreeBody;
  EXPECT_EQ(TypeParam::Info(nullptr, 100, &info), -2);
  EXPECT_EQ(TypeParam::Info(good.data(), -5, &info), -2);
  EXPECT_EQ(TypeParam::Unpack(good.data(), 84, &info, nullptr), -1);
  int length = 10;
  EXPECT_EQ(TypeParam::Body(good.data(), 84, &info, nullptr, length), -1);
  typename TypeParam::SendPackage p;
  EXPECT_EQ(p.ReadPackage(nullptr, 84, &info), 0);
  int out = -1;
  EXPECT_EQ(p.GetPackages(nullptr, out), p.GetPackageBuffer().Data());
  EXPECT_EQ(out, 17);  // the text-only package of an empty pack
}

TYPED_TEST(Frame, PlanPiecesTable) {
  struct Case {
    std::vector<int> lines;  // record lengths with their LF
    int budget, maxPieces;
    std::vector<std::pair<int, int>> pieces;  // first record, count
  } cases[] = {
      {{4, 4, 4}, 10, 1022, {{0, 2}, {2, 1}}},
      {{4, 4, 2}, 10, 1022, {{0, 3}}},               // exactly the budget
      {{12, 3}, 10, 1022, {{0, 0}, {0, 1}, {1, 1}}},  // an empty piece before an oversized first record
      {{3, 12, 3}, 10, 1022, {{0, 1}, {1, 1}, {2, 1}}},
      {{4, 4, 4, 4, 4, 4}, 8, 2, {{0, 2}, {2, 2}}},  // stops at the cap
      {{}, 10, 1022, {}},
  };
  for (const Case& c : cases) {
    typename TypeParam::RecordLines lines;
    for (int n : c.lines) {
      const std::string text(static_cast<size_t>(n - 1), 'r');
      lines.AddRecordText(text.c_str(), n - 1);
    }
    typename TypeParam::BlockArray pieces;
    const int n = lines.PlanPieces(c.budget, c.maxPieces, pieces);
    ASSERT_EQ(n, static_cast<int>(c.pieces.size()));
    ASSERT_EQ(pieces.GetCount(), n);
    for (int i = 0; i < n; ++i) {
      const int* p = static_cast<const int*>(pieces.At(i));
      EXPECT_EQ(std::make_pair(p[0], p[1]), c.pieces[static_cast<size_t>(i)]) << i;
    }
  }
}

}  // namespace
