// The shared conversions as tables, through a vendor whose rows differ from
// CTP's where the vendors differ (a covered hedge flag, securities exchanges
// in StockTypeOf, its own name of trade type '#'), and the number tests,
// CountDecimals against Python's Decimal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "yz/gateway/common/convert.h"
#include "yz/gateway/common/numbers.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

namespace yg = yz::gateway;

// A vendor with a covered flag '4' and the two securities exchanges.
struct CoveredVendorTables {
  // Each row pairs a vendor hedge character with a pack hedge type. Vendor '2' and '3' are
  // crossed: '2' reads as 3 and '3' reads as 2, as the CodesBothWays rows expect.
  static constexpr yg::CodeRow<char, int> kHedgeTypes[] = {{'1', 1}, {'2', 3}, {'3', 2}, {'4', 4}};
  static constexpr yg::NameRow kHedgeNames[] = {{'1', "投机"}, {'2', "套利"}, {'3', "保值"}, {'4', "备兑"}};
  // There is no row for pack type 1. Type 1, and any value without a row such as 0 or 9, is sent
  // as kHedgeFlagDefault '1'.
  static constexpr yg::CodeRow<int, char> kHedgeFlags[] = {{2, '3'}, {3, '2'}, {4, '4'}};
  static constexpr char kHedgeFlagDefault = '1';
  // HedgeFlagFromCoveredType(1) gives this flag, and CoveredTypeOf reads it back as 1.
  static constexpr char kCoveredFlag = '4';
  // StockTypeOf reads both exchanges from these rows. In the stock type table, class '6' gives 27,
  // class '7' gives 28, and the other tested classes ('1', '2', '3', 'x') give 2.
  static constexpr yg::StockTypeRow kSecurities[] = {{"SSE", 2, 2, 2, 27, 28, 2}, {"SZSE", 2, 2, 2, 27, 28, 2}};
  static constexpr std::span<const yg::StockTypeRow> kStockTypes = kSecurities;
  // This is what TradeTypeName gives for trade type '#'. The plain vendor has a shorter text for
  // the same code.
  static constexpr const char* kSplitTradeName = "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓";
};

// A vendor with no covered flag and no rows of its own.
struct PlainVendorTables {
  static constexpr yg::CodeRow<char, int> kHedgeTypes[] = {{'1', 1}, {'2', 3}, {'3', 2}};
  // HedgeName can name '5' even though kHedgeTypes has no '5' row, so HedgeTypeFromHedgeFlag('5')
  // is still 0.
  static constexpr yg::NameRow kHedgeNames[] = {{'1', "投机"}, {'2', "套利"}, {'3', "保值"}, {'5', "做市商"}};
  // The row {4, 0} sends pack type 4 as character 0 instead of the default '1'. That 0 then reads
  // back as type 0.
  static constexpr yg::CodeRow<int, char> kHedgeFlags[] = {{2, '3'}, {3, '2'}, {4, 0}};
  static constexpr char kHedgeFlagDefault = '1';
  // With no covered flag, every tested covered type is sent as '1', and every tested flag reads as
  // not covered, including '\0'.
  static constexpr char kCoveredFlag = 0;
  // The empty span leaves StockTypeOf with no securities rows, so SSE and SZSE give 0 for this
  // vendor.
  static constexpr std::span<const yg::StockTypeRow> kStockTypes{};
  static constexpr const char* kSplitTradeName = "组合持仓拆分为单一持仓";
};

using K = yg::CYZConvert<CoveredVendorTables>;
using P = yg::CYZConvert<PlainVendorTables>;

TEST(GatewayConvert, ExchangesCurrenciesAndStockTypes) {
  // Numbers 96 and 0 both give the empty id, so only non-empty ids are checked going back the
  // other way.
  const std::pair<int, const char*> ex[] = {{1, "SSE"},  {2, "SZSE"},   {97, "SHFE"}, {98, "DCE"},
                                            {99, "CZCE"}, {100, "CFFEX"}, {96, ""},    {0, ""}};
  for (auto [n, id] : ex) {
    EXPECT_STREQ(K::ExchangeIdFromNum(n), id) << n;
    if (*id) {
      EXPECT_EQ(K::ExchangeNumFromId(id), n) << id;
    }
  }
  // The id lookup ignores case. Unknown, empty and null ids all give 96, the number whose id is
  // empty.
  const std::pair<const char*, int> ids[] = {{"sse", 1}, {"Szse", 2}, {"INE", 96}, {"", 96}, {nullptr, 96}};
  for (auto [id, n] : ids) EXPECT_EQ(K::ExchangeNumFromId(id), n) << (id ? id : "null");

  struct St {
    const char* ex;
    char cls;
    int covered;  // the vendor with securities rows
    int plain;    // the vendor without
  };
  // The futures exchanges agree between the two vendors; only SSE and SZSE differ. Lookups ignore
  // case ("cffex", "sse"). Some classes give 0 ('7' and '4' on CZCE, '7' on DCE). SHFE gives 48
  // for '7' and '0' as it does for '1', and CFFEX gives 51 for '9' as for '7'.
  const St st[] = {
      {"CZCE", '1', 50, 50}, {"CZCE", '2', 31, 31}, {"CZCE", '6', 31, 31}, {"CZCE", '3', 53, 53},
      {"CZCE", '7', 0, 0},   {"CZCE", '4', 0, 0},   {"DCE", '1', 49, 49},  {"DCE", '6', 30, 30},
      {"DCE", '3', 52, 52},  {"DCE", '7', 0, 0},    {"SHFE", '1', 48, 48}, {"SHFE", '2', 29, 29},
      {"SHFE", '7', 48, 48}, {"SHFE", '0', 48, 48}, {"CFFEX", '2', 32, 32}, {"CFFEX", '7', 51, 51},
      {"cffex", '9', 51, 51}, {"SSE", '1', 2, 0},   {"SSE", '2', 2, 0},    {"SSE", '6', 27, 0},
      {"sse", '7', 28, 0},   {"SZSE", '3', 2, 0},   {"SZSE", '6', 27, 0},  {"SZSE", 'x', 2, 0},
      {"INE", '1', 0, 0},    {"", '1', 0, 0},
  };
  for (const St& s : st) {
    EXPECT_EQ(K::StockTypeOf(s.ex, s.cls), s.covered) << s.ex << " " << s.cls;
    EXPECT_EQ(P::StockTypeOf(s.ex, s.cls), s.plain) << s.ex << " " << s.cls;
  }

  // An empty currency id is taken as CNY (1), and "usd" matches in lower case.
  EXPECT_EQ(K::MoneyTypeFromCurrencyId(""), 1);
  EXPECT_EQ(K::MoneyTypeFromCurrencyId("usd"), 2);
  EXPECT_EQ(K::MoneyTypeFromCurrencyId("HKD"), 4);
  EXPECT_EQ(K::MoneyTypeFromCurrencyId("CNY"), 1);
}

TEST(GatewayConvert, CodesBothWays) {
  // Pack value to vendor character, and the vendor character read back.
  struct Row {
    const char* what;
    int pack;
    char vendor;
    int back;
  };
  // These rows are not all round trips. Directions 0 and 39 send 0 and read back 0. Offsets 4 and
  // 0 also send 0, but read back as 2, because a zero offset character reads as 2. A covered hedge
  // type of 0 or 9 sends the default '1' and reads back as 1.
  const Row rows[] = {
      {"direction", 1, '0', 1},   {"direction", 2, '1', 2},   {"direction", 0, 0, 0},    {"direction", 39, 0, 0},
      {"offset", 1, '0', 1},      {"offset", 2, '1', 2},      {"offset", 3, '3', 3},     {"offset", 4, 0, 2},
      {"offset", 0, 0, 2},        {"covered hedge", 1, '1', 1}, {"covered hedge", 2, '3', 2},
      {"covered hedge", 3, '2', 3}, {"covered hedge", 4, '4', 4}, {"covered hedge", 0, '1', 1},
      {"covered hedge", 9, '1', 1}, {"plain hedge", 1, '1', 1}, {"plain hedge", 2, '3', 2},
      {"plain hedge", 3, '2', 3}, {"plain hedge", 4, 0, 0},   {"plain hedge", 0, '1', 1},
  };
  // The what text picks the pair of functions. Any text not matched above falls to the plain
  // vendor's hedge pair.
  for (const Row& r : rows) {
    const std::string what = r.what;
    char vendor = 0;
    int back = 0;
    if (what == "direction") {
      vendor = K::DirectionFromBSType(r.pack);
      back = K::BSTypeFromDirection(vendor);
    } else if (what == "offset") {
      vendor = K::OffsetFlagFromOCType(r.pack);
      back = K::OCTypeFromOffsetFlag(vendor);
    } else if (what == "covered hedge") {
      vendor = K::HedgeFlagFromHedgeType(r.pack);
      back = K::HedgeTypeFromHedgeFlag(vendor);
    } else {
      vendor = P::HedgeFlagFromHedgeType(r.pack);
      back = P::HedgeTypeFromHedgeFlag(vendor);
    }
    EXPECT_EQ(vendor, r.vendor) << r.what << " " << r.pack;
    EXPECT_EQ(back, r.back) << r.what << " " << r.pack;
  }
  // Under the plain vendor, '5' has a name but no type row, and '4' has no type row either; both
  // read as 0.
  EXPECT_EQ(P::HedgeTypeFromHedgeFlag('5'), 0);
  EXPECT_EQ(P::HedgeTypeFromHedgeFlag('4'), 0);

  // The covered flag: CoveredType 1 is '4' where the vendor has one.
  const std::pair<int, char> coveredOut[] = {{1, '4'}, {0, '1'}, {2, '1'}, {-1, '1'}};
  // Only covered type 1 gives '4'; 0, 2 and -1 all fall to '1'. The plain vendor gives '1' for
  // every one of these values.
  for (auto [t, f] : coveredOut) {
    EXPECT_EQ(K::HedgeFlagFromCoveredType(t), f) << t;
    EXPECT_EQ(P::HedgeFlagFromCoveredType(t), '1') << t;
  }
  const std::pair<char, int> coveredIn[] = {{'4', 1}, {'1', 0}, {'3', 0}, {'\0', 0}};
  // Only '4' reads as covered.
  for (auto [f, t] : coveredIn) {
    EXPECT_EQ(K::CoveredTypeOf(f), t) << f;
    EXPECT_EQ(P::CoveredTypeOf(f), 0) << f;
  }
  // The plain vendor's kCoveredFlag is 0, yet a zero flag still reads as 0, not as covered.
  EXPECT_EQ(P::CoveredTypeOf('\0'), 0);

  // '1' and the unknown 'x' both give 0, '2' gives 1 and '3' gives 2. Only '3' counts as a short
  // position.
  const std::pair<char, int> posi[] = {{'1', 0}, {'2', 1}, {'3', 2}, {'x', 0}};
  for (auto [p, t] : posi) {
    EXPECT_EQ(K::BSTypeFromPosiDirection(p), t) << p;
    EXPECT_EQ(K::IsShortPosition(p), p == '3' ? 1 : 0) << p;
  }
  // IsOptionType is true exactly for the characters whose right type is non-zero.
  const std::pair<char, int> options[] = {{'1', 67}, {'2', 80}, {'3', 0}, {'\0', 0}};
  for (auto [o, t] : options) {
    EXPECT_EQ(K::RightTypeFromOptionsType(o), t) << o;
    EXPECT_EQ(K::IsOptionType(o), t != 0) << o;
  }
  const std::pair<char, int> dates[] = {{'1', 1}, {'2', 2}, {'3', 0}};
  for (auto [d, t] : dates) EXPECT_EQ(K::HoldPropFromPositionDate(d), t) << d;
}

using NameFn = char* (*)(char, char*, std::size_t);

TEST(GatewayConvert, NamesNeverKeepTheBuffer) {
  struct Row {
    NameFn f;
    char c;
    const char* name;
  };
  // Each function writes into the caller's buffer and returns it. An unknown code writes the empty
  // string over the old contents. OffsetName gives the same name for '4' and '1'.
  const Row rows[] = {
      {K::DirectionName, '0', "买"},      {K::DirectionName, '1', "卖"},      {K::DirectionName, '2', ""},
      {K::PosiDirectionName, '1', "净"},  {K::PosiDirectionName, '2', "买"},  {K::PosiDirectionName, '3', "卖"},
      {K::PosiDirectionName, '4', ""},    {K::RightSideName, '2', "权利"},    {K::RightSideName, '3', "义务"},
      {K::RightSideName, '1', ""},        {K::OffsetName, '0', "开仓"},       {K::OffsetName, '3', "平今"},
      {K::OffsetName, '4', "平仓"},       {K::OffsetName, '1', "平仓"},       {K::OptionsTypeName, '1', "认购"},
      {K::OptionsTypeName, '2', "认沽"},  {K::OptionsTypeName, '3', ""},      {K::PositionDateName, '1', "今仓"},
      {K::PositionDateName, '2', "昨仓"}, {K::PositionDateName, '3', ""},     {K::AvailabilityName, '1', "有效"},
      {K::AvailabilityName, '3', ""},     {K::HedgeName, '1', "投机"},        {K::HedgeName, '2', "套利"},
      {K::HedgeName, '3', "保值"},        {K::HedgeName, '4', "备兑"},        {K::HedgeName, '5', ""},
      {P::HedgeName, '5', "做市商"},      {P::HedgeName, '4', ""},            {K::CoveredTypeNameOf, '4', "备兑"},
      {K::CoveredTypeNameOf, '1', "非备兑"}, {P::CoveredTypeNameOf, '4', "非备兑"},
      {K::TradeTypeName, '#', "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓"},
      {P::TradeTypeName, '#', "组合持仓拆分为单一持仓"}, {K::TradeTypeName, '0', "普通成交"},
      {K::TradeTypeName, '1', "期权执行"}, {K::TradeTypeName, '2', "OTC成交"}, {K::TradeTypeName, '3', "期转现衍生成交"},
      {K::TradeTypeName, '4', "组合衍生成交"}, {K::TradeTypeName, '9', ""},   {P::TradeTypeName, '\0', ""},
  };
  for (const Row& r : rows) {
    // One scratch buffer for every call, as the reply builders use it.
    char buf[96] = "the previous field's name";
    // The result must be the buffer pointer itself, not some other string.
    EXPECT_EQ(r.f(r.c, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, r.name) << r.c;
  }
  char name[32] = "keep";
  // The empty currency id is named as CNY; the "keep" text must not survive the call.
  EXPECT_STREQ(K::MoneyNameFromCurrencyId("", name, sizeof name), "人民币");
  EXPECT_STREQ(K::MoneyNameFromCurrencyId("usd", name, sizeof name), "美元");
  EXPECT_STREQ(K::MoneyNameFromCurrencyId("HKD", name, sizeof name), "港币");
}

TEST(GatewayConvert, NamesCutOnACharacter) {
  // "人民币" is three two-byte characters: a buffer of 4 holds one and the
  // terminator, never a lead byte without its trail.
  const std::pair<std::size_t, const char*> cuts[] = {{1, ""}, {2, ""}, {3, "人"}, {4, "人"}, {5, "人民"}, {7, "人民币"}};
  // A size n holds at most n-1 bytes plus the terminator. The text needs 6 bytes plus 1, so 7
  // holds all of it. With 4, only 3 bytes are usable; the second character would end at byte 5, so
  // it is dropped.
  for (auto [size, want] : cuts) {
    char buf[8];
    // The 'x' fill lets buf[size] show a write past the given size. Sizes stay below 8, so that
    // check reads inside buf.
    std::memset(buf, 'x', sizeof buf);
    K::MoneyNameFromCurrencyId("", buf, size);
    EXPECT_STREQ(buf, want) << size;
    EXPECT_EQ(buf[size], 'x') << "wrote past " << size;
  }
  // A null buffer gives null back.
  EXPECT_EQ(K::DirectionName('0', nullptr, 8), nullptr);
}

TEST(GatewayConvert, PriceTypesAndCodeStyle) {
  struct Row {
    int att, mt;
    const char* sent;  // OrderPriceType, TimeCondition, VolumeCondition
    int back;
    const char* name;
  };
  // Several pairs send the same "231", and "231" reads back as 0. So (0,1) and (9,7) do not round
  // trip, and (5,2) reads "111" back as 0 while (3,1) reads it as 1. The attribute passed in
  // decides the read.
  const Row rows[] = {
      {0, 5, "433", 5, "全额成交或撤消"}, {0, 1, "231", 0, "对手方最优价"}, {3, 1, "111", 1, "市价"},
      {6, 4, "311", 4, "市价FAK"},        {9, 7, "231", 0, "限价GFD"},      {5, 2, "111", 0, "市价"},
      // Attribute 8 is sent by the rows of the other attributes and named by them.
      {8, 2, "111", 0, "市价"},           {8, 0, "231", 0, "限价"},
  };
  for (const Row& r : rows) {
    const K::PriceType p = K::PriceTypeFromMarketOrderType(r.att, r.mt);
    EXPECT_EQ(std::string({p.OrderPriceType, p.TimeCondition, p.VolumeCondition}), r.sent) << r.att << "/" << r.mt;
    // The three fields are read back under the same attribute that sent them.
    EXPECT_EQ(K::MarketOrderTypeFromPriceType(r.att, p.OrderPriceType, p.TimeCondition, p.VolumeCondition), r.back);
    char name[64];
    EXPECT_STREQ(K::PriceTypeName(r.att, r.mt, name, sizeof name), r.name);
  }
  // Attribute 0 is false even with a code, 6 is true without one, and 8 depends only on whether a
  // code is given.
  EXPECT_FALSE(K::ShowAsContract(0, "abcd"));
  EXPECT_TRUE(K::ShowAsContract(6, nullptr));
  EXPECT_FALSE(K::ShowAsContract(8, nullptr));
  EXPECT_TRUE(K::ShowAsContract(8, "m2601"));
}

TEST(GatewayNumbers, NearZeroAndInvalid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    bool nearZero, outOfRange, invalid;
  };
  // Near zero means a magnitude below 1e-10: 0.5e-10 counts, 1e-10 does not. Out of range means
  // beyond 1e15 (2e15 is out), plus NaN and the infinities. In every row, invalid is exactly near
  // zero or out of range.
  const Row rows[] = {
      {0.0, true, false, true},      {-0.0, true, false, true},    {0.5e-10, true, false, true},
      {-0.5e-10, true, false, true}, {1e-10, false, false, false}, {-1e-10, false, false, false},
      {1.0, false, false, false},    {1e15, false, false, false},  {-1e15, false, false, false},
      {2e15, false, true, true},     {-2e15, false, true, true},   {nan, false, true, true},
      {inf, false, true, true},      {-inf, false, true, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(yg::IsNearZero(r.x), r.nearZero) << r.x;
    EXPECT_EQ(yg::IsOutOfRange(r.x), r.outOfRange) << r.x;
    EXPECT_EQ(yg::IsInvalidValue(r.x), r.invalid) << r.x;
  }
  // NaN, out-of-range values and zero all count 0 places.
  EXPECT_EQ(yg::CountDecimals(nan), 0);
  EXPECT_EQ(yg::CountDecimals(2e15), 0);
  EXPECT_EQ(yg::CountDecimals(0.0), 0);
}

// Price ticks and prices: Python's Decimal counts the places of each
// value's shortest text, computed when the test runs.  The counts agree for
// values of this size; for large values with many places the fraction's
// error grows past the 1e-10 the rule allows.
TEST(GatewayNumbers, CountDecimalsMatchesPythonDecimal) {
  // An empty path means no interpreter with the decimal module was found, and the requirement on
  // the next line is not met.
  const std::string python = yz::test::FindPython("decimal");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with decimal");
  const std::vector<double> values = {
      2.0,  3.5,   -2.5,   0.25,  0.12345, 0.123456, 3.01,   -3.01,   0.29,  1e-7,   0.1234567, 12.34,
      -0.05, 99.99, 0.0125, 2.2,   5.55,    7.77,     0.07,   0.09,    0.3333, 1.001, 20.02,     0.00005,
      0.99999, -0.00001, 100.25, 0.6, 1234.5, 8.125,  0.1,    0.3,     0.7,   1.7,    45.06,     3.14159,
      1,    10,    0.5,    0.2,   0.01,    0.005,    0.001,  0.0001,  0.0005, 0.0002, 0.000001,  0.33333};
  std::ostringstream text;
  // Seventeen digits let Python's float() rebuild each exact double. For 0.1 the text is
  // 0.10000000000000001, float() gives 0.1 again, and repr gives "0.1".
  text.precision(17);
  for (double v : values) text << v << " ";
  // The script negates the exponent of the normalized Decimal and clamps it to 0..6. 2.0
  // normalizes to 2, so 0. 10 normalizes to 1E+1, giving -1, clamped to 0. 1e-7 gives 7, clamped
  // to 6.
  const std::string code =
      "import sys\nfrom decimal import Decimal\n"
      "for a in sys.argv[1].split():\n"
      "    e = Decimal(repr(float(a))).normalize().as_tuple().exponent\n"
      "    print(min(max(-e, 0), 6))\n";
  // All values go in as one argument, which the script splits on whitespace.
  const yz::test::RunResult r = yz::test::RunProgram(python, {"-c", code, text.str()});
  ASSERT_TRUE(r.ok()) << r.output;
  std::istringstream in(r.output);
  for (double v : values) {
    // Starting at -1 makes a missing output line fail the comparison instead of matching a count
    // of 0.
    int expected = -1;
    in >> expected;
    EXPECT_EQ(yg::CountDecimals(v), expected) << v;
  }
}

}  // namespace YZ_TEST_UNIT
