// The request builders as a table of cases: each host record built into its
// kind's structure and compared byte for byte with the image the request
// kind asks for (every byte not named zero); passwords enciphered by
// coreutils base64; the local order counter and the login's account; texts
// over their field and order numbers beyond 32 bits refused whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cipher_field.h"
#include "gbk_iconv.h"
#include "request_context.h"
#include "yz/xspeed/builders.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using DFITCSEC::FindRequestBuilder;
using DFITCSEC::kInputTooLong;
using DFITCSEC::RequestBuilder;

using yz::test::Fields;
using Context = yz::test::XSpeedContext;
using yz::test::XSpeedBuilt;

// One field of the expected image.
struct Put {
  // Byte offset in the image where the value is copied; the offset plus the width written (4 for
  // an int, 8 for a double, the length of a text) must stay inside the kind's Bytes.
  int offset;
  // Chooses which of i, d or s Image copies; the other two members are ignored.
  enum { Int, Double, Text } type;
  std::int64_t i = 0;
  double d = 0;
  // Copied without its terminator: the zero after a text comes from the zero-filled image, not
  // from s.
  std::string s;
};
// Shorthands for the three forms, each leaving the unused members zero or empty; e.g. I(60, 1)
// puts the int 1 at byte 60 and D(32, 10.5) the double 10.5 at byte 32.
Put I(int offset, std::int64_t v) { return {offset, Put::Int, v, 0, {}}; }
Put D(int offset, double v) { return {offset, Put::Double, 0, v, {}}; }
Put T(int offset, std::string v) { return {offset, Put::Text, 0, 0, std::move(v)}; }

// Starts from Bytes zero bytes and copies each Put in list order, so a later Put over the same
// bytes wins; every byte no Put names stays zero.
std::vector<unsigned char> Image(int bytes, const std::vector<Put>& puts) {
  std::vector<unsigned char> image(static_cast<std::size_t>(bytes), 0);
  for (const Put& p : puts) {
    unsigned char* at = image.data() + p.offset;
    if (p.type == Put::Int) {
      // Only the low 32 bits are kept, written in the machine's byte order, matching a 4-byte int
      // field.
      const std::int32_t v = static_cast<std::int32_t>(p.i);
      std::memcpy(at, &v, 4);
    } else if (p.type == Put::Double) {
      std::memcpy(at, &p.d, 8);
    } else {
      // A text of n characters takes exactly n bytes; a text that fills its field leaves no zero
      // byte inside it.
      std::memcpy(at, p.s.data(), p.s.size());
    }
  }
  return image;
}

// Runs the builder on the context through the shared helper and returns its XSpeedBuilt, whose
// result and bytes the cases compare.
XSpeedBuilt Build(const RequestBuilder& b, Context& c) { return yz::test::BuildRequest(b, c); }

// The account the context carries when nothing changes it; cases that do not log in expect it
// unchanged afterwards.
constexpr const char* kAcct = "310000000001";

// Each listed kind must resolve to a builder whose Kind and Bytes match the table; the registry
// must hold only these kinds, and every other kind from -1 to 64 must find none.
TEST(XSpeedBuilders, EveryKindHasItsBuilderAndSize) {
  const std::pair<int, int> sizes[] = {
      {5, 48},   {6, 28},   {7, 64},   {8, 88},   {9, 36},   {10, 188}, {11, 56},  {12, 188}, {13, 44},  {14, 32},
      {15, 28},  {16, 28},  {17, 1072}, {20, 64}, {21, 40},  {24, 40},  {26, 40},  {32, 48},  {33, 28},  {34, 64},
      {35, 208}, {36, 252}, {37, 28},  {38, 176}, {39, 36},  {40, 68},  {41, 200}, {42, 48},  {43, 40},  {44, 36},
      {45, 28},  {46, 32},  {47, 192}, {48, 40},  {49, 76},  {50, 184}, {51, 40},  {52, 28},  {55, 52}};
  std::set<int> kinds;
  for (auto [kind, bytes] : sizes) {
    const RequestBuilder* b = FindRequestBuilder(kind);
    ASSERT_NE(b, nullptr) << kind;
    EXPECT_EQ(b->Kind, kind);
    EXPECT_EQ(b->Bytes, bytes) << kind;
    kinds.insert(kind);
  }
  // Comparing with the set, not the array, keeps a listed duplicate from inflating the count; with
  // every listed kind found, equal sizes leave no room for extra builders.
  EXPECT_EQ(DFITCSEC::RequestBuilders().size(), kinds.size());
  // Sweeps past both ends of the listed kinds (5 to 55), so -1, 0 and the gaps such as 18, 19 and
  // 53 must all give nullptr.
  for (int kind = -1; kind <= 64; ++kind) {
    if (!kinds.count(kind)) {
      EXPECT_EQ(FindRequestBuilder(kind), nullptr) << kind;
    }
  }
}

// One build case: a label, the kind, the host fields, the expected image, then the context inputs
// and the counter and account expected once the build is done.
struct Case {
  const char* what;
  int kind;
  Fields fields;
  std::vector<Put> expect;
  int funcNo = 0;
  std::int64_t key = 0;
  int accAtt = 0;
  // 100 is the counter a fresh context starts with; the order kinds take one number and expect
  // 101.
  int counterAfter = 100;
  std::string accountAfter = kAcct;
};

TEST(XSpeedBuilders, EachKindAtItsOffsets) {
  // The builders read passwords enciphered as the host does it; CipherField gives an empty text
  // when the base64 tool is absent, and the test is then gated on that peer.
  const std::string pwd = yz::test::CipherField("123456");
  const std::string newPwd = yz::test::CipherField("6543210987654321");  // 16 characters, the most
  YZ_REQUIRE_PEER(!pwd.empty() && !newPwd.empty(), "coreutils base64");
  // Read a row as label, kind, fields, Puts, then funcNo, key, accAtt, counterAfter and
  // accountAfter; e.g. the key 0x100000005 expects only 5 at byte 60, a negative key writes
  // nothing, and the key 12345678901 expects the text 1234567890 at byte 60.
  const Case cases[] = {
      {"stock login", 5, {{"Account", "310000000002"}, {"TradePwd", pwd}},
       {I(0, 7), T(4, "310000000002"), T(25, "123456")}, 256, 0, 0, 100, "310000000002"},
      {"option login, account of 20 characters", 32, {{"Account", "31000000000000000009"}, {"TradePwd", newPwd}},
       {I(0, 7), T(4, "31000000000000000009"), T(25, "6543210987654321")}, 256, 0, 6, 100, "31000000000000000009"},
      {"stock logout", 6, {}, {I(0, 7), T(4, kAcct)}},
      {"option logout", 33, {}, {I(0, 7), T(4, kAcct)}, 257, 0, 6},
      {"password, PwdType 0", 7, {{"OldPwd", pwd}, {"NewPwd", newPwd}, {"PwdType", "0"}},
       {I(0, 7), T(4, kAcct), T(25, "123456"), T(42, "6543210987654321"), I(60, 1)}},
      {"password, PwdType 3", 34, {{"OldPwd", pwd}, {"NewPwd", pwd}, {"PwdType", "3"}},
       {I(0, 7), T(4, kAcct), T(25, "123456"), T(42, "123456"), I(60, 2)}, 272, 0, 6},
      {"stock order", 8,
       {{"ExchangeNum", "2"}, {"EntrustPrice", "10.5"}, {"BSType", "2"}, {"EntrustAmount", "300"},
        {"StockCode", "000001"}, {"MarketOrderType", "4"}},
       {I(0, 7), I(4, 101), T(8, "SZ"), T(11, kAcct), D(32, 10.5), I(40, 2), I(44, 300), T(48, "000001"), I(60, 1)},
       768, 0, 0, 101},
      {"stock order, code of 10 characters, no price, unknown exchange", 8,
       {{"ExchangeNum", "3"}, {"BSType", "10"}, {"StockCode", "0123456789"}, {"MarketOrderType", "3"}},
       {I(0, 7), I(4, 101), T(11, kAcct), I(40, 42), T(48, "0123456789"), I(60, -1)}, 768, 0, 0, 101},
      {"stock cancel", 9, {{"EntrustNo", "12345"}}, {I(0, 7), T(4, kAcct), I(28, 12345)}},
      {"option cancel", 39, {{"EntrustNo", "987"}}, {I(0, 7), T(4, kAcct), I(28, 987)}, 4100, 0, 6},
      {"cancel, the largest order number", 9, {{"EntrustNo", "2147483647"}}, {I(0, 7), T(4, kAcct), I(28, 2147483647)}},
      {"orders, all", 10, {{"ExchangeNum", "1"}}, {I(0, 7), T(4, "SH"), T(7, kAcct)}, 1296},
      {"orders, cancellable", 10, {{"ExchangeNum", "1"}}, {I(0, 7), T(4, "SH"), T(7, kAcct), I(52, 1)}, 1314},
      {"trades", 11, {{"ExchangeNum", "2"}}, {I(0, 7), T(4, "SZ"), T(7, kAcct), I(52, 1)}, 1297},
      {"trade records", 12, {}, {I(0, 7), T(7, kAcct), I(52, 1)}, 1296},
      {"positions", 13, {{"ExchangeNum", "2"}}, {I(0, 7), T(4, "SZ"), T(7, kAcct), I(40, 1)}, 1281},
      {"funds", 14, {}, {I(0, 7), T(4, kAcct), I(28, 1)}, 1282},
      {"customer", 15, {}, {I(0, 7), T(4, kAcct)}, 256},
      {"shareholders", 16, {}, {I(0, 7), T(4, kAcct)}, 304},
      {"transfer", 17, {{"MoneyType", "2"}, {"FundMoney", "1234.5"}, {"TransferDir", "2"}},
       {I(0, 7), T(4, kAcct), T(25, "USD"), D(1056, 1234.5), I(1064, 2)}, 2304},
      {"maximum quantity", 20,
       {{"ExchangeNum", "1"}, {"BSType", "1"}, {"StockCode", "600000"}, {"MarketOrderType", "6"}},
       {I(0, 7), T(4, "SH"), T(7, kAcct), I(40, 1), T(44, "600000"), I(56, 101)}, 1280},
      {"maximum quantity, second form", 21, {{"ExchangeNum", "1"}, {"StockCode", "600000"}},
       {I(0, 7), T(4, "SH"), T(7, kAcct), T(28, "600000")}},
      {"transfer details", 24, {{"MoneyType", "1"}}, {I(0, 7), T(4, "RMB"), T(12, kAcct)}, 2305},
      {"security", 26, {{"ExchangeNum", "2"}, {"StockCode", "000002"}, {"EntrustPrice", "3"}},
       {I(0, 7), T(4, kAcct), T(25, "SZ"), T(28, "000002")}, 1536},
      {"option order", 35,
       {{"ExchangeNum", "1"}, {"ContractCode", "10000001"}, {"BSType", "1"}, {"EntrustPrice", "0.2150"},
        {"EntrustAmount", "5"}, {"OCType", "4"}, {"CoveredType", "1"}, {"MarketOrderType", "4"}},
       {I(0, 7), I(4, 101), T(8, kAcct), T(29, "SH"), T(32, "10000001"), I(52, 5), D(56, 0.215), I(64, 1), I(68, 8),
        I(72, 1), I(76, 2)},
       4099, 0, 6, 101},
      {"option order, MarketOrderType 6 on an option account", 35,
       {{"ContractCode", "10000001"}, {"BSType", "2"}, {"OCType", "2"}, {"MarketOrderType", "6"}},
       {I(0, 7), I(4, 101), T(8, kAcct), T(32, "10000001"), I(64, 2), I(68, 2), I(76, -1)}, 4099, 0, 6, 101},
      {"combination", 36,
       {{"ExchangeNum", "1"}, {"LegCode1", "10000001"}, {"LegCode2", "10000002"}, {"ComboCode", "CNSJC"},
        {"BSType", "45"}, {"EntrustAmount", "3"}},
       {I(0, 7), T(4, kAcct), I(28, 101), T(32, "SH"), T(35, "10000001"), I(56, 19), I(60, 2), T(64, "CNSJC"),
        T(85, "10000001"), T(96, "10000002"), I(132, 3)},
       4209, 0, 6, 101},
      {"combination positions", 37, {}, {I(0, 7), T(4, kAcct)}, 4210, 0, 6},
      {"lock", 38, {{"ExchangeNum", "1"}, {"StockCode", "510050"}, {"EntrustAmount", "10000"}, {"BSType", "44"}},
       {I(0, 7), I(4, 101), T(8, kAcct), T(29, "SH"), T(39, "510050"), I(52, 10000), I(56, 11)}, 4102, 0, 6, 101},
      {"option orders, all, first page", 40, {{"ExchangeNum", "1"}}, {I(0, 7), T(4, kAcct), T(25, "SH")}, 4106, 0, 6},
      {"option orders, cancellable", 40, {}, {I(0, 7), T(4, kAcct), I(56, 1)}, 4107, 0, 6},
      {"option orders, key past 32 bits", 40, {}, {I(0, 7), T(4, kAcct), I(60, 5)}, 4106, 0x100000005LL, 6},
      {"option orders, negative key", 40, {}, {I(0, 7), T(4, kAcct)}, 4106, -1, 6},
      {"option trades, page", 41, {{"ExchangeNum", "1"}}, {I(0, 7), T(4, kAcct), T(25, "SH"), I(192, 250)}, 4108, 250,
       6},
      {"option positions, page", 42, {}, {I(0, 7), T(4, kAcct), I(40, 50)}, 4104, 50, 6},
      {"lockable", 43, {{"ExchangeNum", "1"}, {"StockCode", "510050"}},
       {I(0, 7), T(4, kAcct), T(25, "SH"), T(28, "510050")}, 4153, 0, 6},
      {"option funds", 44, {}, {I(0, 7), T(4, kAcct)}, 1282, 0, 6},
      {"option customer", 45, {}, {I(0, 7), T(4, kAcct)}, 256, 0, 6},
      {"option shareholders", 46, {{"ExchangeNum", "2"}}, {T(0, kAcct), I(24, 7), T(28, "SH")}, 304, 0, 6},
      {"option maximum quantity", 47,
       {{"ExchangeNum", "1"}, {"ContractCode", "10000003"}, {"BSType", "2"}, {"OCType", "2"}, {"CoveredType", "0"},
        {"EntrustPrice", "0.5"}},
       {I(0, 7), T(4, kAcct), T(25, "SH"), T(35, "10000003"), I(48, 2), I(52, 2), D(64, 0.5)}, 4098, 0, 6},
      {"underlying position", 48, {{"StockCode", "510050"}}, {I(0, 7), T(4, kAcct), T(28, "510050")}, 4101, 0, 6},
      {"contracts", 49, {{"ExchangeNum", "1"}, {"StockCode", "510050"}},
       {I(0, 7), T(4, kAcct), T(25, "SH"), T(39, "510050"), T(60, "0")}, 4096, 0, 6},
      {"contracts, key of 11 digits", 49, {{"ContractCode", "10000001"}},
       {I(0, 7), T(4, kAcct), T(28, "10000001"), T(60, "1234567890")}, 4096, 12345678901LL, 6},
      {"contracts, negative key", 49, {}, {I(0, 7), T(4, kAcct)}, 4096, -5, 6},
      {"exercise", 50, {{"ExchangeNum", "1"}, {"ContractCode", "10000001"}, {"EntrustAmount", "2"}, {"BSType", "40"}},
       {I(0, 7), T(4, kAcct), I(28, 101), T(32, "SH"), T(35, "10000001"), I(56, 2), I(60, 1), I(64, 6)}, 4099, 0, 6,
       101},
      {"exercise details", 51, {}, {I(0, 7), T(4, kAcct)}, 4146, 0, 6},
      {"trading date", 52, {}, {I(0, 7), T(4, kAcct)}, 4104, 0, 6},
      {"margin", 55, {{"ExchangeNum", "1"}, {"ContractCode", "10000001"}},
       {I(0, 7), T(4, kAcct), T(25, "SH"), I(28, 3), T(36, "10000001"), I(48, 2)}, 4112, 0, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const RequestBuilder* b = FindRequestBuilder(k.kind);
    ASSERT_NE(b, nullptr);
    // decoded_ is asserted before building so that fields that failed to load stop the case at
    // once instead of showing up as a wrong image.
    Context c(k.fields, k.funcNo, k.key, k.accAtt);
    ASSERT_EQ(c.decoded_, 1);
    const XSpeedBuilt built = Build(*b, c);
    EXPECT_EQ(built.result, 0);
    // Both images go through Hex so a mismatch prints them byte by byte; the expected image spans
    // the builder's full Bytes.
    EXPECT_EQ(yz::test::Hex(built.bytes.data(), built.bytes.size()),
              yz::test::Hex(Image(b->Bytes, k.expect).data(), static_cast<std::size_t>(b->Bytes)));
    EXPECT_TRUE(built.restZero);
    EXPECT_EQ(c.counter_, k.counterAfter);
    // account_ is compared over all 21 bytes, so a stale character after the terminator fails too:
    // 12 characters expect 9 zero bytes after them.
    EXPECT_EQ(std::string(c.account_, sizeof c.account_), k.accountAfter + std::string(21 - k.accountAfter.size(), '\0'));
  }
}

// Orders in a row after a login whose answer set the counter to 100 carry
// 101, 102, ... whatever their kind.
TEST(XSpeedBuilders, LocalOrderNumbersCountOn) {
  // Pairs of a kind and the byte offset where its image holds the local order number; stock,
  // option, exercise, combination and lock requests all draw from one counter.
  const std::pair<int, int> kinds[] = {{35, 4}, {35, 4}, {50, 28}, {36, 28}, {38, 4}, {8, 4}};
  // One context for every build, so the six builds take 101 to 106 in turn.
  Context c({{"ContractCode", "10000001"}, {"StockCode", "510050"}}, 4099, 0, 6);
  int expect = 100;
  for (auto [kind, offset] : kinds) {
    const XSpeedBuilt built = Build(*FindRequestBuilder(kind), c);
    ASSERT_EQ(built.result, 0) << kind;
    std::int32_t number = 0;
    std::memcpy(&number, built.bytes.data() + offset, 4);
    EXPECT_EQ(number, ++expect) << kind;
  }
  // After six orders the counter equals the last number handed out, 106.
  EXPECT_EQ(c.counter_, expect);
}

// A pack with a key: the password is deciphered only when it is read into a
// multiple of 8 bytes, which the builders do.
TEST(XSpeedBuilders, PasswordOfAKeyedPack) {
  Context c({{"Account", "310000000002"}}, 256, 0, 0);
  // With an 8-byte key set, TradePwd is stored enciphered under it; the login image must still
  // show the plain text at byte 25.
  c.pack_.SetKey("k3y-8byt", 8);
  c.pack_.NewRecord();
  c.pack_.SetFieldValue("Account", "310000000002");
  c.pack_.SetFieldEncrypt("TradePwd", "s3cret-pass");
  c.pack_.UpdateRecord(0);
  // Puts the cursor back on the record just written so that the builder reads it.
  c.pack_.MoveFirst();
  const XSpeedBuilt built = Build(*FindRequestBuilder(5), c);
  ASSERT_EQ(built.result, 0);
  // Read as a C string from byte 25, so the password must also be followed by a zero inside the
  // image.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(built.bytes.data()) + 25), "s3cret-pass");
}

// A case expected to fail: only a label, the kind and the fields, since every refusal is checked
// against the same untouched state.
struct Refusal {
  const char* what;
  int kind;
  Fields fields;
};

// A text over its field, or an order number beyond 32 bits, refuses the
// whole request: nothing built, the counter and the account as they were.
TEST(XSpeedBuilders, OverlongTextsAreRefused) {
  const std::string pwd = yz::test::CipherField("123456");
  // One character past the 16 that the password fields take in the cases above.
  const std::string pwd17 = yz::test::CipherField("12345678901234567");
  const std::string pwd40 = yz::test::CipherField(std::string(40, '9'));
  YZ_REQUIRE_PEER(!pwd.empty() && !pwd17.empty() && !pwd40.empty(), "coreutils base64");
  // Eleven characters, one past the ten-character code the stock order accepts above.
  const std::string code11 = "01234567890";
  // The last two rows are order numbers outside int32: 4294967297 is 2^32 + 1 and -2147483649 is
  // one below the smallest int32.
  const Refusal cases[] = {
      {"login, account of 21 characters", 5, {{"Account", "310000000000000000001"}, {"TradePwd", pwd}}},
      {"login, password of 17 characters", 5, {{"Account", "310000000002"}, {"TradePwd", pwd17}}},
      {"option login, password of 40 characters", 32, {{"Account", "310000000002"}, {"TradePwd", pwd40}}},
      {"password change, new of 17", 7, {{"OldPwd", pwd}, {"NewPwd", pwd17}}},
      {"password change, old of 17", 34, {{"OldPwd", pwd17}, {"NewPwd", pwd}}},
      {"stock order", 8, {{"StockCode", code11}, {"EntrustAmount", "100"}}},
      {"maximum quantity", 20, {{"StockCode", code11}}},
      {"maximum quantity, second form", 21, {{"StockCode", code11}}},
      {"security", 26, {{"StockCode", code11}}},
      {"option order", 35, {{"ContractCode", code11}}},
      {"combination, first leg", 36, {{"LegCode1", code11}, {"ComboCode", "KS"}}},
      {"combination, second leg", 36, {{"LegCode1", "1"}, {"LegCode2", code11}}},
      {"combination, code of 21", 36, {{"ComboCode", std::string(21, 'K')}}},
      {"lock", 38, {{"StockCode", code11}}},
      {"lockable", 43, {{"StockCode", code11}}},
      {"option maximum quantity", 47, {{"ContractCode", code11}}},
      {"underlying position", 48, {{"StockCode", code11}}},
      {"contracts, contract", 49, {{"ContractCode", code11}}},
      {"contracts, underlying", 49, {{"StockCode", code11}}},
      {"exercise", 50, {{"ContractCode", code11}}},
      {"margin", 55, {{"ContractCode", code11}}},
      {"cancel, order number past 32 bits", 9, {{"EntrustNo", "4294967297"}}},
      {"option cancel, order number below 32 bits", 39, {{"EntrustNo", "-2147483649"}}},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.what);
    // counter 100 and account kAcct are the context's starting values, and a refusal must leave
    // both as they were.
    Context c(k.fields, 0, 0, 6);
    const XSpeedBuilt built = Build(*FindRequestBuilder(k.kind), c);
    EXPECT_EQ(built.result, kInputTooLong);
    // A refusal writes nothing, not even the fields read before the overlong one, such as LegCode1
    // in the second-leg case.
    EXPECT_EQ(built.bytes, std::vector<unsigned char>(built.bytes.size(), 0));
    EXPECT_TRUE(built.restZero);
    EXPECT_EQ(c.counter_, 100);
    EXPECT_STREQ(c.account_, kAcct);
  }
  // The refusal text is checked as the GBK bytes iconv makes from the UTF-8 literal, so the result
  // does not depend on how this source is encoded.
  const std::string text = reinterpret_cast<const char*>(u8"输入信息过长");
  const auto gbk = yz::test::GbkByIconv({text});
  YZ_REQUIRE_PEER(!gbk.empty(), "iconv");
  EXPECT_EQ(yz::test::Hex(DFITCSEC::kInputTooLongText), yz::test::Hex(gbk.at(text)));
}

}  // namespace YZ_TEST_UNIT
