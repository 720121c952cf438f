// The gateway's reply records, built on a gateway object whose tables the
// tests fill: golden pack texts of every builder over the account
// attributes, the order-state and condition tables, number forms against
// Python's '%.*f', 64-bit products, and the GBK-safe cuts against Python's
// gbk codec.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

#include "../gateway_host.h"
#include "peer_process.h"
#include "record_fields.h"
#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace {

namespace gw = yz::pack::gw;
using yz::gateway::CopyText;

// The pack as the host gets it: serialised and read back.
struct ReadBack {
  // The unpacked package, kept beside the raw texts so tests can also look fields up by name or
  // index on it, as FieldsOf and the push check in OrderGolden do.
  gw::CPackage pack;
  std::string fields;                // the field-name line
  std::vector<std::string> records;  // each record's line
};

// Reads the bytes a SendPack would hand the host through the same GetPackageInfo/UnPackage path
// and requires them to be exactly one package. As with any gtest ASSERT in a void helper, a
// failure returns only from here, so the caller goes on with whatever parts of out were already
// filled.
void Serialise(yz::ctp::SendPack& sent, ReadBack& out) {
  int length = 0;
  const char* bytes = sent.GetPackages(length);
  ASSERT_NE(bytes, nullptr);
  yz::pack::PackageInfo info{};
  ASSERT_EQ(gw::GetPackageInfo(bytes, length, &info), 1);
  // Total equal to the whole length means the builder's output did not spill into a second
  // package; checking only the first package would hide any records past it.
  ASSERT_EQ(info.Total, length) << "one package";
  gw::UnPackage(bytes, length, &info, &out.pack);
  const gw::CPackageData* d = out.pack.GetData();
  // Copied by explicit length rather than as a C string, so every byte of the field line, GBK
  // halves included, is kept for the byte-wise comparison with the golden names.
  out.fields.assign(d->m_FieldLine.GetText(), static_cast<std::size_t>(d->m_FieldLine.GetLength()));
  for (int i = 0; i < out.pack.GetRecordCount(); ++i) {
    int n = 0;
    // GetRecord returns the record's start and reports its length through n; each record is again
    // copied by length.
    const char* r = d->m_RecordLines.GetRecord(i, &n);
    out.records.emplace_back(r, static_cast<std::size_t>(n));
  }
}

// "Name=value|Name=value|..." as the field line and the record line.
std::pair<std::string, std::string> Golden(const std::string& pairs) {
  // Splits pairs at each '|', takes the name before the first '=' and the value after it, and ends
  // every name and value with '|', the form the pack's lines take. Example: "A=1|B=|C=x=y" gives
  // "A|B|C|" and "1||x=y|". An item without '=' becomes a name with an empty value, and a trailing
  // '|' adds no empty field because the loop stops once at passes the end.
  std::string names, values;
  std::size_t at = 0;
  while (at < pairs.size()) {
    std::size_t end = pairs.find('|', at);
    if (end == std::string::npos) end = pairs.size();
    const std::string item = pairs.substr(at, end - at);
    const std::size_t eq = item.find('=');
    names += item.substr(0, eq) + "|";
    // eq is npos for an item without '=', so substr(0, npos) above already took the whole item as
    // the name.
    values += (eq == std::string::npos ? "" : item.substr(eq + 1)) + "|";
    // After the last item end is size(), so at becomes size()+1 and the loop ends.
    at = end + 1;
  }
  return {names, values};
}

// Renders a line for failure messages: a break after each '|' puts one field per line, printable
// ASCII stays as it is, and every other byte, such as each half of a GBK character, shows as \xNN,
// so two texts differing in one byte show where.
std::string Show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '|') {
      out += "|\n  ";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Room for the four characters of "\xNN" plus the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// A gateway whose reference tables hold one exchange, a futures instrument
// au2612 (underlying "au", 2 characters) and a call option au2612C600 on it
// (underlying 6 characters), each with its product.
class CtpGatewayRecords : public ::testing::Test {
 protected:
  // Sets the account attribute through SetData with a packed account record, the way the host
  // configures the gateway, then checks the gateway now reports it. Account 00001 is the value the
  // goldens show as OptSAccount for the attributes that write that field.
  void SetAccAtt(int att) {
    const std::string account =
        yz::test::MakePack({{{"Account", "00001"}, {"AccAtt", std::to_string(att)}, {"BROKER", "9999"}}});
    c_.SetData(SetDataAccount, account.data(), static_cast<int>(account.size()));
    ASSERT_EQ(c_.AccAtt(), att);
  }

  // Fills the reference tables the builders look names up in. The exchange entry gives
  // ExchangeNum=97 and its long name in the goldens; product currencies decide the money fields,
  // CNY giving MoneyType=1 for au2612 and USD giving MoneyType=2 for the option through its
  // product au_o; Decimals 2 gives PriceDecimal=2 and two-place prices.
  void SetUp() override {
    // operator[] creates the entry, so only the entries made here exist for the builders; tests
    // needing other instruments add them the same way.
    CThostFtdcExchangeField& x = c_.Exchanges()["SHFE"];
    CopyText(x.ExchangeID, "SHFE");
    CopyText(x.ExchangeName, "上海期货交易所");

    ProductEntry& au = c_.Products()["au"];
    CopyText(au.Field.ProductID, "au");
    CopyText(au.Field.TradeCurrencyID, "CNY");
    au.Decimals = 2;
    ProductEntry& auo = c_.Products()["au_o"];
    CopyText(auo.Field.ProductID, "au_o");
    CopyText(auo.Field.TradeCurrencyID, "USD");
    auo.Decimals = 2;

    InstrumentEntry& f = c_.Instruments()["au2612"];
    Futures(f.Field);
    f.Decimals = 2;
    InstrumentEntry& o = c_.Instruments()["au2612C600"];
    Option(o.Field);
    o.Decimals = 2;
    // The trading day is what records show as FundDate or ValidDate when their CTP field carries
    // no date, as in the parked action golden, and the 4111 position query compares it with the
    // option's expiry.
    CopyText(c_.LoginAnswer().TradingDay, "20261116");
  }

  // Writes every instrument field the goldens read; i = {} first so unlisted fields are zero
  // whatever the caller's struct held. ProductClass '1' shows as StockType=48, and IsTrading 1 as
  // StopFlag=0, BSAllowed=1 in the depth golden.
  static void Futures(CThostFtdcInstrumentField& i) {
    i = {};
    CopyText(i.InstrumentID, "au2612");
    CopyText(i.ExchangeID, "SHFE");
    CopyText(i.InstrumentName, "黄金2612");
    CopyText(i.ExchangeInstID, "au2612");
    CopyText(i.ProductID, "au");
    i.ProductClass = '1';
    i.MaxMarketOrderVolume = 30;
    i.MinMarketOrderVolume = 1;
    i.MaxLimitOrderVolume = 500;
    i.MinLimitOrderVolume = 1;
    i.VolumeMultiple = 1000;
    i.PriceTick = 0.02;
    CopyText(i.CreateDate, "20250101");
    CopyText(i.OpenDate, "20250102");
    CopyText(i.ExpireDate, "20261215");
    CopyText(i.StartDelivDate, "20261216");
    CopyText(i.EndDelivDate, "20261220");
    i.IsTrading = 1;
    // A 2-character underlying, not longer than 3, so attribute 8 keeps this futures instrument in
    // the stock style with no underlying block.
    CopyText(i.UnderlyingInstrID, "au");
  }

  // The option: ProductClass '2' shows as StockType=29, OptionsType '1' as RightType=67 with the
  // call name, IsTrading 0 as StopFlag=1, BSAllowed=0, and StrikePrice 600 as StockPrice=600.00.
  // ExpireDate is the last trading day the 4111 query keeps it, and its underlying au2612 is
  // looked up in the table for the underlying's name.
  static void Option(CThostFtdcInstrumentField& i) {
    i = {};
    CopyText(i.InstrumentID, "au2612C600");
    CopyText(i.ExchangeID, "SHFE");
    CopyText(i.InstrumentName, "黄金2612C600");
    CopyText(i.ExchangeInstID, "au2612C600");
    CopyText(i.ProductID, "au_o");
    i.ProductClass = '2';
    i.MaxMarketOrderVolume = 50;
    i.MinMarketOrderVolume = 1;
    i.MaxLimitOrderVolume = 100;
    i.MinLimitOrderVolume = 1;
    i.VolumeMultiple = 1000;
    i.PriceTick = 0.02;
    CopyText(i.CreateDate, "20250101");
    CopyText(i.OpenDate, "20250102");
    CopyText(i.ExpireDate, "20261125");
    CopyText(i.StartDelivDate, "20261201");
    CopyText(i.EndDelivDate, "20261215");
    i.IsTrading = 0;
    // Six characters, longer than 3, so attribute 8 writes this option in the contract style with
    // its underlying block.
    CopyText(i.UnderlyingInstrID, "au2612");
    i.StrikePrice = 600.0;
    i.OptionsType = '1';
  }

  // The long option position of the golden texts: 5 held, 1 frozen for
  // exercise, 2 being closed by a live sell order.
  static CThostFtdcInvestorPositionField OptionPosition() {
    // The golden's averages come from these costs over Position × VolumeMultiple = 5 × 1000:
    // OpenPrice 3.0000 = 15000 / 5000 and HoldPrice 3.1000 = 15500 / 5000, written with four
    // places.
    CThostFtdcInvestorPositionField r{};
    CopyText(r.InstrumentID, "au2612C600");
    CopyText(r.InvestorID, "00001");
    r.PosiDirection = '2';
    r.HedgeFlag = '1';
    // PositionDate '1' reads back as HoldProp=1 with the today name; the short position's '2'
    // gives HoldProp=2.
    r.PositionDate = '1';
    // YdPosition is what the golden shows as PreDeposite=2.
    r.YdPosition = 2;
    r.Position = 5;
    r.LongFrozen = 1;
    r.PositionCost = 15000.0;
    r.UseMargin = 1234.5;
    r.PositionProfit = -20.25;
    r.OpenCost = 15500.0;
    // The frozen contract is taken off what can be closed: Available 2 = 5 held − 2 being closed −
    // 1 frozen for exercise.
    r.StrikeFrozen = 1;
    return r;
  }

  // A partly filled limit buy to open: 3 of 10 traded and 7 still queued, so DisEntrustAmount is
  // 10 − 7 − 3 = 0. Submit status '3' with order status '1' gives EntrustState=7; LimitPrice takes
  // the instrument's two places. SessionID, FrontID, OrderRef and BrokerOrderSeq become SessionID,
  // FrontID, OrderID and EntrustNo.
  static CThostFtdcOrderField Order() {
    CThostFtdcOrderField o{};
    CopyText(o.InvestorID, "00001");
    CopyText(o.InstrumentID, "au2612");
    CopyText(o.OrderRef, "12");
    o.OrderPriceType = '2';
    o.Direction = '0';
    CopyText(o.CombOffsetFlag, "0");
    CopyText(o.CombHedgeFlag, "1");
    o.LimitPrice = 456.78;
    o.VolumeTotalOriginal = 10;
    o.TimeCondition = '3';
    o.VolumeCondition = '1';
    o.ForceCloseReason = '0';
    o.OrderSubmitStatus = '3';
    CopyText(o.OrderSysID, "1001");
    o.OrderStatus = '1';
    o.VolumeTraded = 3;
    o.VolumeTotal = 7;
    CopyText(o.InsertDate, "20261116");
    CopyText(o.InsertTime, "09:30:01");
    CopyText(o.ActiveTime, "09:30:02");
    o.FrontID = 3;
    o.SessionID = 7;
    // Here StatusMsg equals the status text, so ErrMsg and Remark read the same in the golden;
    // OrderStateTable shows Remark follows the order status instead.
    CopyText(o.StatusMsg, "部分成交");
    o.BrokerOrderSeq = 345;
    return o;
  }

  // Builds with fn into a fresh pack and reads it back.
  template <typename Fn>
  void Build(Fn fn, ReadBack& out) {
    // A fresh SendPack for each build so records of earlier builds do not pile up; the builders
    // take a gw::CPackage*, which the SendPack's address converts to, and the result is read back
    // as the host would get it.
    yz::ctp::SendPack pack;
    fn(&pack);
    Serialise(pack, out);
  }

  // Compares the field line and the single record's line byte for byte with the golden pairs,
  // printing both sides through Show on a mismatch. The record count is asserted before indexing,
  // so a builder that wrote nothing stops here rather than reading past the vector.
  void ExpectGolden(const ReadBack& got, const std::string& pairs) {
    const auto [names, values] = Golden(pairs);
    EXPECT_EQ(got.fields, names) << Show(got.fields) << "\nwanted\n" << Show(names);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0], values) << Show(got.records[0]) << "\nwanted\n" << Show(values);
  }

  // The gateway under test; each test gets a fresh fixture, so table edits and the attribute set
  // in one test do not reach the next.
  CYZCTP c_;
};

// The texts of the code-style fields for each attribute.
struct Style {
  // The AccAtt value set before each build.
  int att;
  const char* futuresCodes;  // the code fields of au2612
  const char* futuresUnder;  // its underlying block
  // The code fields of au2612C600 under this attribute.
  const char* optionCodes;
  // The option's underlying block; empty when the option is written in the stock style.
  const char* optionUnder;
  const char* opt;  // OptSAccount
};
// Rows for attributes 0, 3, 6, 8 and 9. Attribute 0 writes both instruments in the stock style; 3,
// 6 and 9 use the contract style with an underlying block, and 6 and 9 add OptSAccount. Every row
// with stock-style codes has an empty underlying block.
const Style kStyles[] = {
    {0, "StockCode=au2612|StockName=黄金2612", "", "StockCode=au2612C600|StockName=黄金2612C600", "", ""},
    {3, "ContractCode=au2612|ContractName=黄金2612", "|StockCode=au",
     "ContractCode=au2612C600|ContractName=黄金2612C600", "|StockCode=au2612|StockName=黄金2612", ""},
    {6, "ContractCode=au2612|ContractName=黄金2612", "|StockCode=au",
     "ContractCode=au2612C600|ContractName=黄金2612C600", "|StockCode=au2612|StockName=黄金2612",
     "|OptSAccount=00001"},
    // 8: the contract style only for an underlying longer than 3 characters.
    {8, "StockCode=au2612|StockName=黄金2612", "", "ContractCode=au2612C600|ContractName=黄金2612C600",
     "|StockCode=au2612|StockName=黄金2612", ""},
    {9, "ContractCode=au2612|ContractName=黄金2612", "|StockCode=au",
     "ContractCode=au2612C600|ContractName=黄金2612C600", "|StockCode=au2612|StockName=黄金2612",
     "|OptSAccount=00001"},
};

// The instrument record does not append the underlying block at its end: in contract style
// StockCode follows the codes at once and StockName comes last, so the golden is assembled from
// contract instead of optionUnder.
TEST_F(CtpGatewayRecords, InstrumentGolden) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    CThostFtdcInstrumentField r;
    Option(r);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildInstrumentRecord(p, r); }, got);
    // Contract style is read off optionUnder being non-empty, which holds for every attribute here
    // but 0.
    const bool contract = s.optionUnder[0] != '\0';
    ExpectGolden(got, std::string("ExchangeNum=97|ExchangeName=上海期货交易所|") + s.optionCodes +
                          (contract ? "|StockCode=au2612" : "") +
                          "|StockType=29|MoneyType=2|MoneyName=美元|NativeCode=au2612C600|StopFlag=1|BSAllowed=0"
                          "|PriceStep=0.02|PriceDecimal=2|DeliveryBeginDate=20261201|DeliveryEndDate=20261215"
                          "|EndDate=20261125|CreateDate=20250101|TradeDate=20250102|Unit=1000"
                          "|MaxMarketOrderVolume=50|MinMarketOrderVolume=1|MaxLimitOrderVolume=100"
                          "|MinLimitOrderVolume=1|RightType=67|StockPrice=600.00" +
                          (contract ? "|StockName=黄金2612" : ""));
  }
}

// Builds the same two positions under every attribute; only the code fields, the underlying block
// and OptSAccount change between rows.
TEST_F(CtpGatewayRecords, PositionGolden) {
  // Orders of the position's instrument (any case): only the live closing
  // sell of the same hedge counts, 2 contracts.
  auto order = [](const char* id, char status, char offset, char hedge, char direction, int volume) {
    // Each fake order sets only the fields the pending-close count looks at; everything else stays
    // zero.
    CThostFtdcOrderField o{};
    CopyText(o.InstrumentID, id);
    o.OrderStatus = status;
    o.CombOffsetFlag[0] = offset;
    o.CombHedgeFlag[0] = hedge;
    o.Direction = direction;
    o.VolumeTotal = volume;
    return o;
  };
  // Only the first order counts: its uppercase ID still matches, and it is live ('3'), closing
  // ('1'), of hedge '1' and selling. Each of the others fails one test: buying, status '5',
  // opening, hedge '3', or another instrument.
  c_.Orders() = {order("AU2612C600", '3', '1', '1', '1', 2), order("au2612C600", '3', '1', '1', '0', 7),
                 order("au2612C600", '5', '1', '1', '1', 11), order("au2612C600", '3', '0', '1', '1', 13),
                 order("au2612C600", '3', '1', '3', '1', 17), order("au2612", '3', '1', '1', '1', 19)};
  // FuncNo 1281 keeps only positions above zero (see PositionFilters); both positions built here
  // pass.
  PendingRequest rq;
  rq.FuncNo = 1281;
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildPositionRecord(p, 0, &rq, OptionPosition()); }, got);
    // Bail and MarginUsed both take UseMargin 1234.5 with two places; BuyFrozen is LongFrozen;
    // InBalance is PositionProfit. The option's dates and strike fill the block after the
    // underlying and OptSAccount.
    ExpectGolden(got, std::string("ExchangeNum=97|ExchangeName=上海期货交易所|StockType=29|") + s.optionCodes +
                          "|RightType=67|RightTypeN=认购|Direction=0|DirectionN=权利|ContractTypeName=权利"
                          "|ContractTypeN=权利|BSType=1|BSName=买|HoldProp=1|HoldPropN=今仓|Bail=1234.50"
                          "|MarginUsed=1234.50|BuyFrozen=1|SellFrozen=0|HodeAmount=5|Deposite=5|Available=2"
                          "|OpenPrice=3.0000|HoldPrice=3.1000|CostPrice=3.1000|BuyCostVal=3.1000|HoldAmount=4"
                          "|HedgeType=1|HedgeName=投机|InBalance=-20.25" +
                          s.optionUnder + s.opt +
                          "|PreDeposite=2|SideTypeN=买|RightBeginDate=20261125|DeliveryBeginDate=20261201"
                          "|DeliveryEndDate=20261215|StockPrice=600.00|RightPrice=600.00|EntrustAmount=1");
  }

  // A short hedging futures position from yesterday: no option fields, and
  // only the buying close of its hedge flag is pending (1 contract).
  c_.Orders() = {order("au2612", '3', '1', '3', '0', 1), order("au2612", '3', '1', '3', '1', 7),
                 order("au2612", '3', '1', '1', '0', 11)};
  // Short ('3'), hedging ('3'), from yesterday ('2'). ShortFrozen 2 shows as SellFrozen=2 but is
  // not taken from Available: Available 3 = 4 held − 1 pending buy close.
  CThostFtdcInvestorPositionField shortPos{};
  CopyText(shortPos.InstrumentID, "au2612");
  CopyText(shortPos.InvestorID, "00001");
  shortPos.PosiDirection = '3';
  shortPos.HedgeFlag = '3';
  shortPos.PositionDate = '2';
  shortPos.YdPosition = 4;
  shortPos.Position = 4;
  shortPos.ShortFrozen = 2;
  shortPos.PositionCost = 1800000.0;
  shortPos.OpenCost = 1820000.0;
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildPositionRecord(p, 0, &rq, shortPos); }, got);
    // OpenPrice 450 = 1800000 / (4 × 1000) and HoldPrice 455 = 1820000 / 4000; with UseMargin and
    // PositionProfit zero, Bail, MarginUsed and InBalance are 0.00.
    ExpectGolden(got, std::string("ExchangeNum=97|ExchangeName=上海期货交易所|StockType=48|") + s.futuresCodes +
                          "|Direction=1|DirectionN=义务|ContractTypeName=义务|ContractTypeN=义务|BSType=2"
                          "|BSName=卖|HoldProp=2|HoldPropN=昨仓|Bail=0.00|MarginUsed=0.00|BuyFrozen=0"
                          "|SellFrozen=2|HodeAmount=4|Deposite=4|Available=3|OpenPrice=450.0000"
                          "|HoldPrice=455.0000|CostPrice=455.0000|BuyCostVal=455.0000|HoldAmount=4"
                          "|HedgeType=2|HedgeName=保值|InBalance=0.00" +
                          s.futuresUnder + s.opt + "|PreDeposite=4");
  }
}

// The limit order under every attribute; its MarketOrderType and name differ by attribute, so they
// come from the markets entry at the same index as kStyles.
TEST_F(CtpGatewayRecords, OrderGolden) {
  // MarketOrderType and its name for a limit order, by attribute.
  const char* markets[] = {"0|MarketOrderName=限价", "0|MarketOrderName=限价", "0|MarketOrderName=限价GFD",
                           "0|MarketOrderName=限价", "0|MarketOrderName=限价GFD"};
  PendingRequest rq;
  // The request's FuncNo is echoed as the last field, FunctionID=12291.
  rq.FuncNo = 12291;
  for (std::size_t i = 0; i < std::size(kStyles); ++i) {
    const Style& s = kStyles[i];
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, &rq, Order()); }, got);
    ExpectGolden(got, std::string("SessionID=7|FrontID=3|OrderID=12|FundDate=20261116|EntrustNo=345"
                                  "|OrderSysID=1001|ExchangeNum=97|ExchangeName=上海期货交易所|StockType=48|") +
                          s.futuresCodes +
                          "|MoneyType=1|MoneyName=人民币|OCType=1|OCTypeN=开仓|EntrustPrice=456.78|BSType=1"
                          "|BSName=买|EntrustState=7|EntrustStateName=已接受,部分成交还在队列中|Remark=部分成交"
                          "|EntrustDate=20261116|EntrustTime=09:30:01|FormatDate=20261116|FormatTime=09:30:01"
                          "|ReportTime=09:30:02|Unit=1000|BargAmount=3|EntrustAmount=10"
                          "|ForceCloseReasonName=非强平|ErrMsg=部分成交|SpringPrice=0.00|TimeCondition=3"
                          "|ValidDate=|VolumeCondition=3|DisEntrustAmount=0|MarketOrderType=" +
                          markets[i] + s.futuresUnder + s.opt + "|FunctionID=12291");
  }
  // A push has no request record and no FunctionID.
  ReadBack push;
  // A null request builds a push record; GetFieldIndex gives -1 for a name the field line lacks.
  Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, nullptr, Order()); }, push);
  EXPECT_EQ(push.pack.GetFieldIndex("FunctionID"), -1);
}

// A parked order: its GTDDate gives FundDate and ValidDate, ForceCloseReason '8' has no name so no
// ForceCloseReasonName appears, and the parked record puts TimeCondition and VolumeCondition
// before ValidDate.
TEST_F(CtpGatewayRecords, ParkedOrderGolden) {
  // A parked stop-loss close: best price, immediate, whole volume.
  CThostFtdcParkedOrderField q{};
  CopyText(q.InvestorID, "00001");
  CopyText(q.InstrumentID, "au2612");
  q.OrderPriceType = '3';
  q.Direction = '1';
  CopyText(q.CombOffsetFlag, "1");
  CopyText(q.CombHedgeFlag, "3");
  q.LimitPrice = 450.0;
  q.VolumeTotalOriginal = 4;
  q.TimeCondition = '1';
  CopyText(q.GTDDate, "20261120");
  q.VolumeCondition = '3';
  q.ForceCloseReason = '8';
  CopyText(q.ParkedOrderID, "P1");
  q.Status = '1';
  // For best price ('3'), attribute 0 writes 2 with the best-price name, 3 and 8 write a limit
  // order 0, and 6 and 9 write 3 with the FOK market name.
  const char* markets[] = {"2|MarketOrderName=本方最优价", "0|MarketOrderName=限价", "3|MarketOrderName=市价FOK",
                           "0|MarketOrderName=限价", "3|MarketOrderName=市价FOK"};
  for (std::size_t i = 0; i < std::size(kStyles); ++i) {
    const Style& s = kStyles[i];
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildParkedOrderRecord(p, q); }, got);
    ExpectGolden(got, std::string("PreEntrustNo=P1|FundDate=20261120|EntrustNo=P1|ExchangeNum=97"
                                  "|ExchangeName=上海期货交易所|StockType=48|") +
                          s.futuresCodes +
                          "|MoneyType=1|MoneyName=人民币|OCType=2|OCTypeN=平仓|EntrustPrice=450.00|BSType=2"
                          "|BSName=卖|HedgeType=2|HedgeName=保值|EntrustState=1|EntrustStateName=预埋单，未发送"
                          "|Remark=未发送|EntrustTime=|Unit=1000|EntrustAmount=4|ErrMsg=|SpringPrice=0.00"
                          "|TimeCondition=1|VolumeCondition=1|ValidDate=20261120|MarketOrderType=" +
                          markets[i] + s.futuresUnder + s.opt);
  }
}

TEST_F(CtpGatewayRecords, ParkedActionGolden) {
  // No date field in the parked action, so FundDate and ValidDate are the login trading day
  // 20261116; status '2' gives EntrustState=2 with the action's own name.
  CThostFtdcParkedOrderActionField a{};
  CopyText(a.InvestorID, "00001");
  CopyText(a.InstrumentID, "au2612");
  CopyText(a.OrderRef, "12");
  a.FrontID = 3;
  a.SessionID = 7;
  CopyText(a.ParkedOrderActionID, "A1");
  a.Status = '2';
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildParkedActionRecord(p, a); }, got);
    ExpectGolden(got, std::string("PreEntrustNo=A1|SessionID=7|FrontID=3|OrderID=12|FundDate=20261116"
                                  "|EntrustNo=A1|ExchangeNum=97|ExchangeName=上海期货交易所|StockType=48|") +
                          s.futuresCodes +
                          "|MoneyType=1|MoneyName=人民币|EntrustState=2|EntrustStateName=预埋撤单，已发送"
                          "|Remark=已发送|EntrustTime=|Unit=1000|ErrMsg=|ValidDate=20261116" +
                          s.futuresUnder + s.opt);
  }
}

TEST_F(CtpGatewayRecords, TradeGolden) {
  // BargMoney 913560.00 = 456.78 × 2 × 1000 (price × volume × VolumeMultiple); SequenceNo becomes
  // SerialNo, BrokerOrderSeq the EntrustNo, and AmountPerHand repeats the multiple.
  CThostFtdcTradeField t{};
  CopyText(t.InvestorID, "00001");
  CopyText(t.InstrumentID, "au2612");
  CopyText(t.TradeID, "T1");
  t.Direction = '0';
  t.OffsetFlag = '0';
  t.HedgeFlag = '1';
  t.Price = 456.78;
  t.Volume = 2;
  CopyText(t.TradeDate, "20261116");
  CopyText(t.TradeTime, "10:00:00");
  t.TradeType = '0';
  t.SequenceNo = 11;
  t.BrokerOrderSeq = 345;
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildTradeRecord(p, t); }, got);
    ExpectGolden(got, std::string("BargDate=20261116|BargTime=10:00:00|FormatDate=20261116|FormatTime=10:00:00"
                                  "|SerialNo=11|EntrustNo=345|ExchangeNum=97|ExchangeName=上海期货交易所"
                                  "|StockType=48|") +
                          s.futuresCodes +
                          "|MoneyType=1|OCType=1|OCTypeN=开仓|BSType=1|BSName=买|HedgeType=1|HedgeName=投机"
                          "|BargPrice=456.78|Unit=1000|AmountPerHand=1000|BargAmount=2|BargMoney=913560.00"
                          "|BargTypeN=普通成交|BargNo=T1" +
                          s.futuresUnder + s.opt);
  }
}

TEST_F(CtpGatewayRecords, ExecOrderGolden) {
  // Exercise request on the option: ExecResult 'n' gives EntrustState=2, StatusMsg fills Remark
  // and ErrMsg, BrokerExecOrderSeq becomes EntrustNo=88, and the USD product gives MoneyType=2.
  // Offset '1' reads as closing and long '2' as buy.
  CThostFtdcExecOrderField g{};
  CopyText(g.InvestorID, "00001");
  CopyText(g.InstrumentID, "au2612C600");
  CopyText(g.ExecOrderRef, "5");
  g.Volume = 2;
  g.OffsetFlag = '1';
  g.HedgeFlag = '1';
  g.PosiDirection = '2';
  g.OrderSubmitStatus = '3';
  CopyText(g.ExecOrderSysID, "E1");
  CopyText(g.InsertDate, "20261116");
  CopyText(g.InsertTime, "09:31:00");
  g.ExecResult = 'n';
  g.FrontID = 3;
  g.SessionID = 7;
  CopyText(g.StatusMsg, "未执行");
  g.BrokerExecOrderSeq = 88;
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.att);
    SetAccAtt(s.att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildExecOrderRecord(p, g); }, got);
    ExpectGolden(got, std::string("SessionID=7|FrontID=3|OrderID=5|FundDate=20261116|EntrustNo=88|OrderSysID=E1"
                                  "|ExchangeNum=97|ExchangeName=上海期货交易所|StockType=29|") +
                          s.optionCodes +
                          "|MoneyType=2|MoneyName=美元|OCType=2|OCTypeN=平仓|BSType=1|BSName=买|HedgeType=1"
                          "|HedgeName=投机|EntrustState=2|EntrustStateName=已接受,没有执行|Remark=未执行"
                          "|EntrustDate=20261116|EntrustTime=09:31:00|Unit=1000|BargAmount=2|EntrustAmount=2"
                          "|ErrMsg=未执行|ValidDate=20261116" +
                          s.optionUnder + s.opt);
  }
}

// The builders whose records do not depend on the attribute.
TEST_F(CtpGatewayRecords, AttributeFreeGoldens) {
  // The product record takes its fields from this struct, not the table, writing
  // UnderlyingMultiple with three places; like the exchange record, ExchangeName is the ID itself.
  CThostFtdcProductField product{};
  CopyText(product.ProductID, "au");
  CopyText(product.ProductName, "黄金");
  CopyText(product.ExchangeID, "SHFE");
  product.ProductClass = '1';
  product.VolumeMultiple = 1000;
  product.PriceTick = 0.02;
  product.MaxMarketOrderVolume = 30;
  product.MaxLimitOrderVolume = 500;
  CopyText(product.TradeCurrencyID, "CNY");
  CopyText(product.ExchangeProductID, "au");
  product.UnderlyingMultiple = 1.0;

  // Only instrument and margin are set: the trade-cost record takes names, codes, limits and
  // currency from the option's table entry and writes FixedMargin as BailUnit=2500.50.
  CThostFtdcOptionInstrTradeCostField cost{};
  CopyText(cost.InstrumentID, "au2612C600");
  cost.FixedMargin = 2500.5;

  // Close, open and high are invalid numbers: written as 0 with 2 places.
  CThostFtdcDepthMarketDataField m{};
  CopyText(m.InstrumentID, "au2612");
  m.ClosePrice = 1e16;
  m.OpenPrice = -1e-11;
  m.HighestPrice = std::numeric_limits<double>::quiet_NaN();
  m.LowestPrice = 455.5;
  m.LastPrice = 456.78;
  // AveragePrice 456.123 is cut to the instrument's two places, 456.12; Turnover 5.5e8 becomes
  // Amount=550000000.00, and the unset levels 2 to 5 still appear as 0.00 and 0.
  m.AveragePrice = 456.123;
  m.Volume = 1200;
  m.Turnover = 5.5e8;
  m.UpperLimitPrice = 500;
  m.LowerLimitPrice = 400;
  m.BidPrice1 = 456.76;
  m.BidVolume1 = 3;
  m.AskPrice1 = 456.8;
  m.AskVolume1 = 4;

  // The removed parked record takes FundDate from the request pack, the removed action record
  // writes no FundDate at all.
  CThostFtdcRemoveParkedOrderField removed{};
  CopyText(removed.ParkedOrderID, "P1");
  CThostFtdcRemoveParkedOrderActionField removedAction{};
  CopyText(removedAction.ParkedOrderActionID, "A1");
  // A one-record request holding FundDate, unpacked the way a host request arrives.
  const std::string request = yz::test::MakePack({{{"FundDate", "20261116"}}});
  yz::ctp::RecvPack req;
  {
    yz::pack::PackageInfo info{};
    ASSERT_EQ(gw::GetPackageInfo(request.data(), static_cast<int>(request.size()), &info), 1);
    gw::UnPackage(request.data(), info.Total, &info, &req);
    // Puts the read position on the request's record before the builder reads FundDate from it.
    req.MoveFirst();
  }

  struct Row {
    const char* what;
    std::function<void(gw::CPackage*)> build;
    const char* golden;
  };
  // Each row pairs a builder with its golden; the lambdas capture locals by reference, which stay
  // alive for the whole test.
  const Row rows[] = {
      {"exchange", [&](gw::CPackage* p) { c_.BuildExchangeRecord(p, "SHFE"); }, "ExchangeNum=97|ExchangeName=SHFE"},
      {"product", [&](gw::CPackage* p) { c_.BuildProductRecord(p, product); },
       "ProductID=au|ProductName=黄金|ExchangeNum=97|ExchangeName=SHFE|ProductClass=1|Unit=1000|PriceStep=0.02"
       "|PriceDecimal=2|MarketAmount=30|LimitedAmount=500|MoneyType=CNY|ExchangeProductID=au"
       "|UnderlyingMultiple=1.000"},
      {"trade cost", [&](gw::CPackage* p) { c_.BuildTradeCostRecord(p, cost); },
       "ExchangeNum=97|ExchangeName=上海期货交易所|ContractCode=au2612C600|ContractName=黄金2612C600|StockType=29"
       "|MoneyType=2|NativeCode=au2612C600|MoneyName=美元|StopFlag=1|BSAllowed=0|PriceStep=0.02|PriceDecimal=2"
       "|Unit=1000|MaxMarketOrderVolume=50|MinMarketOrderVolume=1|MaxLimitOrderVolume=100"
       "|MinLimitOrderVolume=1|BailUnit=2500.50"},
      {"depth", [&](gw::CPackage* p) { c_.BuildDepthRecord(p, m); },
       "ContractCode=au2612|StockCode=au2612|StockName=黄金2612|ContractName=黄金2612|ExchangeNum=97"
       "|ExchangeName=上海期货交易所|StockType=48|Close=0.00|Open=0.00|High=0.00|Low=455.50|New=456.78"
       "|Average=456.12|Volume=1200|Amount=550000000.00|Up=500.00|Down=400.00|MoneyType=1|MoneyName=人民币"
       "|StopFlag=0|BSAllowed=1|StepPrice=0.02|PriceStep=0.02|PriceDecimal=2|BP1=456.76|BV1=3|BP2=0.00|BV2=0"
       "|BP3=0.00|BV3=0|BP4=0.00|BV4=0|BP5=0.00|BV5=0|SP1=456.80|SV1=4|SP2=0.00|SV2=0|SP3=0.00|SV3=0"
       "|SP4=0.00|SV4=0|SP5=0.00|SV5=0"},
      {"removed parked", [&](gw::CPackage* p) { c_.BuildRemovedParkedRecord(p, removed, &req); },
       "PreEntrustNo=P1|FundDate=20261116|EntrustNo=P1"},
      {"removed action", [&](gw::CPackage* p) { c_.BuildRemovedActionRecord(p, removedAction); },
       "PreEntrustNo=A1|EntrustNo=A1"},
  };
  // The same text under every attribute shows these builders ignore it.
  for (int att : {0, 3, 6, 8, 9}) {
    SetAccAtt(att);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + " AccAtt " + std::to_string(att));
      ReadBack got;
      Build(r.build, got);
      ExpectGolden(got, r.golden);
    }
  }
}

TEST_F(CtpGatewayRecords, BankAccountsGolden) {
  // One bank record per entry of Banks(), in that order, from the first register whose BankID
  // matches; a bank with no register yields no record.
  auto bank = [](const char* id, const char* branch, const char* name) {
    CThostFtdcTransferBankField b{};
    CopyText(b.BankID, id);
    CopyText(b.BankBrchID, branch);
    CopyText(b.BankName, name);
    b.IsActive = 1;
    return b;
  };
  auto account = [](const char* bankId, const char* number, const char* currency, const char* name) {
    CThostFtdcAccountregisterField a{};
    CopyText(a.TradeDay, "20261116");
    CopyText(a.BankID, bankId);
    CopyText(a.BankBranchID, "0101");
    CopyText(a.BankAccount, number);
    CopyText(a.BrokerID, "9999");
    CopyText(a.BrokerBranchID, "B1");
    CopyText(a.AccountID, "00001");
    a.IdCardType = '1';
    CopyText(a.IdentifiedCardNo, "110101199001010011");
    CopyText(a.CustomerName, name);
    CopyText(a.CurrencyID, currency);
    return a;
  };
  // Bank order 1, 2, 3 sets the output order, so bank 1 comes first though its register is listed
  // second, and bank 2 is skipped.
  c_.Banks() = {bank("1", "0000", "工商银行"), bank("2", "0000", "农业银行"), bank("3", "0000", "中国银行")};
  // Bank 1 has two accounts (the first counts), bank 2 none.
  c_.AccountRegisters() = {account("3", "6222000000000003", "CNY", "张三"),
                           account("1", "6222000000000001", "USD", "张三"),
                           account("1", "6222000000000099", "CNY", "李四")};
  for (int att : {0, 3, 6, 8, 9}) {
    SCOPED_TRACE(att);
    SetAccAtt(att);
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildBankAccountRecords(p); }, got);
    // The transfer flags are identical in every record.
    const char* flags = "|BQueryFlag=0|TINFlag=1|BINFlag=0|TOUTFlag=1|BOUTFlag=0|ChangePWDFlag=0|QueryFlag=0";
    const auto first = Golden(std::string("BankID=1|BankBrchID=0101|BankName=工商银行|BAccount=6222000000000001"
                                          "|BROKER=9999|BrokerBrchID=B1|MoneyType=2|MoneyName=美元") +
                              flags + "|TradeDate=20261116|Account=00001|CertType=1|CertNO=110101199001010011"
                                      "|ClientName=张三");
    const auto second = Golden(std::string("BankID=3|BankBrchID=0101|BankName=中国银行|BAccount=6222000000000003"
                                           "|BROKER=9999|BrokerBrchID=B1|MoneyType=1|MoneyName=人民币") +
                               flags + "|TradeDate=20261116|Account=00001|CertType=1|CertNO=110101199001010011"
                                       "|ClientName=张三");
    // The field line is checked once; both records share it.
    EXPECT_EQ(got.fields, first.first);
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.records[0], first.second) << Show(got.records[0]);
    EXPECT_EQ(got.records[1], second.second) << Show(got.records[1]);
  }
}

// An instrument the tables lack: empty names and codes, 0 decimals, and no
// entry added to any table (the cached lists show only what CTP returned);
// nor does the exchange record add its exchange.
TEST_F(CtpGatewayRecords, UnknownInstrumentAddsNoEntries) {
  // Attribute 3 is the contract style, so the unknown instrument shows empty ContractCode,
  // ContractName and StockCode.
  SetAccAtt(3);
  CThostFtdcInstrumentField r{};
  CopyText(r.InstrumentID, "zz9999");
  r.PriceTick = 3.0;
  r.StrikePrice = 12.25;
  // Sizes are taken before building, so an entry a lookup inserts under any key shows up below as
  // a changed size.
  const std::size_t instruments = c_.Instruments().size();
  const std::size_t exchanges = c_.Exchanges().size();
  const std::size_t products = c_.Products().size();
  ReadBack got;
  Build([&](gw::CPackage* p) { c_.BuildInstrumentRecord(p, r); }, got);
  // With no table entry: ExchangeNum=96, empty names and codes, MoneyType=1, Unit and limits 0,
  // and 0 decimals, so PriceStep 3.0 reads "3" and StrikePrice 12.25 reads "12".
  ExpectGolden(got,
               "ExchangeNum=96|ExchangeName=|ContractCode=|ContractName=|StockCode=|StockType=0|MoneyType=1"
               "|MoneyName=人民币|NativeCode=|StopFlag=1|BSAllowed=0|PriceStep=3|PriceDecimal=0"
               "|DeliveryBeginDate=|DeliveryEndDate=|EndDate=|CreateDate=|TradeDate=|Unit=0"
               "|MaxMarketOrderVolume=0|MinMarketOrderVolume=0|MaxLimitOrderVolume=0|MinLimitOrderVolume=0"
               "|StockPrice=12");
  EXPECT_EQ(c_.Instruments().count("zz9999"), 0u);
  EXPECT_EQ(c_.Exchanges().count(""), 0u);
  EXPECT_EQ(c_.Products().count(""), 0u);
  EXPECT_EQ(c_.Instruments().size(), instruments);
  EXPECT_EQ(c_.Exchanges().size(), exchanges);
  EXPECT_EQ(c_.Products().size(), products);
  ReadBack ex;
  // An exchange ID missing from the table also gives 96, with the ID itself as its name.
  Build([&](gw::CPackage* p) { c_.BuildExchangeRecord(p, "INE"); }, ex);
  ExpectGolden(ex, "ExchangeNum=96|ExchangeName=INE");
  EXPECT_EQ(c_.Exchanges().count("INE"), 0u);
}

// A GBK name whose trail byte is '|' (珅: ab 7c) reaches the host intact.
TEST_F(CtpGatewayRecords, NameWithSeparatorTrailByteReadsBack) {
  // Stock style, so the name lands in StockName.
  SetAccAtt(0);
  CopyText(c_.Instruments()["au2612"].Field.InstrumentName, "珅金");
  // Pins that the stored name starts with a lead byte followed by '|', the pack's separator, so
  // the read-back below tests that case and not a harmless one.
  ASSERT_EQ(std::string(c_.Instruments()["au2612"].Field.InstrumentName).substr(0, 2), "\xab\x7c");
  CThostFtdcInstrumentField r;
  Futures(r);
  ReadBack got;
  Build([&](gw::CPackage* p) { c_.BuildInstrumentRecord(p, r); }, got);
  // Puts the read position on the single record before reading fields by name.
  got.pack.MoveFirst();
  char name[64] = {};
  got.pack.GetFieldValue("StockName", name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(c_.Instruments()["au2612"].Field.InstrumentName));
  char code[64] = {};
  // NativeCode comes after the name; reading it intact shows no later field was shifted by the
  // trail byte.
  got.pack.GetFieldValue("NativeCode", code, sizeof code);
  EXPECT_STREQ(code, "au2612");
}

// Name-value view of a read-back record; absent fields are not in it.
std::map<std::string, std::string> FieldsOf(ReadBack& got, int index = 0) {
  // Only names in the field line become keys; note that operator[] on an absent key yields "", so
  // an expectation of "" passes for an absent field as well as an empty one, and presence is
  // checked with count where it matters.
  std::map<std::string, std::string> out;
  // Chooses which record GetFieldValueAt reads the values from.
  got.pack.GotoRecord(index);
  for (int f = 0; f < got.pack.GetFieldCount(); ++f) {
    char name[64] = {};
    char value[512] = {};
    got.pack.GetFieldName(f, name, sizeof name);
    got.pack.GetFieldValueAt(f, value, sizeof value);
    out[name] = value;
  }
  return out;
}

// EntrustState, EntrustStateName and Remark from the submit status and the
// order status of an order.
TEST_F(CtpGatewayRecords, OrderStateTable) {
  // EntrustStateName is the submit-status text, a comma, then the order-status text, each empty
  // for an unlisted code; Remark is the order-status text alone. Example: '5' with 'x' gives state
  // 3, "撤单已被拒绝," and an empty Remark; 'x' with 'x' gives 0 and a lone comma.
  struct Row {
    char submit, status;
    const char* state;
    const char* name;
    const char* remark;
  };
  const Row rows[] = {
      {'0', '3', "2", "已提交,未成交还在队列中", "未成交"},
      {'1', '4', "2", "撤单已提交,未成交不在队列中", "未成交"},
      {'2', '0', "8", "修改已提交,全部成交", "全部成交"},
      {'3', '1', "7", "已接受,部分成交还在队列中", "部分成交"},
      {'3', '2', "7", "已接受,部分成交不在队列中", "部分成交"},
      {'4', '5', "9", "报单已被拒绝,已撤单", "已撤单"},
      {'5', 'x', "3", "撤单已被拒绝,", ""},
      {'6', 'a', "3", "改单已被拒绝,未知", "未知"},
      {'0', 'b', "1", "已提交,尚未触发", "未触发"},
      {'3', 'c', "2", "已接受,已触发", "已触发"},
      {'x', '5', "9", ",已撤单", "已撤单"},
      {'x', 'b', "0", ",尚未触发", "未触发"},
      {'x', 'x', "0", ",", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(1, r.submit) + r.status);
    // Starts from Order() so only the two statuses differ; the null request builds a push.
    CThostFtdcOrderField o = Order();
    o.OrderSubmitStatus = r.submit;
    o.OrderStatus = r.status;
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, nullptr, o); }, got);
    auto f = FieldsOf(got);
    EXPECT_EQ(f["EntrustState"], r.state);
    EXPECT_EQ(f["EntrustStateName"], r.name);
    EXPECT_EQ(f["Remark"], r.remark);
  }
}

// The exercise result after the submit status; a listed result takes the
// StatusMsg as its remark.
TEST_F(CtpGatewayRecords, ExecResultTable) {
  // A listed ExecResult takes StatusMsg as Remark; '5' is unlisted, so its name ends at the comma
  // and Remark is empty.
  struct Row {
    char submit, result;
    const char* state;
    const char* name;
    const char* remark;
  };
  const Row rows[] = {
      {'3', 'n', "2", "已接受,没有执行", "交易所消息"},  {'0', 'c', "9", "已提交,已取消", "交易所消息"},
      {'3', '0', "8", "已接受,执行成功", "交易所消息"},  {'4', '1', "3", "报单已被拒绝,期权持仓不够", "交易所消息"},
      {'3', '2', "3", "已接受,资金不够", "交易所消息"},  {'3', '3', "3", "已接受,会员不存在", "交易所消息"},
      {'3', '4', "3", "已接受,客户不存在", "交易所消息"}, {'3', '6', "3", "已接受,合约不存在", "交易所消息"},
      {'3', '7', "3", "已接受,没有执行权限", "交易所消息"}, {'3', '8', "3", "已接受,不合理的数量", "交易所消息"},
      {'3', '9', "3", "已接受,没有足够的历史成交", "交易所消息"}, {'1', 'a', "2", "撤单已提交,未知", "交易所消息"},
      {'0', '5', "1", "已提交,", ""},                    {'x', 'x', "0", ",", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(1, r.submit) + r.result);
    CThostFtdcExecOrderField g{};
    CopyText(g.InstrumentID, "au2612C600");
    g.OrderSubmitStatus = r.submit;
    g.ExecResult = r.result;
    CopyText(g.StatusMsg, "交易所消息");
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildExecOrderRecord(p, g); }, got);
    auto f = FieldsOf(got);
    EXPECT_EQ(f["EntrustState"], r.state);
    EXPECT_EQ(f["EntrustStateName"], r.name);
    EXPECT_EQ(f["Remark"], r.remark);
  }
}

TEST_F(CtpGatewayRecords, ParkedStateTable) {
  struct Row {
    char status;
    const char* state;
    const char* order;
    const char* action;
    const char* remark;
  };
  // Statuses '1' to '3' give states 1, 2 and 9; '4' and a zero byte give 0 with empty texts. Order
  // and action records share state and remark and differ only in the name.
  const Row rows[] = {
      {'1', "1", "预埋单，未发送", "预埋撤单，未发送", "未发送"},
      {'2', "2", "预埋单，已发送", "预埋撤单，已发送", "已发送"},
      {'3', "9", "预埋单，已删除", "预埋撤单，已删除", "已删除"},
      {'4', "0", "", "", ""},
      {'\0', "0", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.status));
    CThostFtdcParkedOrderField q{};
    CopyText(q.InstrumentID, "au2612");
    q.Status = r.status;
    CThostFtdcParkedOrderActionField a{};
    CopyText(a.InstrumentID, "au2612");
    a.Status = r.status;
    ReadBack order, action;
    Build([&](gw::CPackage* p) { c_.BuildParkedOrderRecord(p, q); }, order);
    Build([&](gw::CPackage* p) { c_.BuildParkedActionRecord(p, a); }, action);
    auto fo = FieldsOf(order);
    auto fa = FieldsOf(action);
    EXPECT_EQ(fo["EntrustState"], r.state);
    EXPECT_EQ(fo["EntrustStateName"], r.order);
    EXPECT_EQ(fo["Remark"], r.remark);
    EXPECT_EQ(fa["EntrustState"], r.state);
    EXPECT_EQ(fa["EntrustStateName"], r.action);
    EXPECT_EQ(fa["Remark"], r.remark);
  }
}

// TimeCondition and VolumeCondition (null: no field), in the order the
// fields appear; the force-close names; DisEntrustAmount.
TEST_F(CtpGatewayRecords, ConditionTables) {
  struct Row {
    char tc, vc;
    const char* time;
    const char* volume;
    const char* order;  // the field names from SpringPrice to DisEntrustAmount
  };
  // nullptr means the field is absent; the last column is the exact field order between
  // SpringPrice and DisEntrustAmount. With TimeCondition '1' VolumeCondition precedes ValidDate,
  // other codes put ValidDate first; TimeCondition '7' and VolumeCondition '0' write no field.
  const Row rows[] = {
      {'1', '1', "2", "3", "SpringPrice|TimeCondition|VolumeCondition|ValidDate|DisEntrustAmount|"},
      {'1', '2', "2", "4", "SpringPrice|TimeCondition|VolumeCondition|ValidDate|DisEntrustAmount|"},
      {'1', '3', "1", "1", "SpringPrice|TimeCondition|VolumeCondition|ValidDate|DisEntrustAmount|"},
      {'1', '9', nullptr, "2", "SpringPrice|VolumeCondition|ValidDate|DisEntrustAmount|"},
      {'2', '1', "7", "3", "SpringPrice|TimeCondition|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'3', '2', "3", "4", "SpringPrice|TimeCondition|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'4', '3', "5", "1", "SpringPrice|TimeCondition|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'5', '1', "4", "3", "SpringPrice|TimeCondition|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'6', '1', "6", "3", "SpringPrice|TimeCondition|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'7', '1', nullptr, "3", "SpringPrice|ValidDate|VolumeCondition|DisEntrustAmount|"},
      {'3', '0', "3", nullptr, "SpringPrice|TimeCondition|ValidDate|DisEntrustAmount|"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(1, r.tc) + r.vc);
    CThostFtdcOrderField o = Order();
    o.TimeCondition = r.tc;
    o.VolumeCondition = r.vc;
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, nullptr, o); }, got);
    auto f = FieldsOf(got);
    // Presence is checked with count, and the value only when present, since operator[] would
    // insert an empty one.
    EXPECT_EQ(f.count("TimeCondition"), r.time != nullptr ? 1u : 0u);
    if (r.time != nullptr) {
      EXPECT_EQ(f["TimeCondition"], r.time);
    }
    EXPECT_EQ(f.count("VolumeCondition"), r.volume != nullptr ? 1u : 0u);
    if (r.volume != nullptr) {
      EXPECT_EQ(f["VolumeCondition"], r.volume);
    }
    const std::size_t from = got.fields.find("SpringPrice|");
    const std::size_t to = got.fields.find("DisEntrustAmount|");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // 17 is the length of "DisEntrustAmount|", so the substring runs from SpringPrice through that
    // field's separator.
    EXPECT_EQ(got.fields.substr(from, to + 17 - from), r.order);
  }

  // Names for reasons '0' to '7', indexed by reason − '0'.
  const char* reasons[] = {"非强平", "资金不足", "客户超仓", "会员超仓", "持仓非整数倍", "违规", "其它", "自然人临近交割"};
  // Runs up to '9' so that codes '8' and '9' are shown to write no ForceCloseReasonName in either
  // record.
  for (char reason = '0'; reason <= '9'; ++reason) {
    SCOPED_TRACE(reason);
    CThostFtdcOrderField o = Order();
    o.ForceCloseReason = reason;
    CThostFtdcParkedOrderField q{};
    CopyText(q.InstrumentID, "au2612");
    q.ForceCloseReason = reason;
    ReadBack order, parked;
    Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, nullptr, o); }, order);
    Build([&](gw::CPackage* p) { c_.BuildParkedOrderRecord(p, q); }, parked);
    auto fo = FieldsOf(order);
    auto fp = FieldsOf(parked);
    if (reason <= '7') {
      EXPECT_EQ(fo["ForceCloseReasonName"], reasons[reason - '0']);
      EXPECT_EQ(fp["ForceCloseReasonName"], reasons[reason - '0']);
    } else {
      EXPECT_EQ(fo.count("ForceCloseReasonName"), 0u);
      EXPECT_EQ(fp.count("ForceCloseReasonName"), 0u);
    }
  }

  struct Rest {
    char status;
    int original, total, traded;
    const char* rest;
  };
  // For a cancelled order ('5') DisEntrustAmount is VolumeTotal; otherwise it is original − total
  // − traded, e.g. 10 − 5 − 3 = 2 for status '1'.
  const Rest rests[] = {
      {'5', 10, 7, 3, "7"},  // cancelled: what was left
      {'3', 10, 7, 3, "0"},  // live
      {'1', 10, 5, 3, "2"},
      // The difference leaves an int: written in 64 bits.
      {'3', INT_MAX, -1, -1, "2147483649"},
      {'3', INT_MIN, 1, 0, "-2147483649"},
  };
  // Worked: INT_MAX − (−1) − (−1) = 2147483649 and INT_MIN − 1 − 0 = −2147483649, both outside
  // int.
  for (const Rest& r : rests) {
    SCOPED_TRACE(r.rest);
    CThostFtdcOrderField o = Order();
    o.OrderStatus = r.status;
    o.VolumeTotalOriginal = r.original;
    o.VolumeTotal = r.total;
    o.VolumeTraded = r.traded;
    ReadBack got;
    Build([&](gw::CPackage* p) { c_.BuildOrderRecord(p, nullptr, o); }, got);
    EXPECT_EQ(FieldsOf(got)["DisEntrustAmount"], r.rest);
  }
}

// Which positions each query keeps.
TEST_F(CtpGatewayRecords, PositionFilters) {
  struct Row {
    int func, side;
    char direction;
    int position, strikeFrozen;
    double strikeAmount;
    const char* instrument;
    const char* tradingDay;
    bool kept;
  };
  // From the rows: 1281 keeps Position above 0, 1296 keeps 0 and up; 4104 with side 1 keeps only
  // shorts, with side 2 only longs, with 0 or 7 either, never a negative; 4111 keeps long option
  // positions above 0 up to the expiry day 20261125; 4146 keeps long options with StrikeFrozen or
  // StrikeFrozenAmount above 0.
  const Row rows[] = {
      {1281, 0, '2', 0, 0, 0, "au2612", "20261116", false},
      {1281, 0, '2', -1, 0, 0, "au2612", "20261116", false},
      {1281, 0, '2', 1, 0, 0, "au2612", "20261116", true},
      {1296, 0, '2', 0, 0, 0, "au2612", "20261116", true},
      {1296, 0, '2', -1, 0, 0, "au2612", "20261116", false},
      {4104, 1, '3', 1, 0, 0, "au2612", "20261116", true},
      {4104, 1, '2', 1, 0, 0, "au2612", "20261116", false},
      {4104, 2, '2', 1, 0, 0, "au2612", "20261116", true},
      {4104, 2, '3', 1, 0, 0, "au2612", "20261116", false},
      {4104, 0, '3', 1, 0, 0, "au2612", "20261116", true},
      {4104, 7, '2', 1, 0, 0, "au2612", "20261116", true},
      {4104, 0, '2', -1, 0, 0, "au2612", "20261116", false},
      {4111, 0, '2', 1, 0, 0, "au2612C600", "20261116", true},
      {4111, 0, '2', 1, 0, 0, "au2612C600", "20261125", true},  // the expiry day itself
      {4111, 0, '2', 1, 0, 0, "au2612C600", "20261126", false},
      {4111, 0, '3', 1, 0, 0, "au2612C600", "20261116", false},
      {4111, 0, '2', 0, 0, 0, "au2612C600", "20261116", false},
      {4111, 0, '2', 1, 0, 0, "au2612", "20261116", false},  // not an option
      {4146, 0, '2', 1, 1, 0, "au2612C600", "20261116", true},
      {4146, 0, '2', 1, 0, 0.5, "au2612C600", "20261116", true},
      {4146, 0, '2', 1, 0, 0, "au2612C600", "20261116", false},
      {4146, 0, '3', 1, 1, 0, "au2612C600", "20261116", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.func) + " side " + std::to_string(r.side) + " " + r.direction + " " +
                 std::to_string(r.position) + " " + r.instrument + " " + r.tradingDay);
    // Set on every row, since the 4111 rows change it and later rows would otherwise inherit their
    // day.
    CopyText(c_.LoginAnswer().TradingDay, r.tradingDay);
    CThostFtdcInvestorPositionField p = OptionPosition();
    CopyText(p.InstrumentID, r.instrument);
    p.PosiDirection = r.direction;
    p.Position = r.position;
    p.StrikeFrozen = r.strikeFrozen;
    p.StrikeFrozenAmount = r.strikeAmount;
    PendingRequest rq;
    rq.FuncNo = r.func;
    // Counted on the pack directly: a dropped position leaves no record, and no read-back is
    // needed to see that.
    yz::ctp::SendPack pack;
    c_.BuildPositionRecord(&pack, r.side, &rq, p);
    EXPECT_EQ(pack.GetRecordCount(), r.kept ? 1 : 0);
  }
}

// Every decimal the builders write is Python's '%.*f' of the value, or of 0
// for an invalid value (near zero, beyond 1e15, not a number).
TEST_F(CtpGatewayRecords, DecimalsMatchPythonFormat) {
  const std::string python = yz::test::FindPython("math");
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Includes halves and near-halves (0.5, 2.5, 2.675, 1.005) where the double's exact value
  // decides the rounding, the bounds themselves (1e15 and 1e-10 kept; 1.0000001e15, 1e16 and
  // 0.99e-10 zeroed), non-finite values, signed zero, and -0.004, which '%.2f' writes as -0.00.
  const std::vector<double> values = {0.5,     1.5,      2.5,        0.125,   0.375,        2.675,     1.005,
                                      456.78,  -456.78,  0.005,      0.015,   1e15,         -1e15,     1.0000001e15,
                                      1e16,    -1e16,    1e-10,      -1e-10,  0.99e-10,     -1e-11,    nan,
                                      inf,     -inf,     0.0,        -0.0,    123456.654321, 3.14159265358979,
                                      0.000001, 0.0000005, 99999.9999995, 7.5e9,  -0.004};
  std::ostringstream list;
  // Seventeen significant digits let every double pass through text to Python unchanged.
  list.precision(17);
  for (double v : values) list << v << " ";
  // One line per value: the texts for 0 to 6 places.
  const std::string code =
      "import sys, math\n"
      "for a in sys.argv[1].split():\n"
      "    v = float(a)\n"
      "    if math.isnan(v) or -1e-10 < v < 1e-10 or v < -1e15 or v > 1e15: v = 0.0\n"
      "    print(' '.join('%.*f' % (d, v) for d in range(7)))\n";
  const yz::test::RunResult run = yz::test::RunProgram(python, {"-c", code, list.str()});
  ASSERT_TRUE(run.ok()) << run.output;
  std::istringstream in(run.output);
  // Tokens are read back in the same order the script printed them: seven per value, for places 0
  // to 6.
  for (double v : values) {
    for (int d = 0; d <= 6; ++d) {
      std::string expected;
      in >> expected;
      SCOPED_TRACE(std::to_string(v) + " places " + std::to_string(d));
      // The instrument's decimals are set per place count, so New is written with d places.
      c_.Instruments()["au2612"].Decimals = d;
      CThostFtdcDepthMarketDataField m{};
      CopyText(m.InstrumentID, "au2612");
      m.LastPrice = v;
      m.Turnover = v;
      ReadBack got;
      Build([&](gw::CPackage* p) { c_.BuildDepthRecord(p, m); }, got);
      auto f = FieldsOf(got);
      EXPECT_EQ(f["New"], expected);
      // Amount is compared only at d 2, the places Turnover keeps whatever the instrument's
      // decimals are.
      if (d == 2) {
        EXPECT_EQ(f["Amount"], expected);
      }
    }
  }
}

// Products of VolumeMultiple and a quantity leave an int: they are taken in
// 64 bits, as is the pending closing volume.
TEST_F(CtpGatewayRecords, ProductsInSixtyFourBits) {
  SetAccAtt(3);
  // The instrument has no product entry, and Decimals 1 does not change the four places of the
  // averages below.
  InstrumentEntry& big = c_.Instruments()["big"];
  CopyText(big.Field.InstrumentID, "big");
  CopyText(big.Field.ExchangeID, "SHFE");
  big.Field.VolumeMultiple = 100000;
  big.Decimals = 1;

  CThostFtdcInvestorPositionField r{};
  CopyText(r.InstrumentID, "big");
  r.PosiDirection = '2';
  r.HedgeFlag = '1';
  r.Position = 50000;                // x 100000 = 5e9 units
  r.PositionCost = 1e12;
  r.OpenCost = 2e12;
  CThostFtdcOrderField close{};
  CopyText(close.InstrumentID, "big");
  close.OrderStatus = '3';
  close.CombOffsetFlag[0] = '1';
  close.CombHedgeFlag[0] = '1';
  close.Direction = '1';
  close.VolumeTotal = 2000000000;
  c_.Orders() = {close, close};      // 4e9 being closed
  PendingRequest rq;
  rq.FuncNo = 1281;
  ReadBack pos;
  Build([&](gw::CPackage* p) { c_.BuildPositionRecord(p, 0, &rq, r); }, pos);
  auto f = FieldsOf(pos);
  // OpenPrice 200 = 1e12 / 5e9 and HoldPrice 400 = 2e12 / 5e9.
  EXPECT_EQ(f["OpenPrice"], "200.0000");
  EXPECT_EQ(f["HoldPrice"], "400.0000");
  // 50000 − 2 × 2000000000 = −3999950000; each VolumeTotal fits in int, their sum does not.
  EXPECT_EQ(f["Available"], "-3999950000");
  EXPECT_EQ(f["HoldAmount"], "50000");

  CThostFtdcTradeField t{};
  CopyText(t.InstrumentID, "big");
  t.Volume = 30000;                  // x 100000 = 3e9
  t.Price = 2.5;
  ReadBack trade;
  Build([&](gw::CPackage* p) { c_.BuildTradeRecord(p, t); }, trade);
  // 2.5 × 30000 × 100000 = 7.5e9, written with two places.
  EXPECT_EQ(FieldsOf(trade)["BargMoney"], "7500000000.00");
}

// An average over a zero quantity is 0, and no division is made.
TEST_F(CtpGatewayRecords, AverageOverZeroQuantityDividesNothing) {
  CThostFtdcInvestorPositionField zero = OptionPosition();
  zero.Position = 0;                 // kept by every query but 1281
  CThostFtdcInvestorPositionField unknown = OptionPosition();
  CopyText(unknown.InstrumentID, "nothing");  // VolumeMultiple 0
  zero.PositionCost = unknown.PositionCost = 100.0;
  zero.OpenCost = unknown.OpenCost = 0.0;
  PendingRequest rq;
  // 1296 keeps a zero position, so the record is built and its averages are written.
  rq.FuncNo = 1296;
  for (const auto& r : {zero, unknown}) {
    // Flags are cleared before each build, so a raised FE_DIVBYZERO (from 100 / 0) or FE_INVALID
    // (from 0 / 0) afterwards can only come from the builder.
    std::feclearexcept(FE_ALL_EXCEPT);
    yz::ctp::SendPack pack;
    c_.BuildPositionRecord(&pack, 0, &rq, r);
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
    ReadBack got;
    // Serialised only after the flags are read, so the read-back's own arithmetic cannot affect
    // the check.
    Serialise(pack, got);
    auto f = FieldsOf(got);
    EXPECT_EQ(f["OpenPrice"], "0.0000");
    EXPECT_EQ(f["HoldPrice"], "0.0000");
  }
}

}  // namespace

namespace {

// Two lowercase hex digits per byte, for trace lines; b holds the two digits and the terminator.
std::string Hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Turns pairs of hex digits back into bytes; an odd last digit is dropped by the loop test, and
// std::stoi throws on a non-hex pair.
std::string Unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// GBK texts from Python, each with its character boundaries as Python's gbk
// codec sees them: two-byte characters whose trail byte is 0x40, '|', 0x7E,
// 0x80 or high, and whose lead is 0x81 or 0xFE, among ASCII.
struct GbkCase {
  std::string text;
  std::vector<std::size_t> bounds;  // 0 and the end of every character
};

// Python tries every lead/trail pair in its grid and keeps those its gbk codec decodes, adds ASCII
// including '|' and '=', then builds three fixed texts and 60 random ones from a generator seeded
// 23, so each run gets the same 63 cases. Each output line is the text's GBK bytes in hex and the
// comma list of character end offsets, starting at 0.
std::vector<GbkCase> GbkCases(const std::string& python) {
  const std::string code =
      "import random\n"
      "chars = []\n"
      "for lead in (0x81, 0xAB, 0xB0, 0xD6, 0xF7, 0xFE):\n"
      "    for trail in (0x40, 0x5C, 0x7C, 0x7E, 0x80, 0xA1, 0xD0, 0xFE):\n"
      "        try:\n"
      "            chars.append(bytes((lead, trail)).decode('gbk'))\n"
      "        except UnicodeDecodeError:\n"
      "            pass\n"
      "chars += list('ab|=Z9 ')\n"
      "rng = random.Random(23)\n"
      "texts = ['\\u73c5' * 4, '\\u4e2d\\u6587x', 'x\\u73c5y\\u4e2d']\n"
      "texts += [''.join(rng.choice(chars) for _ in range(rng.randint(1, 24))) for _ in range(60)]\n"
      "for t in texts:\n"
      "    b = t.encode('gbk')\n"
      "    bounds = [0]\n"
      "    for ch in t:\n"
      "        bounds.append(bounds[-1] + len(ch.encode('gbk')))\n"
      "    print(b.hex(), ','.join(map(str, bounds)))\n";
  const yz::test::RunResult run = yz::test::RunProgram(python, {"-c", code});
  // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function; on failure the list
  // comes back short and the callers' ASSERT_GE stops them.
  EXPECT_TRUE(run.ok()) << run.output;
  std::vector<GbkCase> cases;
  std::istringstream in(run.output);
  std::string hex, bounds;
  // Reads whitespace-separated pairs of tokens until the output ends.
  while (in >> hex >> bounds) {
    GbkCase c;
    c.text = Unhex(hex);
    std::istringstream b(bounds);
    std::string n;
    while (std::getline(b, n, ',')) c.bounds.push_back(std::stoul(n));
    cases.push_back(c);
  }
  return cases;
}

// Bounds ascend, so the last one not above limit is the longest whole-character prefix fitting in
// limit bytes; 0 is always a bound. Example: bounds 0,1,3,4 with limit 2 gives 1.
std::size_t LastBoundWithin(const GbkCase& c, std::size_t limit) {
  std::size_t best = 0;
  for (std::size_t b : c.bounds) {
    if (b <= limit) best = b;
  }
  return best;
}

// A copy into every field size keeps the longest prefix of whole
// characters that leaves the terminator.
TEST(CtpGatewayGbkCut, CopyCutsOnCharacterBoundaries) {
  const std::string python = yz::test::FindPython();
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  const std::vector<GbkCase> cases = GbkCases(python);
  ASSERT_GE(cases.size(), 60u);
  for (const GbkCase& c : cases) {
    // From size 1, room for the terminator only, to two past the text's length, where everything
    // fits.
    for (std::size_t size = 1; size <= c.text.size() + 2; ++size) {
      SCOPED_TRACE(Hex(c.text) + " size " + std::to_string(size));
      // One extra byte past the field, set to 0x55, catches a write beyond size.
      std::vector<char> to(size + 1, '\x55');
      const std::size_t n = yz::gateway::CopyTextGbk(to.data(), size, c.text.c_str());
      // size − 1 bytes hold text and the last keeps the terminator. Example: "a" then a two-byte
      // character, bounds 0,1,3, at size 3 leaves 2 bytes, so only "a" is copied and n is 1.
      const std::size_t want = LastBoundWithin(c, size - 1);
      EXPECT_EQ(n, want);
      EXPECT_EQ(std::string(to.data(), n), c.text.substr(0, want));
      // The whole rest of the field up to size must be zeroed, not just one terminator byte.
      for (std::size_t i = n; i < size; ++i) EXPECT_EQ(to[i], '\0') << i;
      EXPECT_EQ(to[size], '\x55') << "wrote past the field";
    }
  }
}

// A join: what follows a prefix is cut to the room that is left.
TEST(CtpGatewayGbkCut, AppendCutsOnCharacterBoundaries) {
  const std::string python = yz::test::FindPython();
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  const std::vector<GbkCase> cases = GbkCases(python);
  ASSERT_GE(cases.size(), 60u);
  for (const GbkCase& c : cases) {
    for (std::size_t prefix = 0; prefix <= 12; ++prefix) {
      SCOPED_TRACE(Hex(c.text) + " prefix " + std::to_string(prefix));
      // A 14-byte target; 0 to 12 prefix bytes leave room from 13 bytes down to 1.
      char to[14];
      std::memset(to, 0, sizeof to);
      std::memset(to, 'E', prefix);
      // No destination size is passed, so the bound comes from the array itself; n counts only
      // bytes appended after the prefix.
      const std::size_t n = yz::gateway::AppendTextGbk(to, c.text.c_str());
      // Room is 14 − 1 − prefix; at prefix 12 one byte is left, so a text starting with a two-byte
      // character appends nothing.
      const std::size_t want = LastBoundWithin(c, sizeof to - 1 - prefix);
      EXPECT_EQ(n, want);
      EXPECT_EQ(std::string(to), std::string(prefix, 'E') + c.text.substr(0, want));
    }
  }
}

// A CTP field filled to its end is read only up to its end, and cut.
TEST(CtpGatewayGbkCut, UnterminatedSourceIsBounded) {
  // "a", two two-byte characters, then "b", with no terminator anywhere.
  const char full[6] = {'a', '\xd6', '\xd0', '\xd6', '\xd0', 'b'};  // a中中b, no terminator
  char to[81];
  // The third argument bounds the source read at 6 bytes; with 81 bytes of room all 6 fit and are
  // terminated.
  EXPECT_EQ(yz::gateway::CopyTextGbk(to, full, sizeof full), 6u);
  EXPECT_EQ(std::string(to), std::string(full, 6));
  char small[5];
  // small holds 4 bytes of text: "a" and the first character take 3, the second would need 5, so
  // the cut falls at 3.
  EXPECT_EQ(yz::gateway::CopyTextGbk(small, full, sizeof full), 3u);
  EXPECT_EQ(std::string(small), "a\xd6\xd0");
  char one[1] = {'x'};
  // A one-byte destination has room for the terminator only: nothing is copied and the 'x' is
  // overwritten.
  EXPECT_EQ(yz::gateway::CopyTextGbk(one, "abc"), 0u);
  EXPECT_EQ(one[0], '\0');
  // A null source copies nothing and leaves an empty string.
  EXPECT_EQ(yz::gateway::CopyTextGbk(small, nullptr), 0u);
  EXPECT_STREQ(small, "");
}

}  // namespace
