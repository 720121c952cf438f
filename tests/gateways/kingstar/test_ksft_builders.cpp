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
  Request(std::initializer_list<std::pair<const char*, std::string>> fields) {
    for (const auto& [name, value] : fields) pack.SetFieldValue(name, value.c_str());
    pack.AddRecord();
    pack.MoveFirst();
  }
  gw::CPackage pack;
};

// Splits a serialised line at its bare '|', keeping escapes as the host gets them.
std::vector<std::string> Items(const char* text, int length) {
  std::vector<std::string> items(1);
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\x01' && i + 1 < length) {
      items.back() += text[i];
      items.back() += text[++i];
    } else if (text[i] == '|') {
      items.emplace_back();
    } else {
      items.back() += text[i];
    }
  }
  if (items.back().empty()) items.pop_back();
  return items;
}

// The pack as the host reads it: its error header and every record as
// "Name=value|Name=value|" over the pack's field names.
struct Rows {
  int err = 0;
  std::string msg;
  std::vector<std::string> rows;
};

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
    out.msg.assign(bytes + 16, static_cast<std::size_t>(length - 16));
    return out;
  }
  const gw::CPackageData* d = pack.GetData();
  const std::vector<std::string> names = Items(d->m_FieldLine.GetText(), d->m_FieldLine.GetLength());
  for (int i = 0; i < pack.GetRecordCount(); ++i) {
    int n = 0;
    const char* r = d->m_RecordLines.GetRecord(i, &n);
    const std::vector<std::string> values = Items(r, n);
    std::string row;
    for (std::size_t k = 0; k < names.size(); ++k) {
      row += names[k] + "=" + (k < values.size() ? values[k] : "") + "|";
    }
    out.rows.push_back(row);
  }
  return out;
}

std::string One(gw::CSendPackage& sent) {
  const Rows r = Read(sent);
  EXPECT_EQ(r.rows.size(), 1u) << r.msg;
  return r.rows.empty() ? std::string() : r.rows[0];
}

// Caches filled by the reference answers: SHFE and CZCE, gold futures
// au2612 (underlying "au"), a call au2612C600 on it, and CZCE's SR1909.
class KsftBuilders : public ::testing::Test {
 protected:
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
    const kb::BuildContext c = Ctx(0);
    kb::AddInstrumentRow(c, instruments_, &p, Futures());
    kb::AddInstrumentRow(c, instruments_, &p, Option());
    kb::AddInstrumentRow(c, instruments_, &p, Czce());
    CopyText(login_.TradingDay, "20261116");
    login_.FrontID = 1;
    login_.SessionID = 77;
  }

  kb::BuildContext Ctx(int accAtt) const {
    return kb::BuildContext{accAtt, "9999", "00001", "张三", instruments_, exchanges_, products_, orders_, login_};
  }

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

  kb::InstrumentCache instruments_;
  kb::ExchangeCache exchanges_;
  kb::ProductCache products_;
  kb::OrderCache orders_;
  ks::CThostFtdcRspUserLoginField login_{};
};

// ---- requests ---------------------------------------------------------------

// The order fill over the account attributes and market types: what is sent,
// and the name of the row it was sent by.
TEST_F(KsftBuilders, OrderFillsByAttributeAndMarketType) {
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
  int orderRef = 10;
  for (const Row& r : rows) {
    const kb::BuildContext c = Ctx(r.att);
    Request q({{"ContractCode", "au2612"}, {"ExchangeNum", "97"}, {"BSType", "2"}, {"OCType", "3"},
               {"CoveredType", "1"}, {"EntrustPrice", "456.5"}, {"EntrustAmount", "3"},
               {"MarketOrderType", std::to_string(r.t)}});
    ks::CThostFtdcInputOrderField o;
    ASSERT_TRUE(kb::FillOrder(c, q.pack, o, orderRef, 42));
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
  int next = 10;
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
  struct Row {
    int bs, exchange;
    char action, reserve, close;
    const char* exchangeId;
  };
  const Row rows[] = {
      {39, 98, '1', '0', '1', "DCE"},   {40, 99, '2', '0', '1', "CZCE"},
      {39, 100, '1', '1', '0', "CFFEX"}, {40, 97, '2', '1', '0', "SHFE"}, {39, 5, '1', '1', '0', ""},
  };
  int ref = 7;
  for (const Row& r : rows) {
    Request q({{"ContractCode", "SR909"}, {"BSType", std::to_string(r.bs)}, {"ExchangeNum", std::to_string(r.exchange)},
               {"EntrustAmount", "2"}, {"CoveredType", "0"}});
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

  Request cancel({{"ContractCode", "SR909"}, {"OrderID", "15"}, {"FrontID", "3"}, {"SessionID", "-9"},
                  {"ExchangeNum", "99"}, {"EntrustNo", "  123456"}});
  ks::CThostFtdcInputOrderActionField a;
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

  Request max({{"ContractCode", "au2612"}, {"BSType", "1"}, {"OCType", "2"}, {"HedgeType", "3"}, {"ExchangeNum", "97"}});
  ks::CThostFtdcQueryMaxOrderVolumeField m;
  ASSERT_TRUE(kb::FillMaxVolume(Ctx(0), max.pack, m));
  EXPECT_EQ(std::string({m.Direction, m.OffsetFlag, m.HedgeFlag}), "012");
  EXPECT_STREQ(m.ExchangeID, "SHFE");
  EXPECT_STREQ(m.InvestorID, "00001");

  // Passwords come Base64-coded (made with coreutils base64).
  Request pwd({{"OldPwd", "b2xkMTIz"}, {"NewPwd", "bmV3NDU2"}});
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
  const std::size_t before = instruments_.size();
  const std::string code30(30, 'a'), code31(31, 'a');
  char out[31];
  EXPECT_TRUE(kb::LookupContract(instruments_, code30.c_str(), out));
  EXPECT_EQ(std::string(out), code30);
  EXPECT_FALSE(kb::LookupContract(instruments_, code31.c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(kb::LookupContract(instruments_, "SR909", out));
  EXPECT_STREQ(out, "SR1909");
  EXPECT_TRUE(kb::LookupContract(instruments_, "SR1909", out));
  EXPECT_STREQ(out, "SR1909");
  EXPECT_EQ(instruments_.size(), before);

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
  const std::pair<const char*, const char*> rows[] = {
      {"SR-1909", "SR909"}, {"SR1909", "SR909"}, {"SR909&CF1001", "SR09&CF001"}, {"1909", "909"},
      {"SR", "SR"},         {"", ""},            {"a-b-c", "abc"},             {"SPD SR1909&SR2001", "SPD SR909&SR001"},
  };
  for (auto [in, want] : rows) {
    char out[31];
    EXPECT_STREQ(kb::ProductCodeOf(in, out, sizeof out), want) << in;
  }
  char small[4];
  EXPECT_STREQ(kb::ProductCodeOf("SR1909", small, sizeof small), "SR9");
}

}  // namespace YZ_TEST_UNIT
