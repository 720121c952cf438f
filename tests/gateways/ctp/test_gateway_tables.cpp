// The gateway's tables without a broker: the function-number table, the
// number translation by account attribute, the conversions, and
// CountDecimals against Python's Decimal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "yz/ctp/func_numbers.h"
#include "yz/ctp/gateway.h"
#include <yz/pack/frame.h>
#include <cstring>

namespace YZ_TEST_UNIT {

using C = CYZCTPConvert;
namespace yc = yz::ctp;

// Calls one of the name converters on a buffer that already holds "keep", so the empty names
// expected for unknown codes show that the converter overwrites the buffer and does not leave the
// old text.
std::string Name(char* (*f)(char, char*, std::size_t), char c) {
  char buf[96] = "keep";
  return f(c, buf, sizeof buf);
}

// Looks up each listed function number and checks its service class and whether it is exempt from
// login; numbers missing from the table must give nullptr.
TEST(CtpGatewayTables, ServiceOfEveryNamedNumber) {
  struct Row {
    int number;
    yc::FuncService service;
    bool exempt;
  };
  const Row rows[] = {
      {256, yc::FuncService::Served, true},       {272, yc::FuncService::Served, true},
      {12320, yc::FuncService::Served, false},    {1282, yc::FuncService::Served, false},
      {4101, yc::FuncService::Refused, false},    {4102, yc::FuncService::Refused, false},
      {4144, yc::FuncService::Refused, false},    {4146, yc::FuncService::Refused, false},
      {4153, yc::FuncService::Refused, false},    {12342, yc::FuncService::Unsupported, true},
      {12343, yc::FuncService::Unsupported, true}, {12344, yc::FuncService::Unsupported, true},
      {4230, yc::FuncService::Unsupported, false}, {1536, yc::FuncService::Unsupported, false},
      {65535, yc::FuncService::Served, false},
  };
  // Every row must be found before its fields are read, so a missing number stops that row at the
  // ASSERT.
  for (const Row& r : rows) {
    const yc::FuncNumberInfo* i = yc::FindFuncNumber(r.number);
    ASSERT_NE(i, nullptr) << r.number;
    EXPECT_EQ(i->service, r.service) << r.number;
    EXPECT_EQ(i->login_exempt, r.exempt) << r.number;
  }
  EXPECT_EQ(yc::FindFuncNumber(1), nullptr);
  EXPECT_EQ(yc::FindFuncNumber(12321), nullptr);
  // Parking and replay kinds.
  EXPECT_EQ(yc::FindFuncNumber(12317)->park_bit, yc::state::kOrders);
  EXPECT_EQ(yc::FindFuncNumber(4108)->park_bit, yc::state::kTrades);
  EXPECT_EQ(yc::FindFuncNumber(4145)->park_bit, yc::state::kExecOrders);
  EXPECT_EQ(yc::FindFuncNumber(4144)->park_bit, yc::state::kLockOrders);
  EXPECT_EQ(yc::FindFuncNumber(1281)->park_bit, 0u);
  EXPECT_EQ(yc::FindFuncNumber(1281)->replay_bit, yc::state::kPositions);
  EXPECT_EQ(yc::FindFuncNumber(4146)->replay_bit, yc::state::kPositions);
  EXPECT_EQ(yc::FindFuncNumber(4153)->replay_bit, yc::state::kCoveredStock);
}

// MapFunctionNo(number, attribute) translates a number by account attribute. The columns a0, a3,
// a8, a6, a9 and a5 hold the expected result for attributes 0, 3, 8, 6, 9 and 5, in the order of
// the calls below.
TEST(CtpGatewayTables, MapFunctionNoByAttribute) {
  struct Row {
    int number, a0, a3, a8, a6, a9, a5;
  };
  // In every row attributes 3 and 8 agree, 6 and 9 agree, and 5 keeps the number. For example,
  // 12419 becomes 1296 under 0, 12293 under 3 and 8, 4106 under 6 and 9, and stays 12419 under 5.
  // The last two rows map to themselves under all six.
  const Row rows[] = {
      {12349, 769, 12292, 12292, 4100, 4100, 12349}, {12352, 769, 12292, 12292, 4100, 4100, 12352},
      {12358, 769, 12326, 12326, 4100, 4100, 12358}, {12419, 1296, 12293, 12293, 4106, 4106, 12419},
      {12420, 1297, 12294, 12294, 4108, 4108, 12420}, {12421, 768, 12291, 12291, 4099, 4099, 12421},
      {12422, 769, 12292, 12292, 4100, 4100, 12422}, {12424, 12424, 12424, 12424, 4151, 4151, 12424},
      {12426, 12426, 12327, 12327, 4145, 4145, 12426}, {12427, 768, 12325, 12325, 4099, 4099, 12427},
      {12434, 12434, 12323, 12323, 12434, 12434, 12434}, {12435, 12435, 12435, 12435, 4144, 4144, 12435},
      {12394, 12394, 12394, 12394, 12394, 12394, 12394}, {1296, 1296, 1296, 1296, 1296, 1296, 1296},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(yc::MapFunctionNo(r.number, 0), r.a0) << r.number;
    EXPECT_EQ(yc::MapFunctionNo(r.number, 3), r.a3) << r.number;
    EXPECT_EQ(yc::MapFunctionNo(r.number, 8), r.a8) << r.number;
    EXPECT_EQ(yc::MapFunctionNo(r.number, 6), r.a6) << r.number;
    EXPECT_EQ(yc::MapFunctionNo(r.number, 9), r.a9) << r.number;
    EXPECT_EQ(yc::MapFunctionNo(r.number, 5), r.a5) << r.number;
  }
}

// Checks exchange numbers against ids in both directions, then stock types by exchange and product
// class, then the money type and currency conversions.
TEST(CtpGatewayTables, ExchangesCurrenciesAndStockTypes) {
  const std::pair<int, const char*> ex[] = {{1, "SSE"}, {2, "SZSE"}, {97, "SHFE"}, {98, "DCE"},
                                            {99, "CZCE"}, {100, "CFFEX"}, {96, ""}, {0, ""}};
  for (auto [n, id] : ex) {
    EXPECT_STREQ(C::ExchangeIdFromNum(n), id) << n;
    // Numbers 96 and 0 have no id, so only non-empty ids are checked in reverse.
    if (*id) {
      EXPECT_EQ(C::ExchangeNumFromId(id), n) << id;
    }
  }
  // Reverse lookup ignores case, and an unknown id or an empty id gives 96.
  EXPECT_EQ(C::ExchangeNumFromId("shfe"), 97);
  EXPECT_EQ(C::ExchangeNumFromId("INE"), 96);
  EXPECT_EQ(C::ExchangeNumFromId(""), 96);
  struct St {
    const char* ex;
    char cls;
    int type;
  };
  // Some classes share a type, such as CZCE '2' and '6'. Unlisted classes fall back per exchange:
  // 51 for CFFEX and 48 for SHFE. CZCE and DCE class '4' and any class on SSE give 0. Exchange ids
  // ignore case here too.
  const St st[] = {{"CZCE", '1', 50}, {"CZCE", '2', 31}, {"CZCE", '6', 31}, {"CZCE", '3', 53}, {"CZCE", '4', 0},
                   {"DCE", '1', 49},  {"DCE", '2', 30},  {"DCE", '3', 52},  {"DCE", '4', 0},   {"CFFEX", '1', 51},
                   {"CFFEX", '2', 32}, {"CFFEX", '3', 51}, {"CFFEX", '9', 51}, {"SHFE", '1', 48}, {"SHFE", '6', 29},
                   {"SHFE", '3', 48}, {"SHFE", '0', 48}, {"SSE", '1', 0},    {"dce", '1', 49}};
  for (const St& s : st) EXPECT_EQ(C::StockTypeOf(s.ex, s.cls), s.type) << s.ex << " " << s.cls;

  // Four bytes fit exactly three letters and the terminator. An unknown money type (3) must return
  // false and leave the buffer as "XYZ".
  char cur[4] = "XYZ";
  EXPECT_FALSE(C::CurrencyIdFromMoneyType(3, cur, sizeof cur));
  EXPECT_STREQ(cur, "XYZ");
  for (auto [t, id] : {std::pair<int, const char*>{1, "CNY"}, {2, "USD"}, {4, "HKD"}}) {
    ASSERT_TRUE(C::CurrencyIdFromMoneyType(t, cur, sizeof cur));
    EXPECT_STREQ(cur, id);
  }
  // An empty currency id gives money type 1, and the id match ignores case.
  EXPECT_EQ(C::MoneyTypeFromCurrencyId(""), 1);
  EXPECT_EQ(C::MoneyTypeFromCurrencyId("usd"), 2);
  EXPECT_EQ(C::MoneyTypeFromCurrencyId("HKD"), 4);
  char name[32];
  EXPECT_STREQ(C::MoneyNameFromCurrencyId("", name, sizeof name), "人民币");
  EXPECT_STREQ(C::MoneyNameFromCurrencyId("USD", name, sizeof name), "美元");
  EXPECT_STREQ(C::MoneyNameFromCurrencyId("HKD", name, sizeof name), "港币");
}

// Character and enum conversions in both directions. Most unknown inputs give 0, and the loops
// below hold the exceptions.
TEST(CtpGatewayTables, CharacterConversions) {
  EXPECT_EQ(C::DirectionFromBSType(1), '0');
  EXPECT_EQ(C::DirectionFromBSType(2), '1');
  EXPECT_EQ(C::DirectionFromBSType(39), 0);
  EXPECT_EQ(C::BSTypeFromDirection('0'), 1);
  EXPECT_EQ(C::BSTypeFromDirection('1'), 2);
  EXPECT_EQ(C::BSTypeFromDirection('x'), 0);
  EXPECT_EQ(C::BSTypeFromPosiDirection('2'), 1);
  EXPECT_EQ(C::BSTypeFromPosiDirection('3'), 2);
  EXPECT_EQ(C::BSTypeFromPosiDirection('1'), 0);
  EXPECT_EQ(C::IsShortPosition('3'), 1);
  EXPECT_EQ(C::IsShortPosition('2'), 0);
  // Hedge types 2 and 3 map to the flags '3' and '2', and the reverse table maps them back the
  // same way. Type 4 gives 0, but 0 and 9 fall back to '1'.
  const std::pair<int, char> hedge[] = {{1, '1'}, {2, '3'}, {3, '2'}, {4, 0}, {0, '1'}, {9, '1'}};
  for (auto [t, f] : hedge) EXPECT_EQ(C::HedgeFlagFromHedgeType(t), f) << t;
  // Every covered type tried, here 0 and 7, gives hedge flag '1'.
  EXPECT_EQ(C::HedgeFlagFromCoveredType(0), '1');
  EXPECT_EQ(C::HedgeFlagFromCoveredType(7), '1');
  const std::pair<char, int> hback[] = {{'1', 1}, {'2', 3}, {'3', 2}, {'5', 0}};
  for (auto [f, t] : hback) EXPECT_EQ(C::HedgeTypeFromHedgeFlag(f), t) << f;
  const std::pair<int, char> off[] = {{1, '0'}, {2, '1'}, {3, '3'}, {0, 0}, {4, 0}};
  for (auto [t, f] : off) EXPECT_EQ(C::OffsetFlagFromOCType(t), f) << t;
  // The reverse offset mapping falls back to 2 for '4' and for unknown flags such as 'x', unlike
  // the forward mapping, which gives 0 for unknown types.
  const std::pair<char, int> oback[] = {{'0', 1}, {'1', 2}, {'3', 3}, {'4', 2}, {'x', 2}};
  for (auto [f, t] : oback) EXPECT_EQ(C::OCTypeFromOffsetFlag(f), t) << f;
  EXPECT_TRUE(C::IsOptionType('1'));
  EXPECT_TRUE(C::IsOptionType('2'));
  EXPECT_FALSE(C::IsOptionType('0'));
  EXPECT_EQ(C::RightTypeFromOptionsType('1'), 67);
  EXPECT_EQ(C::RightTypeFromOptionsType('2'), 80);
  EXPECT_EQ(C::RightTypeFromOptionsType('3'), 0);
  EXPECT_EQ(C::HoldPropFromPositionDate('1'), 1);
  EXPECT_EQ(C::HoldPropFromPositionDate('2'), 2);
  EXPECT_EQ(C::HoldPropFromPositionDate('3'), 0);
}

// Each row names one code through one converter. Unknown codes must give an empty string, and
// offsets '1' and '4' share one name.
TEST(CtpGatewayTables, NameConversions) {
  struct Row {
    char* (*f)(char, char*, std::size_t);
    char c;
    const char* name;  // the buffer holds "keep" before each call
  };
  const Row rows[] = {
      {C::DirectionName, '0', "买"},         {C::DirectionName, '1', "卖"},        {C::DirectionName, '2', ""},
      {C::PosiDirectionName, '1', "净"},     {C::PosiDirectionName, '2', "买"},    {C::PosiDirectionName, '3', "卖"},
      {C::PosiDirectionName, '4', ""},       {C::RightSideName, '2', "权利"},      {C::RightSideName, '3', "义务"},
      {C::RightSideName, '1', ""},           {C::HedgeName, '1', "投机"},          {C::HedgeName, '2', "套利"},
      {C::HedgeName, '3', "保值"},           {C::HedgeName, '5', "做市商"},        {C::HedgeName, '4', ""},
      {C::OffsetName, '0', "开仓"},          {C::OffsetName, '3', "平今"},         {C::OffsetName, '4', "平仓"},
      {C::OffsetName, '1', "平仓"},          {C::OptionsTypeName, '1', "认购"},    {C::OptionsTypeName, '2', "认沽"},
      {C::OptionsTypeName, '3', ""},     {C::PositionDateName, '1', "今仓"},   {C::PositionDateName, '2', "昨仓"},
      {C::PositionDateName, '3', ""},    {C::AvailabilityName, '0', "未确认"}, {C::AvailabilityName, '1', "有效"},
      {C::AvailabilityName, '2', "冲正"},    {C::AvailabilityName, '3', ""},       {C::TradeTypeName, '0', "普通成交"},
      {C::TradeTypeName, '#', "组合持仓拆分为单一持仓"},                            {C::TradeTypeName, '9', ""},
      {C::BargTypeName, '#', "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓"}, {C::BargTypeName, '1', "期权执行"},
      {C::BargTypeName, '2', "OTC成交"},     {C::BargTypeName, '3', "期转现衍生成交"}, {C::BargTypeName, '4', "组合衍生成交"},
      {C::BargTypeName, '9', ""},
  };
  // EXPECT_EQ compares the returned std::string with the expected C string by content.
  for (const Row& r : rows) EXPECT_EQ(Name(r.f, r.c), r.name) << r.c;
}

// For each attribute and market order type, the three sent characters, the type read back from
// those characters, and the display name. The read-back is not always the input: several inputs
// collapse to limit, which reads back as 0.
TEST(CtpGatewayTables, PriceTypesBothWaysAndNames) {
  struct Row {
    int att, mt;
    const char* sent;  // OrderPriceType, TimeCondition, VolumeCondition
    int back;          // MarketOrderType read back
    const char* name;
  };
  // For example, under attribute 0 type 1 sends "231", the same as type 0, so it reads back as 0.
  // Under attribute 8 type 1 sends "111" but still reads back 0, while under attribute 3 the same
  // "111" reads back 1.
  const Row rows[] = {
      {0, 0, "231", 0, "限价"},         {0, 1, "231", 0, "对手方最优价"}, {0, 2, "331", 2, "本方最优价"},
      {0, 3, "411", 3, "即成剩余撤销"}, {0, 4, "G11", 4, "五档即成剩撤"}, {0, 5, "433", 5, "全额成交或撤消"},
      {0, 6, "G31", 6, "五档即成剩转限价"}, {3, 1, "111", 1, "市价"},      {3, 2, "231", 0, "限价"},
      {8, 1, "111", 0, "市价"},         {8, 0, "231", 0, "限价"},         {6, 1, "213", 1, "限价FOK"},
      {6, 2, "331", 2, "市价剩转限价GFD"}, {9, 3, "313", 3, "市价FOK"},   {6, 4, "311", 4, "市价FAK"},
      {9, 0, "231", 0, "限价GFD"},      {5, 2, "111", 0, "市价"},         {5, 0, "231", 0, "限价"},
  };
  for (const Row& r : rows) {
    const C::PriceType p = C::PriceTypeFromMarketOrderType(r.att, r.mt);
    // Builds a three-character string from the price type, time condition and volume condition, in
    // that order.
    EXPECT_EQ(std::string({p.OrderPriceType, p.TimeCondition, p.VolumeCondition}), r.sent) << r.att << "/" << r.mt;
    EXPECT_EQ(C::MarketOrderTypeFromPriceType(r.att, p.OrderPriceType, p.TimeCondition, p.VolumeCondition), r.back)
        << r.att << "/" << r.mt;
    char name[64];
    EXPECT_STREQ(C::PriceTypeName(r.att, r.mt, name, sizeof name), r.name) << r.att << "/" << r.mt;
  }
  // Attribute 0 never shows a contract here, even with text. Attributes 3 and 9 show one even with
  // empty text. Under attribute 8 the result depends on the text: "cu" does not, "m2601" does.
  EXPECT_FALSE(C::ShowAsContract(0, "abcd"));
  EXPECT_TRUE(C::ShowAsContract(3, ""));
  EXPECT_TRUE(C::ShowAsContract(9, ""));
  EXPECT_FALSE(C::ShowAsContract(8, "cu"));
  EXPECT_TRUE(C::ShowAsContract(8, "m2601"));
}

// Threshold checks. Near zero is strictly below 1e-10 in magnitude. Out of range is beyond 1e15 in
// magnitude, or NaN, and 1e15 itself is in range. Zero counts as an invalid value.
TEST(CtpGatewayTables, NumberHelpers) {
  EXPECT_TRUE(IsNearZero(0.5e-10));
  EXPECT_FALSE(IsNearZero(1e-10));
  EXPECT_TRUE(IsOutOfRange(1.1e15));
  EXPECT_TRUE(IsOutOfRange(-1.1e15));
  EXPECT_TRUE(IsOutOfRange(std::nan("")));
  EXPECT_FALSE(IsOutOfRange(1e15));
  EXPECT_TRUE(IsInvalidValue(0.0));
  EXPECT_FALSE(IsInvalidValue(1.0));
}

// The decimals of usual price ticks, as Python's Decimal counts them from
// the shortest text of each value.
TEST(CtpGatewayTables, CountDecimalsMatchesPythonDecimal) {
  // The test needs a Python interpreter with the decimal module, located by FindPython, and the
  // peer macro guards on that.
  const std::string python = yz::test::FindPython("decimal");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with decimal");
  const std::vector<double> ticks = {1,    10,    0.5,   0.2,    0.1,     0.05,    0.02,  0.01,  0.005, 0.001,
                                     0.0001, 0.00001, 0.29, 3.3,   1.2,     2.5,     0.125, 0.25,  0.3,   0.7,
                                     1.1,  0.15,  0.0005, 0.0002, 12.34, 100.5, 0.000001, 0.33333};
  std::ostringstream text;
  // With 17 significant digits each double's text parses back to the same double. Python then
  // takes repr, the shortest text, so 0.1 is printed as 0.10000000000000001 but read back as 0.1.
  text.precision(17);
  for (double t : ticks) text << t << " ";
  // The script normalizes each value and clamps the negated exponent to 0..6. For example, 10
  // normalizes to 1E+1, and -1 clamps to 0. 0.000001 gives 6, and 0.33333 gives 5.
  const std::string code =
      "import sys\nfrom decimal import Decimal\n"
      "for a in sys.argv[1].split():\n"
      "    e = Decimal(repr(float(a))).normalize().as_tuple().exponent\n"
      "    print(min(max(-e, 0), 6))\n";
  const yz::test::RunResult r = yz::test::RunProgram(python, {"-c", code, text.str()});
  ASSERT_TRUE(r.ok()) << r.output;
  // Python prints one count per line in tick order, and the counts are read back in that same
  // order.
  std::istringstream in(r.output);
  for (double t : ticks) {
    int expected = -1;
    in >> expected;
    EXPECT_EQ(CountDecimals(t), expected) << t;
  }
}

}  // namespace

namespace YZ_TEST_UNIT {
// The reply header: pushes, records without a number, errors and cached
// answers.
TEST(CtpGatewayTables, ReplyHeaderForms) {
  // Builds reply headers for a push, a cached answer, an error, and a pending record without a
  // serial number, and reads each one back.
  CYZCTP c;
  // GetPackageInfo must return 1 for a well-formed header. The body is unpacked only when ErrCode
  // is not negative, so after an error the previous pack contents stay.
  auto read = [](yz::ctp::SendPack& p, yz::pack::gw::CPackage* pack, yz::pack::PackageInfo* info) {
    int length = 0;
    const char* bytes = p.GetPackages(length);
    ASSERT_EQ(yz::pack::gw::GetPackageInfo(bytes, length, info), 1);
    if (info->ErrCode >= 0) yz::pack::gw::UnPackage(bytes, length, info, pack);
  };
  yz::ctp::SendPack push;
  push.SetReqNum(9);
  // With no response and no pending record, the header takes the push form. The member
  // MapFunctionNo uses the gateway's current attribute, 0 by default, so 12419 becomes 1296 as in
  // the table test.
  c.BuildReplyHeader(&push, c.MapFunctionNo(12419), nullptr, nullptr);
  push.NewRecord();
  push.SetFieldValue("OrderSysID", "1");
  push.AddRecord();
  yz::pack::PackageInfo info{};
  yz::pack::gw::CPackage pack;
  read(push, &pack, &info);
  EXPECT_EQ(info.FuncID, 1296) << "attribute 0 until an account pack says otherwise";
  // The ReqNum of 9 set above is replaced by 0 in a push.
  EXPECT_EQ(info.ReqNum, 0);
  EXPECT_EQ(pack.GetHeadInt("PushDataFlag"), 1);
  EXPECT_EQ(pack.GetHeadInt("PushDataType"), 4);

  // A pending record with Serial set gives the reply its ReqNum (41). The cached ErrorID -100001
  // still yields ErrCode 0.
  PendingRequest r;
  r.Serial = 3;
  r.ReqNum = 41;
  CThostFtdcRspInfoField cached{};
  cached.ErrorID = -100001;
  yz::ctp::SendPack reply;
  c.BuildReplyHeader(&reply, 1296, &cached, &r);
  read(reply, &pack, &info);
  EXPECT_EQ(info.FuncID, 1296);
  EXPECT_EQ(info.ReqNum, 41);
  EXPECT_EQ(info.ErrCode, 0);

  // A real error ID (31) yields ErrCode -1.
  CThostFtdcRspInfoField error{};
  error.ErrorID = 31;
  std::strcpy(error.ErrorMsg, "资金不足");
  c.BuildReplyHeader(&reply, 1296, &error, &r);
  read(reply, &pack, &info);
  EXPECT_EQ(info.ErrCode, -1);

  // A record without a number leaves the pack as it was.
  PendingRequest none;
  // The pending record has no serial number, so BuildReplyHeader must leave FuncID 7 in place.
  yz::ctp::SendPack untouched;
  untouched.SetFuncID(7);
  c.BuildReplyHeader(&untouched, 1296, &error, &none);
  EXPECT_EQ(untouched.GetFuncID(), 7);
  // A fresh gateway has no valid investor index, including 0.
  EXPECT_FALSE(c.IsInvestorIndexValid(0));
  EXPECT_FALSE(c.IsInvestorIndexValid(-1));
}
}  // namespace

namespace YZ_TEST_UNIT {
// Makes a one-record reply pack carrying SNO and, when errorCode is not null, an ErrorCode field.
// A pack without ErrorCode counts as a reply without its result.
std::unique_ptr<yz::ctp::SendPack> BatchReply(int sno, const char* errorCode) {
  std::unique_ptr<yz::ctp::SendPack> p = CYZCTP::NewSendPack();
  p->NewRecord();
  p->SetFieldInt("SNO", sno);
  if (errorCode != nullptr) p->SetFieldValue("ErrorCode", errorCode);
  p->AddRecord();
  return p;
}

// Pending records of one COM_Send: completeness, the shared reply by SNO,
// the batch drop, and the oldest pending record of a function.
TEST(CtpGatewayTables, PendingRecordsAndBatches) {
  // The section object holds c.Lock() for the whole test while the pending table is used.
  CYZCTP c;
  MLocalSection hold(c.Lock());
  // A batch with no records is already complete.
  EXPECT_TRUE(c.IsBatchComplete(5)) << "no records";
  for (int n : {1, 2, 3}) {
    PendingRequest* r = c.AddPendingRequest(n);
    // A new pending record starts with two retries.
    EXPECT_EQ(r->Retries, 2);
    r->SendNo = 5;
    r->FuncNo = 12353;
  }
  PendingRequest* other = c.AddPendingRequest(4);
  other->ReqNum = 6;
  other->SendNo = 6;
  other->FuncNo = 12352;
  PendingRequest* cancel = c.AddPendingRequest(7);
  cancel->FuncNo = 12352;
  // Serials 4 and 7 both carry function 12352, and the earlier one, serial 4, is returned.
  const PendingRequest* oldest = c.FindPendingByFunction(12352);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->Serial, 4);
  EXPECT_EQ(oldest->ReqNum, 6);
  EXPECT_EQ(c.FindPendingByFunction(769), nullptr);

  for (int n : {1, 2, 3}) EXPECT_NE(c.FindPendingRequest(n), nullptr);
  PendingRequest* r1 = c.AddPendingRequest(11);
  PendingRequest* r2 = c.AddPendingRequest(12);
  PendingRequest* r3 = c.AddPendingRequest(13);
  // Batch 8 holds serials 11, 12 and 13 with SNOs 30, 10 and 20. Serial 12 has no ErrorCode yet
  // and serial 13 has no reply at all.
  for (PendingRequest* r : {r1, r2, r3}) r->SendNo = 8;
  r1->ReplyPack = BatchReply(30, "0");
  r2->ReplyPack = BatchReply(10, nullptr);
  EXPECT_FALSE(c.IsBatchComplete(8)) << "a reply without its result";
  r2->ReplyPack->SetFieldValue("ErrorCode", "-1");
  r3->ReplyPack = BatchReply(20, "0");
  EXPECT_TRUE(c.IsBatchComplete(8));

  // The shared reply takes every record's result in number order: appended,
  // or before the record with the same SNO (20 here).
  const std::unique_ptr<yz::ctp::SendPack> shared = BatchReply(20, "x");
  // Tracing the serial order: SNO 30 is appended to [20], giving [20,30]. SNO 10 is appended,
  // giving [20,30,10]. SNO 20 goes before the existing SNO 20 record, giving [20,20,30,10].
  c.ShareBatchReply(shared.get(), 8);
  std::vector<int> snos;
  for (int i = 0; i < shared->GetRecordCount(); ++i) {
    shared->GotoRecord(i);
    snos.push_back(shared->GetFieldInt("SNO"));
  }
  EXPECT_EQ(snos, (std::vector<int>{20, 20, 30, 10}));

  // DropBatch removes every record of send number 8 and leaves other batches alone.
  c.DropBatch(8);
  EXPECT_EQ(c.FindPendingRequest(11), nullptr);
  EXPECT_EQ(c.FindPendingRequest(13), nullptr);
  EXPECT_NE(c.FindPendingRequest(4), nullptr);
  c.DropPendingRequest(4);
  // Dropping an unknown serial number has no effect.
  c.DropPendingRequest(99);
  EXPECT_EQ(c.FindPendingRequest(4), nullptr);
  // Serials 1, 2, 3 and 7 remain.
  EXPECT_EQ(c.PendingCount(), 4u);
}

// A connection reports to the sink it was made with, whose result is the
// report's; one made without a sink reports to nobody (-1).
TEST(CtpGatewayTables, ReportsGoToTheSinkTheConnectionWasMadeWith) {
  // Records what the sink heard: the connection pointer, each report kind, and the FuncID of the
  // last report whose data parses.
  struct Heard {
    const void* connection = nullptr;
    std::vector<int> kinds;
    int funcId = -1;
  };
  Heard heard;
  // The owner pointer is the Heard object. The returned 7 is what ReplyToHost must pass back to
  // its caller.
  const yz::gateway::HostSink::Notify notify = [](const void* owner, const void* connection, int kind,
                                                  const char* data, int len) {
    Heard& h = *static_cast<Heard*>(const_cast<void*>(owner));
    h.connection = connection;
    h.kinds.push_back(kind);
    yz::pack::PackageInfo info{};
    if (data != nullptr && yz::pack::gw::GetPackageInfo(data, len, &info) == 1) h.funcId = info.FuncID;
    return 7;
  };
  CYZCTP own(yz::gateway::HostSink(notify, &heard));
  CYZCTP none;
  // Once the front is awaited, the connect callback reports CallbackConnected to the sink before
  // the data report below.
  own.SetAwait(yc::state::kFront);
  own.OnTdFrontConnected();
  yz::ctp::SendPack reply;
  reply.SetFuncID(1296);
  EXPECT_EQ(own.ReplyToHost(CallbackData, &reply), 7);
  EXPECT_EQ(heard.connection, &own);
  EXPECT_EQ(heard.kinds, (std::vector<int>{CallbackConnected, CallbackData}));
  EXPECT_EQ(heard.funcId, 1296);
  // A gateway built without a sink returns -1, and the shared sink is not called, so it has still
  // heard only two reports.
  EXPECT_EQ(none.ReplyToHost(CallbackData, &reply), -1);
  EXPECT_EQ(heard.kinds.size(), 2u);
}
}  // namespace

namespace YZ_TEST_UNIT {
// A request pack holding a password, decoded as the dispatcher decodes one,
// is wiped before it is freed: no byte of its records' text stays.  A pack
// without one is freed as it is.
TEST(CtpGatewayTables, RequestPacksHoldingPasswordsAreWiped) {
  // Three password fields count as secret, one of them in lower case, while BankID does not.
  struct Case {
    const char* field;
    bool secret;
  };
  for (const Case& k :
       {Case{"TradePwd", true}, Case{"BankPwd", true}, Case{"fundpwd", true}, Case{"BankID", false}}) {
    SCOPED_TRACE(k.field);
    yz::ctp::SendPack send;
    send.NewRecord();
    send.SetFieldValue("Account", "00001");
    send.SetFieldEncrypt(k.field, "S3cretS3cret");
    send.AddRecord();
    int length = 0;
    const char* bytes = send.GetPackages(length);
    ASSERT_NE(bytes, nullptr);
    // The pack is freed through CYZCTP::DeletePack when the unique_ptr leaves scope.
    std::unique_ptr<yz::ctp::RecvPack, void (*)(yz::ctp::RecvPack*)> owned(
        CYZCTP::NewRecvPack(), [](yz::ctp::RecvPack* p) { CYZCTP::DeletePack(p); });
    yz::ctp::RecvPack* pack = owned.get();
    yz::pack::PackageInfo info{};
    ASSERT_EQ(yz::pack::gw::GetPackageInfo(bytes, length, &info), 1);
    // The pack is decoded with the header's Total as the length.
    yz::pack::gw::UnPackage(bytes, info.Total, &info, pack);
    pack->MoveFirst();
    auto& lines = pack->GetData()->m_RecordLines;
    // The whole capacity is copied, not just the text up to the first NUL, so bytes left past the
    // terminator are checked too.
    const std::string before(lines.GetText(), static_cast<std::size_t>(lines.GetCapacity()));
    // The account text must be present before the wipe, or the checks below would prove nothing.
    ASSERT_NE(before.find("00001"), std::string::npos);
    yz::pack::WipeIfSecret(*pack);
    const std::string after(lines.GetText(), static_cast<std::size_t>(lines.GetCapacity()));
    const std::string current(lines.Current().GetText(),
                              static_cast<std::size_t>(lines.Current().GetCapacity()));
    // For a secret field the account is gone from the record text and from the current line, and
    // every byte is zero. For BankID the text is kept, so some non-zero byte remains.
    EXPECT_EQ(after.find("00001") == std::string::npos, k.secret);
    EXPECT_EQ(current.find("00001") == std::string::npos, k.secret);
    EXPECT_EQ(after.find_first_not_of('\0') == std::string::npos, k.secret);
  }
}
}  // namespace
