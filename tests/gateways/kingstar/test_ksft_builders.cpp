// The Kingstar gateway's request fills and reply rows, on caches the tests
// fill through the reference answers: the vendor structures of every fill
// over the account attributes, golden pack texts of every reply row over the
// state and condition tables, the order path's answers and push matching,
// numbers against Python's '%.*f', GBK labels against iconv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <yz/gateway/common/field_text.h>
#include <yz/pack/frame.h>

#include "peer_process.h"
#include "yz/ksft/builders.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

namespace gw = yz::pack::gw;
namespace ks = KingstarAPI;
namespace kb = yz::ksft;
using yz::gateway::CopyText;

// The request pack's first record, as the host sends it.
struct Request {
  // Each name/value pair is set on the pack's current record before AddRecord; MoveFirst then puts
  // the pack on its first record, the one the fills and the matchers read, as a host request would
  // present it.
  Request(std::initializer_list<std::pair<const char*, std::string>> fields) {
    for (const auto& [name, value] : fields) pack.SetFieldValue(name, value.c_str());
    pack.AddRecord();
    pack.MoveFirst();
  }
  gw::CPackage pack;
};

// Splits a serialised line at its bare '|', keeping escapes as the host gets them.
std::vector<std::string> Items(const char* text, int length) {
  // Starts with one empty item so text before the first bare '|' has a place; 'a|b' gives {"a",
  // "b"}.
  std::vector<std::string> items(1);
  for (int i = 0; i < length; ++i) {
    // An escape byte that has a following byte is copied together with it, so an escaped '|' or
    // '=' stays inside the current item: 'x\x01|y|' gives the single item 'x\x01|y'. A lone escape
    // byte at the very end falls to the last branch and is kept as plain text.
    if (text[i] == '\x01' && i + 1 < length) {
      items.back() += text[i];
      items.back() += text[++i];
    } else if (text[i] == '|') {
      items.emplace_back();
    } else {
      items.back() += text[i];
    }
  }
  // A line ending in '|' leaves an empty last item, dropped here so 'a|b|' gives two items, not
  // three; an empty input leaves no items at all.
  if (items.back().empty()) items.pop_back();
  return items;
}

// The pack as the host reads it: its error header and every record as
// "Name=value|Name=value|" over the pack's field names.
struct Rows {
  int err = 0;
  // Filled only when the pack carries no rows to read, that is when the error code is below zero
  // or there are no records.
  std::string msg;
  // One 'Name=value|' text per record, in record order, with names taken from the field line.
  std::vector<std::string> rows;
};

// Decodes the bytes the send package would hand the host: GetPackageInfo must accept the frame
// (returning 1) before UnPackage decodes it. When the header reports an error or no records, the
// text after the 16-byte header becomes the message and no rows are read. A test that wants rows
// from a pack carrying a negative error code must therefore reset that code first.
Rows Read(gw::CSendPackage& sent) {
  Rows out;
  int length = 0;
  const char* bytes = sent.GetPackages(length);
  yz::pack::PackageInfo info{};
  EXPECT_EQ(gw::GetPackageInfo(bytes, length, &info), 1);
  gw::CPackage pack;
  gw::UnPackage(bytes, length, &info, &pack);
  out.err = info.ErrCode;
  if (info.ErrCode < 0 || pack.GetRecordCount() == 0) {
    // The message is bounded both by the body's length (Total less the 16-byte header) and by its
    // first NUL, so a message with no terminator still stops at the end of the frame.
    const std::size_t body = static_cast<std::size_t>(info.Total - 16);
    out.msg.assign(bytes + 16, strnlen(bytes + 16, body));
    return out;
  }
  const gw::CPackageData* d = pack.GetData();
  // The field line is split like a record line, so any escapes in the names stay as they were
  // sent.
  const std::vector<std::string> names = Items(d->m_FieldLine.GetText(), d->m_FieldLine.GetLength());
  for (int i = 0; i < pack.GetRecordCount(); ++i) {
    int n = 0;
    const char* r = d->m_RecordLines.GetRecord(i, &n);
    const std::vector<std::string> values = Items(r, n);
    std::string row;
    // Every field name gets a pair even when the record line has fewer values; missing values are
    // written empty, so each row lists all fields in the field line's order.
    for (std::size_t k = 0; k < names.size(); ++k) {
      row += names[k] + "=" + (k < values.size() ? values[k] : "") + "|";
    }
    out.rows.push_back(row);
  }
  return out;
}

// The value of a key in a row, or "<absent>".
std::string ValueOf(const std::string& row, const std::string& key) {
  // The row is split at its bare '|' and 'key=' is matched as a prefix, so 'Unit' never matches
  // 'UnitX='. The returned value keeps its escape bytes, as the host would get them, and the first
  // matching item wins.
  const std::vector<std::string> items = Items(row.data(), static_cast<int>(row.size()));
  for (const std::string& item : items) {
    if (item.compare(0, key.size() + 1, key + "=") == 0) return item.substr(key.size() + 1);
  }
  // A marker distinct from an empty value, so tests can tell a key left out of the row from a key
  // written with nothing after '='.
  return "<absent>";
}

// Expects exactly one row and prints the pack's message when that fails; it then returns an empty
// string, so the comparison that follows fails instead of reading an empty vector.
std::string One(gw::CSendPackage& sent) {
  const Rows r = Read(sent);
  EXPECT_EQ(r.rows.size(), 1u) << r.msg;
  return r.rows.empty() ? std::string() : r.rows[0];
}

// Caches filled by the reference answers: SHFE and CZCE, gold futures
// au2612 (underlying "au"), a call au2612C600 on it, and CZCE's SR1909.
class KsftBuilders : public ::testing::Test {
 protected:
  // A scratch pack takes the rows the Add*Row calls write; only the caches those calls fill are
  // kept. Exchanges and products go in before instruments so that instrument rows can find both;
  // the option row later shows MoneyType 2 from its product's USD trade currency.
  void SetUp() override {
    gw::CSendPackage p;
    ks::CThostFtdcExchangeField x{};
    CopyText(x.ExchangeID, "SHFE");
    CopyText(x.ExchangeName, "上海期货交易所");
    kb::AddExchangeRow(exchanges_, &p, x);
    CopyText(x.ExchangeID, "CZCE");
    CopyText(x.ExchangeName, "郑州商品交易所");
    kb::AddExchangeRow(exchanges_, &p, x);
    ks::CThostFtdcProductField pr{};
    CopyText(pr.ProductID, "au");
    CopyText(pr.TradeCurrencyID, "CNY");
    kb::AddProductRow(products_, &p, pr);
    CopyText(pr.ProductID, "au_o");
    CopyText(pr.TradeCurrencyID, "USD");
    kb::AddProductRow(products_, &p, pr);
    // A context of attribute 0 is enough to cache the three instruments; each test builds its own
    // context with Ctx for the attribute it checks.
    const kb::BuildContext c = Ctx(0);
    kb::AddInstrumentRow(c, instruments_, &p, Futures());
    kb::AddInstrumentRow(c, instruments_, &p, Option());
    kb::AddInstrumentRow(c, instruments_, &p, Czce());
    // The login's front 1 and session 77 equal those of Order(), so pushes built from Order()
    // count as this session's own in the matching tests. The trading day is the date that option
    // expiry is judged against.
    CopyText(login_.TradingDay, "20261116");
    login_.FrontID = 1;
    login_.SessionID = 77;
  }

  // Built fresh at each call from the fixture's members, so a change a test makes to login_,
  // orders_ or a cache before calling Ctx shows in the context it gets back.
  kb::BuildContext Ctx(int accAtt) const {
    return kb::BuildContext{accAtt, "9999", "00001", "张三", instruments_, exchanges_, products_, orders_, login_};
  }

  // A futures record of class '1' whose underlying is its own product code. Its IsTrading 1 and
  // 0.02 tick give StopFlag 0 and two price decimals in its rows, and its multiple of 1000 is the
  // Unit that trade money is scaled by.
  static ks::CThostFtdcInstrumentField Futures() {
    ks::CThostFtdcInstrumentField i{};
    CopyText(i.InstrumentID, "au2612");
    CopyText(i.ExchangeID, "SHFE");
    CopyText(i.InstrumentName, "黄金2612");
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
    CopyText(i.UnderlyingInstrID, "au");
    CopyText(i.ContractID, "F1");
    return i;
  }

  // Copies the futures record and changes only what differs: class '2', a strike, an options type,
  // IsTrading 0, and a cached futures code as its underlying. Its expiry, 20261125, falls after
  // the fixture's trading day 20261116 and before the 20261126 the expiry check uses.
  static ks::CThostFtdcInstrumentField Option() {
    ks::CThostFtdcInstrumentField i = Futures();
    CopyText(i.InstrumentID, "au2612C600");
    CopyText(i.InstrumentName, "黄金2612C600");
    CopyText(i.ProductID, "au_o");
    i.ProductClass = '2';
    CopyText(i.ExpireDate, "20261125");
    i.IsTrading = 0;
    CopyText(i.UnderlyingInstrID, "au2612");
    i.StrikePrice = 600.5;
    i.OptionsType = '1';
    CopyText(i.ContractID, "O1");
    return i;
  }

  // A code with a four-digit year part, on the second cached exchange, whose name is a single
  // blank; caching it also files it under the short code SR909, as ReferenceRows checks.
  static ks::CThostFtdcInstrumentField Czce() {
    ks::CThostFtdcInstrumentField i = Futures();
    CopyText(i.InstrumentID, "SR1909");
    CopyText(i.ExchangeID, "CZCE");
    CopyText(i.InstrumentName, " ");
    CopyText(i.ProductID, "SR");
    i.VolumeMultiple = 10;
    i.PriceTick = 1;
    CopyText(i.UnderlyingInstrID, "SR");
    CopyText(i.ContractID, "C1");
    return i;
  }

  // An order of this login's front and session, traded 4 of 10, whose status message holds '|' and
  // '=' so rows show how those bytes are escaped; tests copy it and change single fields.
  static ks::CThostFtdcOrderField Order() {
    ks::CThostFtdcOrderField o{};
    CopyText(o.InvestorID, "00001");
    CopyText(o.InstrumentID, "au2612");
    CopyText(o.ExchangeID, "SHFE");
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
    CopyText(o.OrderLocalID, "L9");
    o.OrderSubmitStatus = '3';
    CopyText(o.OrderSysID, "S100");
    o.OrderStatus = '1';
    o.VolumeTraded = 4;
    o.VolumeTotal = 6;
    CopyText(o.InsertDate, "20261116");
    CopyText(o.InsertTime, "09:30:00");
    CopyText(o.ActiveTime, "09:30:01");
    o.FrontID = 1;
    o.SessionID = 77;
    CopyText(o.StatusMsg, "部分成交|a=b");
    return o;
  }

  // Filled by SetUp and by the tests; the builders see them only through the context Ctx returns.
  kb::InstrumentCache instruments_;
  kb::ExchangeCache exchanges_;
  kb::ProductCache products_;
  kb::OrderCache orders_;
  // Value-initialised, so any login field that SetUp or a test leaves unset is zero.
  ks::CThostFtdcRspUserLoginField login_{};
};

// ---- requests ---------------------------------------------------------------

// The order fill over the account attributes and market types: what is sent,
// and the name of the row it was sent by.
TEST_F(KsftBuilders, OrderFillsByAttributeAndMarketType) {
  // Each row holds an account attribute, the MarketOrderType the host sends, the three vendor
  // condition bytes expected, and the name OrderTypeName must give for that pair.
  struct Row {
    int att, t;
    const char* sent;  // price type, time condition, volume condition
    const char* name;
  };
  const Row rows[] = {
      {0, 0, "231", "限价"},          {0, 1, "231", "对手方最优价"},   {0, 2, "331", "本方最优价"},
      {0, 3, "411", "即成剩余撤销"},  {0, 4, "G11", "五档即成剩撤"},   {0, 5, "433", "全额成交或撤消"},
      {0, 6, "G31", "五档即成剩转限价"}, {0, 9, "231", "限价"},        {3, 1, "111", "市价"},
      {3, 2, "231", "限价"},          {6, 1, "213", "限价FOK"},        {9, 2, "331", "市价剩转限价GFD"},
      {6, 3, "313", "市价FOK"},       {9, 4, "311", "市价FAK"},        {6, 0, "231", "限价GFD"},
      {8, 1, "111", "市价"},          {8, 2, "111", "市价"},           {8, 0, "231", "限价"},
      {-1, 3, "111", "市价"},         {-1, 0, "231", "限价"},
  };
  // Each successful fill takes the current reference and moves it on by one, so after the twenty
  // rows the counter stands at 30.
  int orderRef = 10;
  for (const Row& r : rows) {
    const kb::BuildContext c = Ctx(r.att);
    // Every row sends the same host fields and varies only MarketOrderType. BSType 2, OCType 3 and
    // CoveredType 1 must come out as Direction '1', offset '3' and hedge '4' whatever the
    // attribute.
    Request q({{"ContractCode", "au2612"}, {"ExchangeNum", "97"}, {"BSType", "2"}, {"OCType", "3"},
               {"CoveredType", "1"}, {"EntrustPrice", "456.5"}, {"EntrustAmount", "3"},
               {"MarketOrderType", std::to_string(r.t)}});
    ks::CThostFtdcInputOrderField o;
    ASSERT_TRUE(kb::FillOrder(c, q.pack, o, orderRef, 42));
    // The three bytes are compared as one text, in the order price type, time condition, volume
    // condition.
    EXPECT_EQ(std::string({o.OrderPriceType, o.TimeCondition, o.VolumeCondition}), r.sent) << r.att << "/" << r.t;
    char name[64];
    EXPECT_STREQ(kb::OrderTypeName(r.att, r.t, name, sizeof name), r.name) << r.att << "/" << r.t;
    EXPECT_STREQ(o.InstrumentID, "au2612");
    EXPECT_STREQ(o.BrokerID, "9999");
    EXPECT_STREQ(o.InvestorID, "00001");
    EXPECT_STREQ(o.UserID, "00001");
    EXPECT_EQ(o.Direction, '1');
    EXPECT_EQ(o.CombOffsetFlag[0], '3');
    EXPECT_EQ(o.CombHedgeFlag[0], '4');
    EXPECT_EQ(o.LimitPrice, 456.5);
    EXPECT_EQ(o.VolumeTotalOriginal, 3);
    EXPECT_EQ(o.MinVolume, 1);
    EXPECT_EQ(o.ContingentCondition, '1');
    EXPECT_EQ(o.ForceCloseReason, '0');
    EXPECT_EQ(o.RequestID, 42);
    EXPECT_STREQ(o.ExchangeID, "SHFE");
  }
  // References go on from the login answer's maximum.
  EXPECT_EQ(orderRef, 10 + static_cast<int>(std::size(rows)));
  // A fresh counter checks the reference text: starting at 10, the first fill writes '10' and the
  // second '11'.
  int next = 10;
  // Only StockCode is given, so the fill must use it as the instrument. With no BSType or OCType,
  // direction and offset stay zero, and the hedge falls back to '1'.
  Request q({{"StockCode", "600000"}});
  ks::CThostFtdcInputOrderField o;
  ASSERT_TRUE(kb::FillOrder(Ctx(0), q.pack, o, next, 1));
  EXPECT_STREQ(o.OrderRef, "10");
  EXPECT_STREQ(o.InstrumentID, "600000") << "StockCode stands in for an empty ContractCode";
  EXPECT_EQ(o.Direction, '\0');
  EXPECT_EQ(o.CombOffsetFlag[0], '\0');
  EXPECT_EQ(o.CombHedgeFlag[0], '1');
  ASSERT_TRUE(kb::FillOrder(Ctx(0), q.pack, o, next, 2));
  EXPECT_STREQ(o.OrderRef, "11");
}

TEST_F(KsftBuilders, ExerciseCancelQuantityAndPasswordFills) {
  // Each row pairs a BSType and an ExchangeNum with the action type, the reserve and close flags,
  // and the exchange id the fill must write; the last row's exchange number yields an empty id.
  struct Row {
    int bs, exchange;
    char action, reserve, close;
    const char* exchangeId;
  };
  const Row rows[] = {
      {39, 98, '1', '0', '1', "DCE"},   {40, 99, '2', '0', '1', "CZCE"},
      {39, 100, '1', '1', '0', "CFFEX"}, {40, 97, '2', '1', '0', "SHFE"}, {39, 5, '1', '1', '0', ""},
  };
  // Five successful exercise fills take references 7 to 11, which leaves 12 for the cancel below.
  int ref = 7;
  for (const Row& r : rows) {
    Request q({{"ContractCode", "SR909"}, {"BSType", std::to_string(r.bs)}, {"ExchangeNum", std::to_string(r.exchange)},
               {"EntrustAmount", "2"}, {"CoveredType", "0"}});
    // The pack is recognised as an exercise with BSType 39 or 40 here; the plain pack below, with
    // BSType 1, is not recognised as one.
    ASSERT_TRUE(kb::IsExerciseOrder(q.pack));
    ks::CThostFtdcInputExecOrderField e;
    ASSERT_TRUE(kb::FillExerciseOrder(Ctx(0), q.pack, e, ref, 5));
    EXPECT_STREQ(e.InstrumentID, "SR1909") << "the short code is sent as the vendor's code";
    EXPECT_EQ(e.ActionType, r.action);
    EXPECT_EQ(e.ReservePositionFlag, r.reserve) << r.exchange;
    EXPECT_EQ(e.CloseFlag, r.close) << r.exchange;
    EXPECT_STREQ(e.ExchangeID, r.exchangeId);
    EXPECT_EQ(e.OffsetFlag, '1');
    EXPECT_EQ(e.HedgeFlag, '1');
    EXPECT_EQ(e.PosiDirection, '2');
    EXPECT_EQ(e.Volume, 2);
    EXPECT_EQ(e.RequestID, 5);
    EXPECT_STREQ(e.UserID, "00001");
  }
  EXPECT_EQ(ref, 12);
  Request plain({{"BSType", "1"}});
  EXPECT_FALSE(kb::IsExerciseOrder(plain.pack));

  // The cancel names its order by reference (OrderID with front and session) and also by exchange
  // number. The number must keep its leading blanks, and the negative session must be parsed with
  // its sign.
  Request cancel({{"ContractCode", "SR909"}, {"OrderID", "15"}, {"FrontID", "3"}, {"SessionID", "-9"},
                  {"ExchangeNum", "99"}, {"EntrustNo", "  123456"}});
  ks::CThostFtdcInputOrderActionField a;
  // A cancel takes a reference as well: 12 becomes OrderActionRef and the counter moves on to 13.
  ASSERT_TRUE(kb::FillCancel(Ctx(0), cancel.pack, a, ref));
  EXPECT_EQ(a.OrderActionRef, 12);
  EXPECT_EQ(ref, 13);
  EXPECT_STREQ(a.OrderRef, "15");
  EXPECT_EQ(a.FrontID, 3);
  EXPECT_EQ(a.SessionID, -9);
  EXPECT_STREQ(a.ExchangeID, "CZCE");
  EXPECT_STREQ(a.OrderSysID, "  123456");
  EXPECT_STREQ(a.InstrumentID, "SR1909");
  EXPECT_STREQ(a.BrokerID, "9999");
  EXPECT_STREQ(a.UserID, "00001");

  // BSType 1, OCType 2 and HedgeType 3 must arrive as the vendor bytes '0', '1' and '2', checked
  // together as one text.
  Request max({{"ContractCode", "au2612"}, {"BSType", "1"}, {"OCType", "2"}, {"HedgeType", "3"}, {"ExchangeNum", "97"}});
  ks::CThostFtdcQueryMaxOrderVolumeField m;
  ASSERT_TRUE(kb::FillMaxVolume(Ctx(0), max.pack, m));
  EXPECT_EQ(std::string({m.Direction, m.OffsetFlag, m.HedgeFlag}), "012");
  EXPECT_STREQ(m.ExchangeID, "SHFE");
  EXPECT_STREQ(m.InvestorID, "00001");

  // Passwords come Base64-coded (made with coreutils base64).
  Request pwd({{"OldPwd", "b2xkMTIz"}, {"NewPwd", "bmV3NDU2"}});
  // The fill must write the decoded texts into the vendor's old and new password fields, together
  // with the context's broker and user.
  ks::CThostFtdcUserPasswordUpdateField u;
  kb::FillPasswordChange(Ctx(0), pwd.pack, u);
  EXPECT_STREQ(u.OldPassword, "old123");
  EXPECT_STREQ(u.NewPassword, "new456");
  EXPECT_STREQ(u.BrokerID, "9999");
  EXPECT_STREQ(u.UserID, "00001");
}

// A code the vendor's field cannot hold names no instrument: the request is
// refused, never cut into another code.  Looking up never adds an entry.
TEST_F(KsftBuilders, LongCodesAndLookupsWithoutInserting) {
  // The size is kept to show that no lookup, whether it hits or misses, adds a cache entry.
  const std::size_t before = instruments_.size();
  const std::string code30(30, 'a'), code31(31, 'a');
  // Thirty-one bytes: a 30-character code fits with its terminator, while a 31-character code does
  // not and must be refused with empty output rather than cut to 30.
  char out[31];
  EXPECT_TRUE(kb::LookupContract(instruments_, code30.c_str(), out));
  EXPECT_EQ(std::string(out), code30);
  EXPECT_FALSE(kb::LookupContract(instruments_, code31.c_str(), out));
  EXPECT_STREQ(out, "");
  // The short code finds the cached long one and writes the vendor's code; the long code finds
  // itself.
  EXPECT_TRUE(kb::LookupContract(instruments_, "SR909", out));
  EXPECT_STREQ(out, "SR1909");
  EXPECT_TRUE(kb::LookupContract(instruments_, "SR1909", out));
  EXPECT_STREQ(out, "SR1909");
  EXPECT_EQ(instruments_.size(), before);

  // FillOrder, FillExerciseOrder and FillCancel all get the counter, so its staying at 1 shows
  // none of them took a reference before refusing the long code.
  int ref = 1;
  Request q({{"ContractCode", code31}});
  ks::CThostFtdcInputOrderField o;
  EXPECT_FALSE(kb::FillOrder(Ctx(0), q.pack, o, ref, 1));
  ks::CThostFtdcInputExecOrderField e;
  EXPECT_FALSE(kb::FillExerciseOrder(Ctx(0), q.pack, e, ref, 1));
  ks::CThostFtdcInputOrderActionField a;
  EXPECT_FALSE(kb::FillCancel(Ctx(0), q.pack, a, ref));
  ks::CThostFtdcQueryMaxOrderVolumeField m;
  EXPECT_FALSE(kb::FillMaxVolume(Ctx(0), q.pack, m));
  EXPECT_EQ(ref, 1) << "a refused request takes no reference";
  EXPECT_EQ(instruments_.size(), before);
  EXPECT_STREQ(kb::kTextTooLong, "输入信息过长");
}

TEST(KsftProductCode, ShortForms) {
  // Input and expected short form: each '-' is dropped, and the first digit of each leg's digit
  // run goes, so SR1909 becomes SR909 and SR909 becomes SR09. Legs joined by '&' or a blank are
  // shortened alike, and a code without digits is left unchanged.
  const std::pair<const char*, const char*> rows[] = {
      {"SR-1909", "SR909"}, {"SR1909", "SR909"}, {"SR909&CF1001", "SR09&CF001"}, {"1909", "909"},
      {"SR", "SR"},         {"", ""},            {"a-b-c", "abc"},             {"SPD SR1909&SR2001", "SPD SR909&SR001"},
  };
  for (auto [in, want] : rows) {
    char out[31];
    EXPECT_STREQ(kb::ProductCodeOf(in, out, sizeof out), want) << in;
  }
  // A four-byte buffer holds three characters and a terminator, so the short form SR909 comes out
  // cut to SR9.
  char small[4];
  EXPECT_STREQ(kb::ProductCodeOf("SR1909", small, sizeof small), "SR9");
}


// ---- reply rows -------------------------------------------------------------

TEST_F(KsftBuilders, OrderRowsByAttribute) {
  // Attribute 0 gives the stock keys and the hedge fields, and the expected text fixes every field
  // and its order. OrderSysID is the session and the local id joined by '-', Unit is the
  // instrument's multiple, and ErrMsg is the status message with '|' and '=' escaped by \x01.
  gw::CSendPackage futures;
  kb::AddOrderRow(Ctx(0), &futures, 4106, Order());
  EXPECT_EQ(One(futures),
            "SessionID=77|FrontID=1|OrderID=12|FundDate=20261116|EntrustNo=S100|OrderSysID=77-L9|ExchangeNum=97|"
            "ExchangeName=上海期货交易所|StockType=48|StockCode=au2612|StockName=黄金2612|MoneyType=1|"
            "MoneyName=人民币|OCType=1|OCTypeN=开仓|EntrustPrice=456.78|BSType=1|BSName=买|HedgeType=1|"
            "HedgeName=投机|EntrustState=7|EntrustStateName=已接受,部分成交还在队列中|Remark=部分成交|"
            "EntrustDate=20261116|EntrustTime=09:30:00|FormatDate=20261116|FormatTime=09:30:00|"
            "ReportTime=09:30:01|Unit=1000|BargAmount=4|EntrustAmount=10|ForceCloseReasonName=非强平|"
            "ErrMsg=部分成交\x01|a\x01=b|SpringPrice=0.00|TimeCondition=3|VolumeCondition=3|ValidDate=|"
            "DisEntrustAmount=0|MarketOrderType=0|MarketOrderName=限价|ContractID=F1|FunctionID=4106|");

  // Attribute 6: contract keys, the covered flag in place of the hedge flag,
  // the price type read back into its market type, the option account.
  ks::CThostFtdcOrderField o = Order();
  // The option with hedge flag '4', conditions '1'/'3', status '5', and a stop price of 1e16 that
  // the row shows as SpringPrice 0.00. Here DisEntrustAmount is 6, the volume left, where the
  // working futures order above showed 0.
  CopyText(o.InstrumentID, "au2612C600");
  CopyText(o.CombHedgeFlag, "4");
  o.TimeCondition = '1';
  o.VolumeCondition = '3';
  o.OrderStatus = '5';
  o.StopPrice = 1e16;
  gw::CSendPackage option;
  kb::AddOrderRow(Ctx(6), &option, 4106, o);
  EXPECT_EQ(One(option),
            "SessionID=77|FrontID=1|OrderID=12|FundDate=20261116|EntrustNo=S100|OrderSysID=77-L9|ExchangeNum=97|"
            "ExchangeName=上海期货交易所|StockType=29|ContractCode=au2612C600|ContractName=黄金2612C600|"
            "MoneyType=2|MoneyName=美元|OCType=1|OCTypeN=开仓|EntrustPrice=456.78|BSType=1|BSName=买|"
            "CoveredType=1|CoveredTypeN=备兑|CoveredAmount=10|EntrustState=9|EntrustStateName=已接受,已撤单|"
            "Remark=已撤单|EntrustDate=20261116|EntrustTime=09:30:00|FormatDate=20261116|FormatTime=09:30:00|"
            "ReportTime=09:30:01|Unit=1000|BargAmount=4|EntrustAmount=10|ForceCloseReasonName=非强平|"
            "ErrMsg=部分成交\x01|a\x01=b|SpringPrice=0.00|TimeCondition=1|VolumeCondition=1|ValidDate=|"
            "DisEntrustAmount=6|MarketOrderType=1|MarketOrderName=限价FOK|StockCode=au2612|StockName=黄金2612|"
            "ContractID=O1|OptSAccount=00001|FunctionID=4106|");

  // 4107 leaves out finished orders; 4106 lists them; a record without an
  // instrument gives no row.
  gw::CSendPackage working;
  // Under 4107 only statuses '1', '3' and 'a' give rows, so three; '0' and '5' are left out.
  for (char status : {'0', '5', '1', '3', 'a'}) {
    o.OrderStatus = status;
    kb::AddOrderRow(Ctx(0), &working, 4107, o);
  }
  // A record with an empty instrument gives no row under either function number, so the count
  // stays at three.
  ks::CThostFtdcOrderField none = Order();
  none.InstrumentID[0] = '\0';
  kb::AddOrderRow(Ctx(0), &working, 4107, none);
  kb::AddOrderRow(Ctx(0), &working, 4106, none);
  EXPECT_EQ(Read(working).rows.size(), 3u);
}

// The state of an order from its submission and order statuses, and the
// conditions from its time and volume conditions.
TEST_F(KsftBuilders, OrderStatesAndConditions) {
  // Each case holds a submission status, an order status, and the EntrustState, name and Remark
  // the row must carry. An unknown byte on either side leaves its half of the name empty, as the
  // cases with ',' show.
  struct State {
    char submit, status;
    const char* state;
    const char* name;
    const char* remark;
  };
  const State states[] = {
      {'0', '3', "2", "已提交,未成交还在队列中", "未成交"},
      {'1', '4', "2", "撤单已提交,未成交不在队列中", "未成交"},
      {'2', '2', "7", "修改已提交,部分成交不在队列中", "部分成交"},
      {'3', '0', "8", "已接受,全部成交", "全部成交"},
      {'4', 'a', "3", "报单已被拒绝,未知", "未知"},
      {'5', 'b', "3", "撤单已被拒绝,尚未触发", "未触发"},
      {'6', 'c', "3", "改单已被拒绝,已触发", "已触发"},
      {'0', 'x', "1", "已提交,", ""},
      {'x', 'x', "0", ",", ""},
      {'x', '5', "9", ",已撤单", "已撤单"},
  };
  for (const State& s : states) {
    ks::CThostFtdcOrderField o = Order();
    o.OrderSubmitStatus = s.submit;
    o.OrderStatus = s.status;
    gw::CSendPackage p;
    kb::AddOrderRow(Ctx(0), &p, 4106, o);
    const std::string row = One(p);
    EXPECT_EQ(ValueOf(row, "EntrustState"), s.state) << s.submit << s.status;
    EXPECT_EQ(ValueOf(row, "EntrustStateName"), s.name) << s.submit << s.status;
    EXPECT_EQ(ValueOf(row, "Remark"), s.remark) << s.submit << s.status;
  }
  struct Condition {
    char tc, vc;
    const char* time;
    const char* volume;
  };
  // Time and volume condition bytes with the values the row must carry; '<absent>' means the key
  // is missing from the row, not written empty.
  const Condition conditions[] = {
      {'1', '1', "2", "3"}, {'1', '2', "2", "4"}, {'1', '3', "1", "1"}, {'1', 'x', "<absent>", "2"},
      {'2', '1', "7", "3"}, {'3', '2', "3", "4"}, {'4', '3', "5", "1"}, {'5', 'x', "4", "<absent>"},
      {'6', '1', "6", "3"}, {'x', 'x', "<absent>", "<absent>"},
  };
  for (const Condition& c : conditions) {
    ks::CThostFtdcOrderField o = Order();
    o.TimeCondition = c.tc;
    o.VolumeCondition = c.vc;
    gw::CSendPackage p;
    kb::AddOrderRow(Ctx(0), &p, 4106, o);
    const std::string row = One(p);
    EXPECT_EQ(ValueOf(row, "TimeCondition"), c.time) << c.tc << c.vc;
    EXPECT_EQ(ValueOf(row, "VolumeCondition"), c.volume) << c.tc << c.vc;
  }
  // Force-close reason '8' gives no ForceCloseReasonName key at all.
  const std::pair<char, const char*> reasons[] = {{'1', "资金不足"}, {'7', "自然人临近交割"}, {'8', "<absent>"}};
  for (auto [reason, name] : reasons) {
    ks::CThostFtdcOrderField o = Order();
    o.ForceCloseReason = reason;
    gw::CSendPackage p;
    kb::AddOrderRow(Ctx(0), &p, 4106, o);
    EXPECT_EQ(ValueOf(One(p), "ForceCloseReasonName"), name) << reason;
  }
}

// An exercise record for the option with result '2' and sequence 31. With the last argument true,
// the row carries EntrustNo from SequenceNo and ValidDate from the insert date, and Ctx(3) gives
// contract keys with the underlying as StockCode.
TEST_F(KsftBuilders, ExerciseOrderRowsAndPush) {
  ks::CThostFtdcExecOrderField e{};
  CopyText(e.InvestorID, "00001");
  CopyText(e.InstrumentID, "au2612C600");
  CopyText(e.ExecOrderRef, "21");
  e.Volume = 3;
  e.OffsetFlag = '1';
  e.HedgeFlag = '1';
  e.PosiDirection = '2';
  e.OrderSubmitStatus = '3';
  CopyText(e.ExecOrderSysID, "E55");
  CopyText(e.InsertDate, "20261116");
  CopyText(e.InsertTime, "14:00:00");
  e.ExecResult = '2';
  e.SequenceNo = 31;
  e.FrontID = 1;
  e.SessionID = 77;
  CopyText(e.StatusMsg, "x=y");
  gw::CSendPackage p;
  kb::AddExecOrderRow(Ctx(3), &p, e, true);
  EXPECT_EQ(One(p),
            "SessionID=77|FrontID=1|OrderID=21|FundDate=20261116|EntrustNo=31|OrderSysID=E55|ExchangeNum=97|"
            "ExchangeName=上海期货交易所|StockType=29|ContractCode=au2612C600|ContractName=黄金2612C600|"
            "MoneyType=2|MoneyName=美元|OCType=2|OCTypeN=平仓|BSType=1|BSName=买|HedgeType=1|HedgeName=投机|"
            "EntrustState=3|EntrustStateName=已接受,资金不够|Remark=资金不够|EntrustDate=20261116|"
            "EntrustTime=14:00:00|Unit=1000|BargAmount=3|EntrustAmount=3|ErrMsg=x\x01=y|ValidDate=20261116|"
            "StockCode=au2612|StockName=黄金2612|ContractID=O1|");
  // Each result byte with the expected 'state|name|remark'. These rows use attribute 0 and false,
  // the push's form, which leaves EntrustNo out; result '5' gives an empty name part and an empty
  // remark.
  const std::pair<char, const char*> results[] = {
      {'0', "8|已接受,执行成功|执行成功"}, {'c', "9|已接受,已取消|已取消"},   {'n', "2|已接受,没有执行|没有执行"},
      {'a', "2|已接受,未知|未知"},         {'9', "3|已接受,没有足够的历史成交|没有足够的历史成交"},
      {'5', "2|已接受,|"},
  };
  for (auto [result, want] : results) {
    e.ExecResult = result;
    gw::CSendPackage r;
    kb::AddExecOrderRow(Ctx(0), &r, e, false);
    const std::string row = One(r);
    EXPECT_EQ(ValueOf(row, "EntrustNo"), "<absent>") << "the push's row has no EntrustNo";
    EXPECT_EQ(ValueOf(row, "EntrustState") + "|" + ValueOf(row, "EntrustStateName") + "|" + ValueOf(row, "Remark"),
              want)
        << result;
  }
}

// A sell of 3 lots at 4500 on SR1909, whose multiple is 10, so BargMoney is 4500 × 3 × 10 =
// 135000.00 and Unit and AmountPerHand are both 10.
TEST_F(KsftBuilders, TradeRows) {
  ks::CThostFtdcTradeField t{};
  CopyText(t.InvestorID, "00001");
  CopyText(t.InstrumentID, "SR1909");
  CopyText(t.TradeID, "T1");
  t.Direction = '1';
  CopyText(t.OrderSysID, "S7");
  t.OffsetFlag = '1';
  t.HedgeFlag = '1';
  t.Price = 4500;
  t.Volume = 3;
  CopyText(t.TradeDate, "20261116");
  CopyText(t.TradeTime, "10:00:00");
  t.TradeType = '0';
  t.SequenceNo = 5;
  gw::CSendPackage p;
  kb::AddTradeRow(Ctx(0), &p, t);
  EXPECT_EQ(One(p),
            "BargDate=20261116|BargTime=10:00:00|FormatDate=20261116|FormatTime=10:00:00|SerialNo=5|EntrustNo=S7|"
            "ExchangeNum=99|ExchangeName=郑州商品交易所|StockType=50|StockCode=SR1909|StockName= |OCType=2|"
            "OCTypeN=平仓|BSType=2|BSName=卖|HedgeType=1|HedgeName=投机|BargPrice=4500|Unit=10|AmountPerHand=10|"
            "BargAmount=3|BargMoney=135000.00|BargTypeN=普通成交|BargNo=T1|ContractID=C1|");

  // Past 32 bits, on the contract keys (the blank name shows the code);
  // an unknown trade type gives an empty name, not the previous key's.
  CopyText(t.InstrumentID, "au2612");
  // 5000 lots at 456.78 with a multiple of 1000 make 2283900000.00, above the signed 32-bit range,
  // and the row must show the full sum with two decimals.
  t.Volume = 5000;
  t.Price = 456.78;
  t.TradeType = 'x';
  CopyText(t.TradeID, "T2");
  gw::CSendPackage big;
  kb::AddTradeRow(Ctx(3), &big, t);
  const std::string row = One(big);
  EXPECT_EQ(ValueOf(row, "BargMoney"), "2283900000.00");
  EXPECT_EQ(ValueOf(row, "BargTypeN"), "");
  EXPECT_EQ(ValueOf(row, "ContractCode"), "au2612");

  // Back to SR1909 under attribute 3: the blank name is replaced, and both contract keys show the
  // short code SR909.
  gw::CSendPackage blank;
  CopyText(t.InstrumentID, "SR1909");
  kb::AddTradeRow(Ctx(3), &blank, t);
  const std::string blankRow = One(blank);
  EXPECT_EQ(ValueOf(blankRow, "ContractName"), "SR909");
  EXPECT_EQ(ValueOf(blankRow, "ContractCode"), "SR909");
}

TEST_F(KsftBuilders, PositionRowsFiltersAndFrozenClose) {
  // A long position of 5 lots on the option, 2 of them from yesterday, with costs 15000 and 15500.
  // The expected prices fit cost ÷ (5 × 1000), that is 3.0000 and 3.1000, and PreDeposite is the 2
  // from YdPosition.
  ks::CThostFtdcInvestorPositionField r{};
  CopyText(r.InstrumentID, "au2612C600");
  CopyText(r.InvestorID, "00001");
  r.PosiDirection = '2';
  r.HedgeFlag = '1';
  r.PositionDate = '1';
  r.YdPosition = 2;
  r.Position = 5;
  r.LongFrozen = 1;
  r.PositionCost = 15000;
  r.UseMargin = 1234.5;
  r.OpenCost = 15500;
  r.CloseProfit = 12.345;
  r.StrikeFrozen = 1;

  // Close orders against the long position: only the working ones of this
  // investor, instrument, side and hedge flag hold volume back.
  struct Cached {
    const char* sysId;
    const char* investor;
    const char* instrument;
    char direction, offset, hedge, status;
    int left;
  };
  const Cached cached[] = {
      {"C1", "00001", "AU2612C600", '1', '1', '1', '1', 2},  // counted (case-blind code)
      {"C2", "00001", "au2612C600", '1', '3', '1', '3', 1},  // counted
      {"C3", "00001", "au2612C600", '1', '1', '1', '0', 4},  // all traded
      {"C4", "00001", "au2612C600", '1', '1', '1', '2', 4},  // no longer working
      {"C5", "00001", "au2612C600", '1', '1', '1', '4', 4},
      {"C6", "00001", "au2612C600", '1', '1', '1', '5', 4},  // cancelled
      {"C7", "00001", "au2612C600", '1', '0', '1', '1', 4},  // an open
      {"C8", "00001", "au2612C600", '0', '1', '1', '1', 4},  // the position's own side
      {"C9", "00002", "au2612C600", '1', '1', '1', '1', 4},  // another investor
      {"CA", "00001", "au2612C600", '1', '1', '2', '1', 4},  // another hedge flag
      {"CB", "00001", "au2612", '1', '1', '1', '1', 4},      // another instrument
  };
  for (const Cached& c : cached) {
    ks::CThostFtdcOrderField o = Order();
    CopyText(o.OrderSysID, c.sysId);
    CopyText(o.InvestorID, c.investor);
    CopyText(o.InstrumentID, c.instrument);
    o.Direction = c.direction;
    o.CombOffsetFlag[0] = c.offset;
    o.CombHedgeFlag[0] = c.hedge;
    o.OrderStatus = c.status;
    o.VolumeTotal = c.left;
    orders_.Store(o);
  }
  // The eleven distinct OrderSysIDs keep the orders apart in the cache.
  ASSERT_EQ(orders_.Orders().size(), std::size(cached));
  // Only C1 (2 left) and C2 (1 left) count, so 3 lots are held back. The row's Available of 1
  // below fits 5 held less these 3 and the StrikeFrozen of 1.
  EXPECT_EQ(kb::FrozenCloseAmount(Ctx(0), r), 3);

  gw::CSendPackage p;
  kb::AddPositionRow(Ctx(0), &p, 4104, r);
  EXPECT_EQ(One(p),
            "ExchangeNum=97|ExchangeName=上海期货交易所|StockType=29|StockCode=au2612C600|StockName=黄金2612C600|"
            "RightType=67|RightTypeN=认购|Direction=0|DirectionN=权利|ContractTypeName=权利|ContractTypeN=权利|"
            "BSType=1|BSName=买|HedgeType=1|HedgeName=投机|HoldProp=1|HoldPropN=今仓|InBalance=15000.00|"
            "Bail=1234.50|BuyFrozen=1|SellFrozen=0|HodeAmount=5|Deposite=5|Available=1|OpenPrice=3.1000|"
            "HoldPrice=3.0000|CostPrice=3.0000|BuyCostVal=3.0000|HoldAmount=4|CloseProfit=12.35|ContractID=O1|"
            "PreDeposite=2|SideTypeN=买|RightBeginDate=20261125|DeliveryBeginDate=20261216|"
            "DeliveryEndDate=20261220|StockPrice=600.5|RightPrice=600.5|EntrustAmount=1|");

  // Attribute 9: covered keys, then the hedge keys again; the underlying
  // of an option (class '2') and the option account.
  gw::CSendPackage covered;
  // Hedge flag '4' under attribute 9 puts the covered keys ahead of the hedge keys. PositionDate
  // 'x' has no name, and Available is 4 because close orders are not counted against a covered
  // position.
  r.HedgeFlag = '4';
  r.PositionDate = 'x';
  kb::AddPositionRow(Ctx(9), &covered, 4104, r);
  const std::string row = One(covered);
  EXPECT_EQ(ValueOf(row, "CoveredType") + ValueOf(row, "CoveredTypeN") + ValueOf(row, "CoveredAmount"), "1备兑5");
  EXPECT_EQ(ValueOf(row, "HedgeType") + ValueOf(row, "HedgeName"), "4备兑");
  EXPECT_EQ(ValueOf(row, "HoldProp") + "|" + ValueOf(row, "HoldPropN"), "0|") << "no name left from BSName";
  EXPECT_EQ(ValueOf(row, "StockCode"), "au2612");
  EXPECT_EQ(ValueOf(row, "OptSAccount"), "00001");
  EXPECT_EQ(ValueOf(row, "Available"), "4") << "no close orders against a covered position";
  EXPECT_LT(row.find("CoveredType="), row.find("HedgeType="));
  // Restored so each record copied from r below differs from it in a single field.
  r.HedgeFlag = '1';

  // The filters of 4111 and 4146; a position on an uncached instrument has
  // no row, and a zero volume divides nothing.
  ks::CThostFtdcInvestorPositionField futures = r;
  CopyText(futures.InstrumentID, "au2612");
  ks::CThostFtdcInvestorPositionField shortSide = r;
  shortSide.PosiDirection = '3';
  ks::CThostFtdcInvestorPositionField empty = r;
  empty.Position = 0;
  empty.StrikeFrozen = 0;
  ks::CThostFtdcInvestorPositionField unknown = r;
  CopyText(unknown.InstrumentID, "zz9999");
  struct Filter {
    int funcNo;
    const ks::CThostFtdcInvestorPositionField* record;
    bool row;
  };
  // Which function number writes a row for which record: 4111 keeps only r of the four records it
  // is given. 4146 drops the empty and the short ones, 4104 writes even a zero position but needs
  // a cached instrument, and 4106 keeps the short side.
  const Filter filters[] = {
      {4111, &r, true},         {4111, &futures, false}, {4111, &shortSide, false}, {4111, &empty, false},
      {4146, &r, true},         {4146, &empty, false},   {4146, &shortSide, false}, {4104, &empty, true},
      {4104, &unknown, false},  {4106, &shortSide, true},
  };
  for (const Filter& f : filters) {
    gw::CSendPackage q;
    kb::AddPositionRow(Ctx(0), &q, f.funcNo, *f.record);
    EXPECT_EQ(Read(q).rows.size(), f.row ? 1u : 0u) << f.funcNo << " " << f.record->InstrumentID;
  }
  // A zero position still gets a row under 4104, and its price comes out as zero instead of a
  // division by zero lots; its frozen close amount is 0.
  gw::CSendPackage zero;
  kb::AddPositionRow(Ctx(0), &zero, 4104, empty);
  EXPECT_EQ(ValueOf(One(zero), "OpenPrice"), "0.0000");
  EXPECT_EQ(kb::FrozenCloseAmount(Ctx(0), empty), 0);
  // Expired by the login's trading day.
  CopyText(login_.TradingDay, "20261126");
  gw::CSendPackage expired;
  // With the trading day at 20261126, past the option's expiry of 20261125, 4111 gives no row; the
  // context is built after the change, so it sees the new day.
  kb::AddPositionRow(Ctx(0), &expired, 4111, r);
  EXPECT_TRUE(Read(expired).rows.empty());
}

// An order without an exchange number yet is kept by its front, session
// and reference, and takes its number from a later push.
TEST_F(KsftBuilders, OrderCacheKeys) {
  // Two orders with no exchange number that differ only in reference must both stay. Later pushes
  // for the first, one with a new status and one with the number S1, must update its entry in
  // place and keep it first.
  ks::CThostFtdcOrderField a = Order();
  a.OrderSysID[0] = '\0';
  ks::CThostFtdcOrderField b = a;
  CopyText(b.OrderRef, "13");
  orders_.Store(a);
  orders_.Store(b);
  ASSERT_EQ(orders_.Orders().size(), 2u) << "numberless orders do not replace each other";
  a.OrderStatus = '3';
  orders_.Store(a);
  ASSERT_EQ(orders_.Orders().size(), 2u);
  CopyText(a.OrderSysID, "S1");
  orders_.Store(a);
  ASSERT_EQ(orders_.Orders().size(), 2u);
  EXPECT_STREQ(orders_.Orders()[0].OrderSysID, "S1");
  a.OrderStatus = '0';
  orders_.Store(a);
  ASSERT_EQ(orders_.Orders().size(), 2u);
  EXPECT_EQ(orders_.Orders()[0].OrderStatus, '0');
  // The same reference 12 in session 78, with its own number, must become a third entry.
  ks::CThostFtdcOrderField other = Order();  // another session's order 12
  other.SessionID = 78;
  CopyText(other.OrderSysID, "S2");
  orders_.Store(other);
  EXPECT_EQ(orders_.Orders().size(), 3u);
}

// An order is known by its texts, not by the bytes after their ends: a push
// whose fields hold other bytes past the terminator (a vendor that reuses
// its buffers) updates the same entry, and texts that fill their fields
// whole are keys as well.
TEST_F(KsftBuilders, OrderCacheKeysAreTheTexts) {
  // Each case stores a first push, then a copy with a new status. The copy differs from the first
  // only past the texts' terminators, or not at all when the texts fill their fields, and must
  // land in the same entry.
  struct Case {
    const char* name;
    bool numbered;   // the first push has its exchange number already
    bool fullTexts;  // number and reference fill their fields, no terminator
  };
  const Case cases[] = {
      {"by reference", false, false},
      {"by number", true, false},
      {"by reference, whole fields", false, true},
      {"by number, whole fields", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kb::OrderCache orders;
    ks::CThostFtdcOrderField first = Order();
    if (c.fullTexts) {
      // Filling every byte leaves no terminator, so the texts run to the field's end and must
      // still serve as keys.
      std::memset(first.OrderRef, '7', sizeof first.OrderRef);
      std::memset(first.OrderSysID, 'N', sizeof first.OrderSysID);
    }
    if (!c.numbered) first.OrderSysID[0] = '\0';
    orders.Store(first);
    ks::CThostFtdcOrderField later = first;
    if (!c.fullTexts) {
      // Bytes past the texts' ends.
      later.OrderRef[sizeof later.OrderRef - 1] = 'x';
      later.OrderSysID[sizeof later.OrderSysID - 1] = 'y';
    }
    later.OrderStatus = '0';
    orders.Store(later);
    ASSERT_EQ(orders.Orders().size(), 1u);
    EXPECT_EQ(orders.Orders()[0].OrderStatus, '0');
    // A reference that differs in its last byte is another order.
    ks::CThostFtdcOrderField other = first;
    other.OrderSysID[0] = '\0';
    // A copy with no number and one changed reference byte: byte 1 turns '12' into '19' when the
    // text is terminated, and the last byte changes when the field is full. Either way it must be
    // a second entry.
    other.OrderRef[c.fullTexts ? sizeof other.OrderRef - 1 : 1] = '9';
    orders.Store(other);
    EXPECT_EQ(orders.Orders().size(), 2u);
  }
}

// ---- the order path ---------------------------------------------------------

TEST_F(KsftBuilders, OrderAnswersAndPushes) {
  // ok is all zero; refused carries error 31 and a message; sent carries reference 12, which an
  // accepted insert answers as EntrustNo. member adds SNO, which rows for it must echo.
  ks::CThostFtdcRspInfoField ok{};
  ks::CThostFtdcRspInfoField refused{};
  refused.ErrorID = 31;
  CopyText(refused.ErrorMsg, "资金不足");
  ks::CThostFtdcInputOrderField sent{};
  CopyText(sent.OrderRef, "12");
  Request order({{"ContractCode", "au2612"}});
  Request member({{"ContractCode", "au2612"}, {"SNO", "2"}});

  gw::CSendPackage a;
  kb::AnswerOrderInsert(&a, 4099, ok, sent, order.pack);
  EXPECT_EQ(One(a), "EntrustNo=12|");
  gw::CSendPackage b;
  // A refused insert gives no rows: error code -1 and the vendor's message after a fixed prefix.
  kb::AnswerOrderInsert(&b, 4099, refused, sent, order.pack);
  Rows rb = Read(b);
  EXPECT_EQ(rb.err, -1);
  EXPECT_EQ(rb.msg, "柜台返回错误提示:资金不足");
  gw::CSendPackage c;
  // Under 4351 the refused member gets a row with its SNO and the error, yet the pack still
  // carries a negative code. Read returns rows only when that code is not negative, hence the
  // reset.
  kb::AnswerOrderInsert(&c, 4351, refused, sent, member.pack);
  c.SetErrCode(0);  // the batch's merged reply keeps the rows
  EXPECT_EQ(One(c), "SNO=2|ErrorCode=-1|ErrorMsg=资金不足|");
  gw::CSendPackage d;
  // The same row shape for a member that failed with a text given by the caller.
  kb::AddBatchFailureRow(&d, member.pack, "无数据");
  EXPECT_EQ(One(d), "SNO=2|ErrorCode=-1|ErrorMsg=无数据|");

  gw::CSendPackage cancelled;
  // The cancel answer's prefix differs from the insert answer's in its last word; an accepted
  // cancel gives code 0 and no rows.
  kb::AnswerCancel(&cancelled, refused);
  const Rows rc = Read(cancelled);
  EXPECT_EQ(rc.err, -1);
  EXPECT_EQ(rc.msg, "柜台返回错误信息:资金不足");
  gw::CSendPackage accepted;
  kb::AnswerCancel(&accepted, ok);
  const Rows ra = Read(accepted);
  EXPECT_EQ(ra.err, 0);
  EXPECT_TRUE(ra.rows.empty());

  // Pushes answer an insert. Status '3' gives a row with the session-local id, and status '5' with
  // a message gives -1 and a text naming the instrument and the message. Under 12353 and 4351,
  // members get SNO rows instead.
  ks::CThostFtdcOrderField o = Order();
  o.OrderStatus = '3';
  gw::CSendPackage first;
  kb::AnswerOrderPush(&first, 4099, o, order.pack);
  EXPECT_EQ(One(first), "OrderSysID=77-L9|");
  o.OrderStatus = '5';
  CopyText(o.StatusMsg, "价格超出涨跌停板");
  gw::CSendPackage dead;
  kb::AnswerOrderPush(&dead, 4099, o, order.pack);
  const Rows rd = Read(dead);
  EXPECT_EQ(rd.err, -1);
  EXPECT_EQ(rd.msg, "合约代码au2612下单失败,失败原因:价格超出涨跌停板");
  gw::CSendPackage deadMember;
  kb::AnswerOrderPush(&deadMember, 12353, o, member.pack);
  EXPECT_EQ(One(deadMember), "SNO=2|ErrorCode=-1|ErrorMsg=价格超出涨跌停板|");
  o.OrderStatus = '3';
  gw::CSendPackage liveMember;
  kb::AnswerOrderPush(&liveMember, 4351, o, member.pack);
  EXPECT_EQ(One(liveMember), "SNO=2|");
  // A cancel: done when its order shows cancelled, refused with the
  // order's text when the order ended otherwise first.
  struct CancelCase {
    char status, submit;
    const char* msg;
    int err;
    const char* text;
  };
  // Status '5' answers the cancel with success unless the submit status is '4', which is read as a
  // refusal carrying the order's message. The other final statuses refuse the cancel with the
  // order's text.
  const CancelCase cancels[] = {
      {'5', '3', "已撤单", 0, ""},
      {'5', '5', "已撤单", 0, ""},
      {'0', '3', "全部成交", -1, "柜台返回错误信息:全部成交"},
      {'2', '3', "部分成交", -1, "柜台返回错误信息:部分成交"},
      {'5', '4', "交易所拒绝报单", -1, "柜台返回错误信息:交易所拒绝报单"},
  };
  for (const CancelCase& c : cancels) {
    SCOPED_TRACE(std::string(1, c.status) + c.submit);
    o.OrderStatus = c.status;
    o.OrderSubmitStatus = c.submit;
    CopyText(o.StatusMsg, c.msg);
    gw::CSendPackage cancelPush;
    kb::AnswerOrderPush(&cancelPush, 4100, o, order.pack);
    const Rows rp = Read(cancelPush);
    EXPECT_TRUE(rp.rows.empty());
    EXPECT_EQ(rp.err, c.err);
    EXPECT_EQ(rp.msg, c.text);
  }
}

// A push answers its own request only: this login's front and session and
// the reference sent; a cancel only by its own order shown cancelled.
TEST_F(KsftBuilders, PushMatching) {
  // Order() carries front 1, session 77 and reference 12, the same as login_, so it answers only a
  // request sent with reference 12; a null reference never matches.
  const ks::CThostFtdcOrderField mine = Order();
  EXPECT_TRUE(kb::PushAnswersOrder(login_, mine, "12"));
  EXPECT_FALSE(kb::PushAnswersOrder(login_, mine, "13"));
  EXPECT_FALSE(kb::PushAnswersOrder(login_, mine, nullptr));
  ks::CThostFtdcOrderField theirs = mine;  // another session numbers from 1 too
  theirs.SessionID = 78;
  EXPECT_FALSE(kb::PushAnswersOrder(login_, theirs, "12"));
  theirs = mine;
  theirs.FrontID = 2;
  EXPECT_FALSE(kb::PushAnswersOrder(login_, theirs, "12"));

  // The cancel names its order by the keys it gives; the order's final
  // state, whichever it is, answers it.
  Request byNumber({{"ContractCode", "au2612"}, {"EntrustNo", "S100"}, {"ExchangeNum", "97"}});
  Request byNumberAlone({{"ContractCode", "au2612"}, {"EntrustNo", "S100"}});
  Request byNumberUnknownExchange({{"ContractCode", "au2612"}, {"EntrustNo", "S100"}, {"ExchangeNum", "96"}});
  Request byReference({{"ContractCode", "au2612"}, {"OrderID", "12"}, {"FrontID", "1"}, {"SessionID", "77"}});
  Request byReferenceAlone({{"ContractCode", "au2612"}, {"OrderID", "12"}});
  Request byReferenceOtherSession({{"ContractCode", "au2612"}, {"OrderID", "12"}, {"FrontID", "1"}, {"SessionID", "78"}});
  // Five ways of naming the order, all of which must match it while it is in a final state;
  // byReferenceOtherSession names reference 12 in session 78 and must not match.
  gw::CPackage* all[] = {&byNumber.pack, &byNumberAlone.pack, &byNumberUnknownExchange.pack, &byReference.pack,
                         &byReferenceAlone.pack};
  ks::CThostFtdcOrderField o = mine;
  // Statuses taken as final answer every cancel; the loop below lists statuses taken as still
  // working, which answer none.
  for (char status : {'5', '0', '2', '4'}) {
    o.OrderStatus = status;
    for (gw::CPackage* cancel : all) EXPECT_TRUE(kb::PushAnswersCancel(*cancel, o, login_)) << status;
    EXPECT_FALSE(kb::PushAnswersCancel(byReferenceOtherSession.pack, o, login_)) << status;
  }
  for (char status : {'1', '3', 'a', 'b', 'c'}) {
    o.OrderStatus = status;
    for (gw::CPackage* cancel : all) EXPECT_FALSE(kb::PushAnswersCancel(*cancel, o, login_)) << "still working";
  }
  o.OrderStatus = '5';
  // A different order on the same instrument, by number and by reference, answers none of the
  // cancels even when it is final.
  ks::CThostFtdcOrderField other = o;  // another order on the instrument
  CopyText(other.OrderSysID, "S101");
  CopyText(other.OrderRef, "14");
  for (char status : {'0', '5'}) {
    other.OrderStatus = status;
    for (gw::CPackage* cancel : all) EXPECT_FALSE(kb::PushAnswersCancel(*cancel, other, login_));
  }
  // Moving the order to another exchange breaks only the cancel that gives ExchangeNum 97; the
  // cancel without an exchange, or with 96, still matches by number.
  CopyText(o.ExchangeID, "DCE");
  EXPECT_FALSE(kb::PushAnswersCancel(byNumber.pack, o, login_)) << "the same number on another exchange";
  EXPECT_TRUE(kb::PushAnswersCancel(byNumberAlone.pack, o, login_));
  EXPECT_TRUE(kb::PushAnswersCancel(byNumberUnknownExchange.pack, o, login_));
  // The order now in session 78: a reference given without front and session is read as the
  // login's session 77, so only the cancel naming session 78 matches.
  o = mine;
  o.OrderStatus = '5';
  o.SessionID = 78;
  EXPECT_FALSE(kb::PushAnswersCancel(byReference.pack, o, login_));
  EXPECT_FALSE(kb::PushAnswersCancel(byReferenceAlone.pack, o, login_)) << "another session's reference";
  EXPECT_TRUE(kb::PushAnswersCancel(byReferenceOtherSession.pack, o, login_));
}

// ---- login chain, funds and reference data ----------------------------------

TEST_F(KsftBuilders, LoginAndInvestor) {
  // NextOrderRef reads MaxOrderRef as a number. A text that is not a number, or a full field of
  // nines with no terminator that would exceed an int, gives 0.
  CopyText(login_.MaxOrderRef, "10");
  EXPECT_EQ(kb::NextOrderRef(login_), 10);
  CopyText(login_.MaxOrderRef, "abc");
  EXPECT_EQ(kb::NextOrderRef(login_), 0);
  std::memset(login_.MaxOrderRef, '9', sizeof login_.MaxOrderRef);  // unterminated, past int
  EXPECT_EQ(kb::NextOrderRef(login_), 0);

  ks::CThostFtdcInvestorField r{};
  CopyText(r.InvestorID, "00001");
  CopyText(r.InvestorName, "张三");
  gw::CSendPackage p;
  char name[81];
  // Writes the investor row and copies the name into the 81-byte buffer.
  kb::AddInvestorRow(&p, r, name, sizeof name);
  EXPECT_EQ(One(p), "FAccount=00001|ClientName=张三|ComType=3|");
  EXPECT_STREQ(name, "张三");

  // A name that fills its field: the row reads it to the field's end, the
  // login block keeps 80 bytes cut on a character.
  std::string full = "a";
  while (full.size() < sizeof r.InvestorName) full += "张";
  // 'a' plus two-byte characters gives an odd length; this checks that the field size lets the
  // name fill the field exactly.
  ASSERT_EQ(full.size(), sizeof r.InvestorName);
  std::memcpy(r.InvestorName, full.data(), sizeof r.InvestorName);
  gw::CSendPackage q;
  kb::AddInvestorRow(&q, r, name, sizeof name);
  EXPECT_EQ(ValueOf(One(q), "ClientName"), full);
  // 80 bytes would end inside the fortieth two-byte character, so the buffer keeps 79 bytes: 'a'
  // and 39 whole characters.
  EXPECT_EQ(std::string(name), full.substr(0, 79));
}


// Values chosen to show rounding (-30.125), a ratio (250 margin over a balance of 1000), a value
// past 1e15 (Credit) and a NaN (Mortgage); the last two are both expected as 0.00.
ks::CThostFtdcTradingAccountField Funds() {
  ks::CThostFtdcTradingAccountField a{};
  CopyText(a.CurrencyID, "CNY");
  a.FundBalance = 1000.5;
  a.Available = 800.25;
  a.FrozenCash = 10;
  a.CloseProfit = 20;
  a.PositionProfit = -30.125;
  a.Commission = 5;
  a.Interest = 1;
  a.FrozenMargin = 2;
  a.FrozenCommission = 3;
  a.CurrMargin = 250;
  a.ExchangeMargin = 200;
  a.Reserve = 7;
  a.PreBalance = 900;
  a.Balance = 1000;
  a.Deposit = 100;
  a.Withdraw = 50;
  a.CashIn = 4;
  a.Credit = 1e16;
  a.Mortgage = std::numeric_limits<double>::quiet_NaN();
  a.DeliveryMargin = 6;
  a.ExchangeDeliveryMargin = 8;
  return a;
}

TEST_F(KsftBuilders, FundsRows) {
  // Function 4160 lays the funds out as eight rows of three label/value pairs, with two slots left
  // as an empty pair.
  gw::CSendPackage labels;
  kb::AddFundsRows(&labels, 4160, Funds());
  const Rows r = Read(labels);
  // -30.125 prints as -30.12, as '%.2f' rounds it; the fourth row's Value3 is 250 / 1000 written
  // as a percentage.
  const std::vector<std::string> want = {
      "Info1=资金余额|Value1=1000.50|Info2=可用余额|Value2=800.25|Info3=冻结资金|Value3=10.00|",
      "Info1=持仓盈亏|Value1=-30.12|Info2=平仓盈亏|Value2=20.00|Info3=手续费|Value3=5.00|",
      "Info1=利息收入|Value1=1.00|Info2=冻结保证金|Value2=2.00|Info3=冻结手续费|Value3=3.00|",
      "Info1=当前保证金总额|Value1=250.00|Info2=交易所保证金|Value2=200.00|Info3=风险度|Value3=25.00%|",
      "Info1=基本准备金|Value1=7.00|Info2=上次结算准备金|Value2=900.00|Info3=结算准备金|Value3=1000.00|",
      "Info1=入金金额|Value1=100.00|Info2=出金金额|Value2=50.00|Info3=资金差额|Value3=4.00|",
      "Info1=|Value1=|Info2=信用额度|Value2=0.00|Info3=质押金额|Value3=0.00|",
      "Info1=交割保证金|Value1=6.00|Info2=交易所交割保证金|Value2=8.00|Info3=|Value3=|",
  };
  EXPECT_EQ(r.rows, want);

  // The labels are GBK: the same bytes as iconv makes of them.
  const char* const utf8[] = {
      reinterpret_cast<const char*>(u8"资金余额"),       reinterpret_cast<const char*>(u8"持仓盈亏"),
      reinterpret_cast<const char*>(u8"冻结手续费"),     reinterpret_cast<const char*>(u8"风险度"),
      reinterpret_cast<const char*>(u8"上次结算准备金"), reinterpret_cast<const char*>(u8"质押金额"),
      reinterpret_cast<const char*>(u8"交易所交割保证金"),
  };
  // The pack's bytes for seven labels, taken from the rows in the same order as the UTF-8 list
  // above.
  const std::string inPack[] = {
      ValueOf(r.rows[0], "Info1"), ValueOf(r.rows[1], "Info1"), ValueOf(r.rows[2], "Info3"),
      ValueOf(r.rows[3], "Info3"), ValueOf(r.rows[4], "Info2"), ValueOf(r.rows[6], "Info3"),
      ValueOf(r.rows[7], "Info2"),
  };
  std::string text, packed;
  for (std::size_t i = 0; i < std::size(utf8); ++i) {
    text += std::string(utf8[i]) + "\n";
    packed += inPack[i] + "\n";
  }
  // Holds the UTF-8 file that iconv reads.
  yz::test::TempFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string in = scratch.Write("labels.txt", text);
  // iconv runs through the shell on the label file; its output and the joined pack texts are
  // compared as hex so that any mismatch shows the bytes.
  const yz::test::RunResult gbk = yz::test::RunProgram("/bin/sh", {"-c", "iconv -f UTF-8 -t GBK '" + in + "'"});
  YZ_REQUIRE_PEER(gbk.ok() && !gbk.output.empty(), "iconv");
  EXPECT_EQ(yz::test::Hex(packed), yz::test::Hex(gbk.output));

  // Function 304 writes one named row, whose three ratio fields each show CurrMargin over Balance
  // as 25.00%.
  gw::CSendPackage named;
  kb::AddFundsRows(&named, 304, Funds());
  EXPECT_EQ(One(named),
            "MoneyType=1|MoneyName=人民币|Available=1000.50|BuyAble=800.25|FrozenMoney=10.00|HoldProfit=-30.12|"
            "PreRightsBalance=900.00|RightsBalance=1000.00|InterestBalance=1.00|CloseProfit=20.00|FrozenFare=3.00|"
            "BailBalance=250.00|ExchBailBalance=200.00|MarginUsed=250.00|ClientRisk=25.00%|BailRisk=25.00%|"
            "MarginRateReal=25.00%|TotalFare=5.00|FrozenMargin=2.00|FrozenCommission=3.00|Deposit=100.00|"
            "Withdraw=50.00|CashIn=4.00|Reserve=7.00|CreditLimit=0.00|Mortgage=0.00|DeliverBailBalance=6.00|"
            "ExchangeDeliveryMargin=8.00|");

  // No settlement reserve: no risk; a huge ratio is never cut.
  ks::CThostFtdcTradingAccountField a = Funds();
  // A balance of 0 leaves the three ratios empty instead of dividing by it, and the lower-case
  // 'usd' still selects MoneyType 2.
  a.Balance = 0;
  CopyText(a.CurrencyID, "usd");
  gw::CSendPackage empty;
  kb::AddFundsRows(&empty, 1282, a);
  const std::string row = One(empty);
  EXPECT_EQ(ValueOf(row, "ClientRisk") + ValueOf(row, "BailRisk") + ValueOf(row, "MarginRateReal"), "");
  EXPECT_EQ(ValueOf(row, "MoneyType") + ValueOf(row, "MoneyName"), "2美元");
  gw::CSendPackage emptyLabels;
  kb::AddFundsRows(&emptyLabels, 4160, a);
  EXPECT_EQ(ValueOf(Read(emptyLabels).rows.at(3), "Value3"), "");
  a = Funds();
  // A margin of 9e14 over a balance of 1e-9 is 9e25 percent; the expected text is what '%.2f'
  // makes of that double, every digit kept.
  a.CurrMargin = 9e14;
  a.Balance = 1e-9;
  char risk[64];
  EXPECT_STREQ(kb::RiskText(a, risk, sizeof risk), "89999999999999988826374144.00%");  // Python's too
}

TEST_F(KsftBuilders, ReferenceRows) {
  // CZCE's instrument is known by both codes and sends the vendor's.
  ASSERT_EQ(instruments_.count("SR1909"), 1u);
  // The entry under SR909 holds the vendor record SR1909. Each entry's ShortCode is the short
  // form, or the code itself when it has no four-digit year.
  ASSERT_EQ(instruments_.count("SR909"), 1u);
  EXPECT_STREQ(instruments_.at("SR909").Field.InstrumentID, "SR1909");
  EXPECT_STREQ(instruments_.at("SR1909").ShortCode, "SR909");
  EXPECT_STREQ(instruments_.at("au2612").ShortCode, "au2612");

  // Attribute 0 gives stock keys with the short code as NativeCode. The tick of 1 gives
  // PriceDecimal 0, and IsTrading 1 gives StopFlag 0 and BSAllowed 1.
  gw::CSendPackage czce;
  kb::AddInstrumentRow(Ctx(0), instruments_, &czce, Czce());
  EXPECT_EQ(One(czce),
            "ExchangeNum=99|ExchangeName=郑州商品交易所|StockCode=SR1909|StockName= |StockType=50|MoneyType=1|"
            "MoneyName=人民币|NativeCode=SR909|StopFlag=0|BSAllowed=1|PriceStep=1|PriceDecimal=0|"
            "DeliveryBeginDate=20261216|DeliveryEndDate=20261220|EndDate=20261215|CreateDate=20250101|"
            "TradeDate=20250102|Unit=10|MaxMarketOrderVolume=30|MinMarketOrderVolume=1|MaxLimitOrderVolume=500|"
            "MinLimitOrderVolume=1|StockPrice=0|ContractID=C1|");
  // Attribute 3 gives contract keys, with the underlying's code and name as StockCode and
  // StockName. IsTrading 0 gives StopFlag 1 and BSAllowed 0, and the strike shows as StockPrice
  // 600.50.
  gw::CSendPackage option;
  kb::AddInstrumentRow(Ctx(3), instruments_, &option, Option());
  EXPECT_EQ(One(option),
            "ExchangeNum=97|ExchangeName=上海期货交易所|ContractCode=au2612C600|ContractName=黄金2612C600|"
            "StockCode=au2612|StockType=29|MoneyType=2|MoneyName=美元|NativeCode=au2612C600|StopFlag=1|BSAllowed=0|"
            "PriceStep=0.02|PriceDecimal=2|DeliveryBeginDate=20261216|DeliveryEndDate=20261220|EndDate=20261125|"
            "CreateDate=20250101|TradeDate=20250102|Unit=1000|MaxMarketOrderVolume=30|MinMarketOrderVolume=1|"
            "MaxLimitOrderVolume=500|MinLimitOrderVolume=1|RightType=67|StockPrice=600.50|StockName=黄金2612|"
            "ContractID=O1|");

  // 0.115 is expected as 0.12 in BailRatio2, and the long side, which has no ratio by volume,
  // gives Bail1 0.00.
  ks::CThostFtdcInstrumentMarginRateField m{};
  CopyText(m.InstrumentID, "au2612");
  m.LongMarginRatioByMoney = 0.1;
  m.ShortMarginRatioByMoney = 0.115;
  m.ShortMarginRatioByVolume = 5;
  gw::CSendPackage margin;
  kb::AddMarginRateRow(Ctx(0), &margin, m);
  EXPECT_EQ(One(margin),
            "ExchangeNum=97|ContractCode=au2612|ExchangeName=上海期货交易所|ContractName=黄金2612|StockType=48|"
            "Unit=1000|PriceStep=0.02|PriceDecimal=2|MarketAmount=30|LimitedAmount=500|BailRatio1=0.10|Bail1=0.00|"
            "BailRatio2=0.12|Bail2=5.00|");

  ks::CThostFtdcQueryMaxOrderVolumeField q{};
  CopyText(q.InstrumentID, "au2612");
  q.Direction = '0';
  q.OffsetFlag = '1';
  q.HedgeFlag = '3';
  q.MaxVolume = 9;
  CopyText(q.ExchangeID, "SHFE");
  gw::CSendPackage max;
  // Direction '0', offset '1' and hedge '3' map back to BSType 1, OCType 2 and HedgeType 2, while
  // ExchangeNum carries the vendor's exchange id as given.
  kb::AddMaxVolumeRow(&max, q);
  EXPECT_EQ(One(max), "ContractCode=au2612|BSType=1|OCType=2|HedgeType=2|MaxEntrustAmount=9|StockAmount=9|ExchangeNum=SHFE|");

  gw::CSendPackage notice;
  kb::AddNoticeRow(Ctx(0), &notice);
  EXPECT_EQ(One(notice), "Content=客户号:00001,客户姓名:张三|");

  // An exchange with an empty name: its row shows the id in the name field.
  ks::CThostFtdcExchangeField x{};
  CopyText(x.ExchangeID, "sse");
  gw::CSendPackage exchange;
  kb::AddExchangeRow(exchanges_, &exchange, x);
  EXPECT_EQ(One(exchange), "ExchangeNum=1|ExchangeName=sse|");

  ks::CThostFtdcProductField pr{};
  CopyText(pr.ProductID, "SR");
  CopyText(pr.ProductName, "白糖");
  CopyText(pr.ExchangeID, "CZCE");
  pr.ProductClass = '1';
  pr.VolumeMultiple = 10;
  pr.MaxMarketOrderVolume = 100;
  pr.MaxLimitOrderVolume = 1000;
  CopyText(pr.TradeCurrencyID, "CNY");
  CopyText(pr.ExchangeProductID, "SR");
  pr.UnderlyingMultiple = 1;
  gw::CSendPackage product;
  kb::AddProductRow(products_, &product, pr);
  EXPECT_EQ(One(product),
            "ProductID=SR|ProductName=白糖|ExchangeNum=99|ExchangeName=CZCE|ProductClass=1|Unit=10|MarketAmount=100|"
            "LimitedAmount=1000|MoneyType=CNY|ExchangeProductID=SR|UnderlyingMultiple=1.000|");
  // Writing the product row also caches the product under its ProductID.
  EXPECT_EQ(products_.count("SR"), 1u);
}

// Unknown characters give empty names; vendor texts end at their field; an
// uncached instrument gives empty names and zeros in orders.
TEST_F(KsftBuilders, BadInput) {
  // An order on an uncached instrument, with unknown direction and hedge bytes and a StatusMsg
  // that has no terminator. The row must still be written without adding to the cache, with the
  // message stopping at the field's end.
  ks::CThostFtdcOrderField o = Order();
  CopyText(o.InstrumentID, "zz9999");
  o.Direction = 'x';
  o.CombHedgeFlag[0] = 'x';
  std::memset(o.StatusMsg, 'm', sizeof o.StatusMsg);  // unterminated
  const std::size_t before = instruments_.size();
  gw::CSendPackage p;
  kb::AddOrderRow(Ctx(0), &p, 4106, o);
  const std::string row = One(p);
  EXPECT_EQ(instruments_.size(), before) << "a row looks its instrument up without adding it";
  // With no instrument there is no price step, so 456.78 is written with no decimals as 457, and
  // the exchange reads as 96.
  EXPECT_EQ(ValueOf(row, "ExchangeNum") + "|" + ValueOf(row, "ExchangeName") + "|" + ValueOf(row, "StockCode") + "|" +
                ValueOf(row, "StockName") + "|" + ValueOf(row, "Unit") + "|" + ValueOf(row, "EntrustPrice"),
            "96||||0|457")
      << "no price step: no decimals";
  EXPECT_EQ(ValueOf(row, "BSType") + "|" + ValueOf(row, "BSName"), "0|");
  EXPECT_EQ(ValueOf(row, "HedgeType") + "|" + ValueOf(row, "HedgeName"), "0|");
  EXPECT_EQ(ValueOf(row, "ErrMsg"), std::string(sizeof o.StatusMsg, 'm'));

  ks::CThostFtdcTradeField t{};
  CopyText(t.InstrumentID, "au2612");
  std::memset(t.TradeID, '7', sizeof t.TradeID);  // runs into the next field
  t.Direction = '0';
  t.TradeType = '#';
  gw::CSendPackage trade;
  kb::AddTradeRow(Ctx(0), &trade, t);
  const std::string tr = One(trade);
  // BargNo holds the whole TradeID field and none of the following field's bytes.
  EXPECT_EQ(ValueOf(tr, "BargNo"), std::string(sizeof t.TradeID, '7'));
  EXPECT_EQ(ValueOf(tr, "BargTypeN"), "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓");

  // An id and a name that fill their fields: the row is expected to show the id in both places,
  // and the cache key is the full-width id.
  ks::CThostFtdcExchangeField x{};
  std::memset(x.ExchangeID, 'Q', sizeof x.ExchangeID);
  std::memset(x.ExchangeName, 'N', sizeof x.ExchangeName);
  gw::CSendPackage exchange;
  kb::AddExchangeRow(exchanges_, &exchange, x);
  EXPECT_EQ(One(exchange), "ExchangeNum=96|ExchangeName=" + std::string(sizeof x.ExchangeID, 'Q') + "|");
  EXPECT_EQ(exchanges_.count(std::string(sizeof x.ExchangeID, 'Q')), 1u);

  // An error text that fills its field is cut on a character for the header.
  ks::CThostFtdcRspInfoField info{};
  // 'a', then two-byte characters up to one byte short of the field, then 'b', so the field is
  // full and unterminated. The header message is capped at 255 bytes, so prefix plus text must be
  // cut.
  info.ErrorID = 1;
  std::string text = "a";
  while (text.size() + 2 <= sizeof info.ErrorMsg) text += "张";
  text += "b";
  ASSERT_EQ(text.size(), sizeof info.ErrorMsg);
  std::memcpy(info.ErrorMsg, text.data(), sizeof info.ErrorMsg);
  gw::CSendPackage error;
  kb::AnswerCancel(&error, info);
  const Rows re = Read(error);
  const std::string prefix = "柜台返回错误信息:";
  ASSERT_LE(re.msg.size(), 255u);
  ASSERT_GT(re.msg.size(), prefix.size());
  EXPECT_EQ(re.msg, (prefix + text).substr(0, re.msg.size()));
  // After the prefix and the one-byte 'a', only whole two-byte characters may remain; a length of
  // at least 254 shows the cut left no more than one character's room.
  EXPECT_EQ((re.msg.size() - prefix.size() - 1) % 2, 0u) << "cut between the two bytes of a character";
  EXPECT_GE(re.msg.size(), 254u);
}

// Every number the rows write is Python's '%.*f' of the value.
TEST_F(KsftBuilders, NumbersAsPython) {
  // Python must be found on the machine, since its '%.*f' is the reference the rows are compared
  // with.
  const std::string python = yz::test::FindPython();
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  struct Trade {
    int volume;
    double price;
  };
  // The pairs include a price of 1e-12, below the 1e-10 cut that zeroes the price, and 100000 ×
  // 99999.99 × 1000, about 1e13, still under the 1e15 cut.
  const Trade trades[] = {{3, 4500}, {5000, 456.78}, {1, 0.005}, {7, 1234.5678}, {100000, 99999.99}, {1, 1e-12}};
  std::string code = "for v in [";
  std::string got;
  for (const Trade& t : trades) {
    ks::CThostFtdcTradeField r{};
    CopyText(r.InstrumentID, "au2612");
    r.Volume = t.volume;
    r.Price = t.price;
    gw::CSendPackage p;
    kb::AddTradeRow(Ctx(0), &p, r);
    const std::string row = One(p);
    got += ValueOf(row, "BargMoney") + " " + ValueOf(row, "BargPrice") + "\n";
    char v[64];
    // '%.17g' writes each double with enough digits for Python to read back the same value, so
    // both sides round the same number.
    std::snprintf(v, sizeof v, "(%d, %.17g),", t.volume, t.price);
    code += v;
  }
  // The script applies to each pair the rules the rows must follow: money is 1000 × volume ×
  // price, using au2612's multiple, and is zero under 1e-10 or over 1e15. The price is zero under
  // 1e-10, and both print with two decimals.
  code +=
      "]:\n"
      "  m = 1000 * v[0] * v[1]\n"
      "  m = 0 if abs(m) < 1e-10 or abs(m) > 1e15 else m\n"
      "  p = 0 if abs(v[1]) < 1e-10 else v[1]\n"
      "  print('%.*f %.*f' % (2, m, 2, p))\n";
  const yz::test::RunResult r = yz::test::RunProgram(python, {"-c", code});
  ASSERT_TRUE(r.ok()) << r.output;
  // The rows' 'money price' lines must equal the script's output, newline for newline.
  EXPECT_EQ(got, r.output);
}

}  // namespace YZ_TEST_UNIT
