// Requests built by the builders, sent through the DFITC stand-in to the
// simulated broker on port 0: a login with a password enciphered by
// coreutils base64 is accepted (and a wrong one refused), an order carries
// the local order number the counter gave, the option shareholder query with
// its request number at byte 24 is answered, the contract query's "0" is
// read as the first position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher_field.h"
#include "dfitc_desk.h"
#include "request_context.h"
#include "yz/xspeed/builders.h"

namespace YZ_TEST_UNIT {

using yz::test::DfitcEvent;
using yz::test::FieldText;
using yz::test::XSpeedContext;
using yz::test::Fields;

// The vendor operation of a request kind, as the request executor calls it.
int Execute(DFITCSECTraderApi* api, int kind, void* data) {
  switch (kind) {
#define YZ_XSPEED_CASE(slot, k, name, T) \
  case k:                                \
    return api->Req##name(static_cast<T*>(data));
    YZDFITC_REQUESTS(YZ_XSPEED_CASE)
#undef YZ_XSPEED_CASE
    default:
      return -1;
  }
}

class XSpeedBuildersStandin : public yz::test::DfitcDesk {
 protected:
  // Builds the kind from fields with the connection's account and counter,
  // sends it and gives its callbacks.
  std::vector<DfitcEvent> Send(int kind, const Fields& fields, int funcNo, int accAtt) {
    XSpeedContext c(fields, funcNo, 0, accAtt, NextId());
    std::memcpy(c.account_, account_, sizeof account_);
    c.counter_ = counter_;
    const DFITCSEC::RequestBuilder* b = DFITCSEC::FindRequestBuilder(kind);
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return {};
    alignas(8) unsigned char area[DFITCSEC::kRequestArea] = {};
    EXPECT_EQ(b->Build(c, area), 0);
    EXPECT_EQ(Execute(api_, kind, area), 0);
    std::memcpy(account_, c.account_, sizeof account_);
    counter_ = c.counter_;
    return spi_.answers(kind, c.RequestNumber());
  }

  char account_[21] = {};
  int counter_ = 100;
};

TEST_F(XSpeedBuildersStandin, StockLoginAndOrder) {
  const std::string wrong = yz::test::CipherField("999999");
  const std::string right = yz::test::CipherField("111111");
  YZ_REQUIRE_PEER(!wrong.empty() && !right.empty(), "coreutils base64");
  ASSERT_TRUE(Connect());

  std::vector<DfitcEvent> a = Send(5, {{"Account", "s1"}, {"TradePwd", wrong}}, 256, 0);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].has_info);
  a = Send(5, {{"Account", "s1"}, {"TradePwd", right}}, 256, 0);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info);
  EXPECT_STREQ(account_, "s1");

  a = Send(8,
           {{"ExchangeNum", "1"}, {"StockCode", "600000"}, {"EntrustPrice", "10.0"}, {"EntrustAmount", "100"},
            {"BSType", "1"}, {"MarketOrderType", "0"}},
           768, 0);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info) << FieldText(a[0].info.ErrorMsg);
  EXPECT_GT(a[0].as<DFITCSecStockOrderRsp>().EntrustNo, 0);
  EXPECT_EQ(a[0].as<DFITCSecStockOrderRsp>().LocalOrderID, 101);

  a = Send(16, {}, 304, 0);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(FieldText(a[0].as<DFITCSecShareholder>().ShareholderID), "A000000001");
}

TEST_F(XSpeedBuildersStandin, OptionLoginShareholdersOrderAndContracts) {
  const std::string pwd = yz::test::CipherField("222222");
  YZ_REQUIRE_PEER(!pwd.empty(), "coreutils base64");
  ASSERT_TRUE(Connect());
  std::vector<DfitcEvent> a = Send(32, {{"Account", "o1"}, {"TradePwd", pwd}}, 256, 6);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info);

  a = Send(46, {}, 304, 6);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info);
  EXPECT_EQ(FieldText(a[0].as<DFITCSecOptShareholder>().ShareholderID), "A000000002");
  EXPECT_EQ(FieldText(a[0].as<DFITCSecOptShareholder>().ExchangeID), "SH");

  a = Send(35,
           {{"ExchangeNum", "1"}, {"ContractCode", "OPC"}, {"BSType", "1"}, {"OCType", "1"}, {"EntrustPrice", "0.1001"},
            {"EntrustAmount", "2"}, {"MarketOrderType", "0"}},
           4099, 6);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info) << FieldText(a[0].info.ErrorMsg);
  EXPECT_EQ(a[0].as<DFITCSecOptOrderRsp>().LocalOrderID, 101);
  ASSERT_TRUE(spi_.nth(58));
  EXPECT_EQ(spi_.of(58)[0].as<DFITCSecOptTradeRtn>().TradeQty, 2);

  a = Send(49, {{"ExchangeNum", "1"}, {"StockCode", "510050"}}, 4096, 6);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].has_info);
  EXPECT_EQ(FieldText(a[0].as<DFITCSecContract>().ContractID), "OPC");
}

}  // namespace YZ_TEST_UNIT
