// The XSpeed conversions as tables: every code function swept over a range
// of values against its table as the plug-in's users expect it, the texts
// case-blind, and every name against iconv's GBK of the UTF-8 text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gbk_iconv.h"
#include "yz/xspeed/codes.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using C = DFITCSEC::CYZXSpeedConvert;
using DFITCSEC::NameBuffer;

// Every value a code function is asked for: past both ends of every table,
// the characters of the lock, combination and exercise codes included.
constexpr int kSweepFirst = -3;
// From -3 to 320 the sweep crosses every table's highest key (184 for buy and sell, 105 for order
// types) and the 43 to 46 lock and combination codes on both sides.
constexpr int kSweepLast = 320;

// One code function and its expected mapping: a listed input gives its row, and every other swept
// input gives other.
struct CodeTable {
  const char* what;
  // A plain function pointer; the AccAtt forms are bound by captureless lambdas, which convert to
  // it.
  int (*convert)(int);
  std::map<int, int> rows;
  int other;  // the result for every value not in rows
};

TEST(XSpeedCodes, CodeTablesOverTheirRange) {
  // The rows differ in small ways: the stock form maps 4 to 1 while AccAtt 0 leaves 4 at -1,
  // AccAtt 3 and -1 map nothing, and FromVendorOrderType gives AccAtt 9 the same table as AccAtt
  // 0.
  const CodeTable tables[] = {
      {"ToVendorBSType", C::ToVendorBSType,
       {{1, 1}, {2, 2}, {10, 42}, {11, 43}, {12, 41}, {13, 29}, {14, 30}, {183, 47}, {184, 48}}, 0},
      {"FromVendorBSType", C::FromVendorBSType,
       {{1, 1}, {2, 2}, {42, 10}, {43, 11}, {41, 12}, {29, 13}, {30, 14}, {47, 183}, {48, 184}}, 0},
      {"ToVendorOrderType (stock form)", [](int v) { return C::ToVendorOrderType(v); },
       {{0, 0}, {2, 2}, {4, 1}, {5, 1}, {6, 101}, {7, 102}, {8, 103}, {9, 104}, {10, 105}}, -1},
      {"ToVendorOrderType AccAtt 0", [](int v) { return C::ToVendorOrderType(0, v); },
       {{0, 0}, {2, 2}, {5, 1}, {6, 101}, {7, 102}, {8, 103}, {9, 104}, {10, 105}}, -1},
      {"ToVendorOrderType AccAtt 6", [](int v) { return C::ToVendorOrderType(6, v); },
       {{0, 1}, {2, 3}, {4, 2}, {5, 2}, {7, 4}, {9, 5}}, -1},
      {"ToVendorOrderType AccAtt 3", [](int v) { return C::ToVendorOrderType(3, v); }, {}, -1},
      {"ToVendorOrderType AccAtt -1", [](int v) { return C::ToVendorOrderType(-1, v); }, {}, -1},
      {"FromVendorOrderType AccAtt 6", [](int v) { return C::FromVendorOrderType(6, v); },
       {{1, 0}, {2, 4}, {3, 2}, {4, 7}, {5, 9}}, -1},
      {"FromVendorOrderType AccAtt 0", [](int v) { return C::FromVendorOrderType(0, v); },
       {{0, 0}, {1, 5}, {2, 2}, {101, 6}, {102, 7}, {103, 8}, {104, 9}, {105, 10}}, -1},
      {"FromVendorOrderType AccAtt 9", [](int v) { return C::FromVendorOrderType(9, v); },
       {{0, 0}, {1, 5}, {2, 2}, {101, 6}, {102, 7}, {103, 8}, {104, 9}, {105, 10}}, -1},
      {"FromVendorEntrustState", C::FromVendorEntrustState,
       {{0, 0}, {1, 11}, {2, 2}, {3, 3}, {4, 12}, {5, 7}, {6, 8}, {8, 6}}, -1},
      {"ToVendorOCType", C::ToVendorOCType, {{1, 1}, {2, 2}, {4, 8}}, 0},
      {"FromVendorOCType", C::FromVendorOCType, {{1, 1}, {2, 2}}, 0},
      {"ToVendorCoveredFlag", C::ToVendorCoveredFlag, {{1, 1}}, 0},
      {"FromVendorCoveredFlag", C::FromVendorCoveredFlag, {{1, 1}}, 0},
      {"OptionStockType", C::OptionStockType, {{1, 27}, {2, 28}}, 0},
      {"ExerciseStyleCode", C::ExerciseStyleCode, {{0, 85}, {1, 69}}, 0},
      {"CallPutCode", C::CallPutCode, {{1, 67}, {2, 80}}, 0},
      {"ToVendorLockType", C::ToVendorLockType, {{43, 10}, {44, 11}}, 0},
      {"ToVendorComboType", C::ToVendorComboType, {{45, 19}, {46, 20}}, 0},
  };
  for (const CodeTable& t : tables) {
    for (int v = kSweepFirst; v <= kSweepLast; ++v) {
      const auto row = t.rows.find(v);
      // The message names the function and the input, since one loop checks every table over all
      // 324 values.
      EXPECT_EQ(t.convert(v), row != t.rows.end() ? row->second : t.other) << t.what << " of " << v;
    }
  }
}

// Only side 2 gives a nonzero Direction: covered flag 1 gives 2 and any other flag gives 1; sides
// 0, 1 and 3 give 0 whatever the flag.
TEST(XSpeedCodes, PositionDirection) {
  // side, covered flag -> Direction
  const int cases[][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 1, 0}, {2, 0, 1}, {2, 2, 1}, {2, 1, 2}};
  for (const auto& c : cases) EXPECT_EQ(C::PositionDirection(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(XSpeedCodes, TextsIgnoreCase) {
  // Matching ignores case but takes the whole text: SSE and S give 0, and so do an empty text and
  // null.
  const std::pair<const char*, int> exchanges[] = {{"SH", 1}, {"SZ", 2}, {"sh", 1}, {"Sz", 2}, {"sZ", 2},
                                                   {"SSE", 0}, {"S", 0}, {"", 0}, {nullptr, 0}};
  for (auto [text, num] : exchanges) EXPECT_EQ(C::FromExchangeCode(text), num) << (text ? text : "null");

  const std::pair<const char*, int> currencies[] = {{"RMB", 1}, {"usd", 2}, {"HkD", 4}, {"EUR", 0},
                                                    {"RMBX", 0}, {"", 0}, {nullptr, 0}};
  for (auto [text, type] : currencies) EXPECT_EQ(C::FromMoneyTypeText(text), type) << (text ? text : "null");

  // kks and cnsjc check that case is ignored; KSX and K check that a longer text or a prefix of a
  // known code gives 0.
  const std::pair<const char*, int> strategies[] = {{"CNSJC", 2}, {"PXSJC", 3}, {"PNSJC", 4}, {"CXSJC", 5},
                                                    {"KS", 6},    {"KKS", 7},   {"kks", 7},   {"cnsjc", 2},
                                                    {"KSX", 0},   {"K", 0},     {"", 0},      {nullptr, 0}};
  for (auto [text, code] : strategies) EXPECT_EQ(C::ComboStrategyCode(text), code) << (text ? text : "null");
}

// The vendor texts go into the vendor's fields: the rest of the field zero,
// an unknown number an empty field.
TEST(XSpeedCodes, VendorTextsIntoTheirFields) {
  // Unknown numbers (3, 0 and -1) must leave the field all zero rather than keep the x fill.
  const std::pair<int, std::string> exchanges[] = {{1, "SH"}, {2, "SZ"}, {3, ""}, {0, ""}, {-1, ""}};
  for (const auto& [num, text] : exchanges) {
    // Three bytes hold a two-letter code and its terminator; the x fill shows any byte the call
    // did not write.
    char field[3];
    std::memset(field, 'x', sizeof field);
    // ToExchangeCode returns the very field it was given.
    EXPECT_EQ(C::ToExchangeCode(num, field, sizeof field), field);
    EXPECT_EQ(std::string(field, sizeof field), text + std::string(sizeof field - text.size(), '\0')) << num;
  }
  const std::pair<int, std::string> currencies[] = {{1, "RMB"}, {2, "USD"}, {4, "HKD"}, {3, ""}, {0, ""}};
  for (const auto& [type, text] : currencies) {
    // Eight bytes for a three-letter currency, so the five bytes after it must also be cleared.
    char field[8];
    std::memset(field, 'x', sizeof field);
    C::ToMoneyTypeText(type, field, sizeof field);
    EXPECT_EQ(std::string(field, sizeof field), text + std::string(sizeof field - text.size(), '\0')) << type;
  }
}

// Turns a u8 literal, which is char8_t under C++20, into a std::string of its UTF-8 bytes.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Expected names per value, kept as UTF-8 and turned into GBK once through iconv before the
// comparison.
struct NameTable {
  const char* what;
  char* (*name)(int, NameBuffer&);
  std::map<int, std::string> rows;  // UTF-8
  // An empty other means every unlisted value must give an empty, all-zero buffer.
  std::string other;                // UTF-8; the name of every value not in rows
};

TEST(XSpeedCodes, NamesAreGbkOfTheTables) {
  const NameTable tables[] = {
      {"BuySellName", C::BuySellName, {{1, U8(u8"买")}, {2, U8(u8"卖")}}, U8(u8"未知")},
      {"OrderTypeName AccAtt 0", [](int v, NameBuffer& out) { return C::OrderTypeName(0, v, out); },
       {{0, U8(u8"限价")},
        {1, U8(u8"五档即成剩撤")},
        {2, U8(u8"五档即成剩转现价")},
        {101, U8(u8"对手方最优价")},
        {102, U8(u8"本方最优价")},
        {103, U8(u8"即成剩撤")},
        {104, U8(u8"五档即成剩撤")},
        {105, U8(u8"全额成交或撤销")}},
       ""},
      {"OrderTypeName AccAtt 6", [](int v, NameBuffer& out) { return C::OrderTypeName(6, v, out); },
       {{1, U8(u8"限价")},
        {2, U8(u8"市价")},
        {3, U8(u8"市价剩余转现价")},
        {4, U8(u8"本方最优价")},
        {5, U8(u8"最优五档剩撤")}},
       ""},
      {"OrderTypeName AccAtt 3", [](int v, NameBuffer& out) { return C::OrderTypeName(3, v, out); }, {}, ""},
      {"AccountStateName", C::AccountStateName,
       {{0, U8(u8"正常")},
        {1, U8(u8"冻结")},
        {2, U8(u8"客户卡挂失")},
        {3, U8(u8"销户")},
        {6, U8(u8"小额休眠")},
        {7, U8(u8"不合格")},
        {9, U8(u8"公司不合格")}},
       ""},
      {"TransferKindName", C::TransferKindName,
       {{50, U8(u8"初始化资金")}, {51, U8(u8"盘中资金调入")}, {52, U8(u8"盘中资金调出")}}, ""},
      {"OCTypeName", C::OCTypeName, {{1, U8(u8"开仓")}, {2, U8(u8"平仓")}}, ""},
      {"CoveredName", C::CoveredName, {{1, U8(u8"备兑")}}, U8(u8"非备兑")},
      {"DirectionName", C::DirectionName, {{0, U8(u8"权利")}, {1, U8(u8"义务")}, {2, U8(u8"备兑")}}, ""},
      {"SideName", C::SideName, {{1, U8(u8"权利")}, {2, U8(u8"义务")}}, ""},
      {"ExerciseStyleName", C::ExerciseStyleName, {{0, U8(u8"美式")}, {1, U8(u8"欧式")}}, ""},
      {"CallPutName", C::CallPutName, {{1, U8(u8"认购")}, {2, U8(u8"认沽")}}, ""},
  };
  // MoneyTypeName gives the same name as RMB for an unknown, empty or null text, whereas
  // FromMoneyTypeText gives 0 for these.
  const std::pair<const char*, std::string> money[] = {
      {"RMB", U8(u8"人民币")}, {"usd", U8(u8"美元")}, {"HKD", U8(u8"港币")},  {"EUR", U8(u8"人民币")},
      {"", U8(u8"人民币")},    {nullptr, U8(u8"人民币")}};

  // Collects each distinct UTF-8 name so iconv converts all of them in one call.
  std::set<std::string> utf8;
  for (const NameTable& t : tables) {
    for (const auto& [v, text] : t.rows) utf8.insert(text);
    utf8.insert(t.other);
  }
  for (const auto& [text, name] : money) utf8.insert(name);
  const std::map<std::string, std::string> gbk = yz::test::GbkByIconv(utf8);
  YZ_REQUIRE_PEER(!gbk.empty(), "iconv");
  // Pins one conversion to known bytes, so an iconv that converts differently stops the test
  // before it sets every expectation.
  ASSERT_EQ(yz::test::Hex(gbk.at(U8(u8"人民币"))), "c8 cb c3 f1 b1 d2");

  // Every name clears the whole buffer first: a scratch buffer passed from
  // one field to the next never shows the last name.
  auto expectName = [&](const char* out, const NameBuffer& buffer, const std::string& utf8Text, const std::string& what) {
    // at() throws for a text that was not converted, so each name used here must have been
    // collected above.
    const std::string& want = gbk.at(utf8Text);
    // The name must be written into the caller's buffer and that buffer returned.
    EXPECT_EQ(out, buffer) << what;
    // strlen stops at the first zero, so the name must hold no zero byte and must be terminated.
    EXPECT_EQ(yz::test::Hex(buffer, std::strlen(buffer)), yz::test::Hex(want)) << what;
    // Every byte after the name, up to the end of NameBuffer, must be zero, x fill included.
    EXPECT_EQ(std::string(buffer + want.size(), sizeof(NameBuffer) - want.size()),
              std::string(sizeof(NameBuffer) - want.size(), '\0'))
        << what;
  };
  for (const NameTable& t : tables) {
    for (int v = kSweepFirst; v <= kSweepLast; ++v) {
      NameBuffer buffer;
      // A fresh buffer filled with x for each value, so any byte the call leaves unwritten shows
      // in the comparison.
      std::memset(buffer, 'x', sizeof buffer);
      const auto row = t.rows.find(v);
      expectName(t.name(v, buffer), buffer, row != t.rows.end() ? row->second : t.other,
                 std::string(t.what) + " of " + std::to_string(v));
    }
  }
  for (const auto& [text, name] : money) {
    NameBuffer buffer;
    std::memset(buffer, 'x', sizeof buffer);
    // A null text is printed as null, since streaming a null char pointer is undefined.
    expectName(C::MoneyTypeName(text, buffer), buffer, name, std::string("MoneyTypeName of ") + (text ? text : "null"));
  }
}

}  // namespace YZ_TEST_UNIT
