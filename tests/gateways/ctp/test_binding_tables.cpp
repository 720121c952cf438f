// The binding's code table, records, request side and Execute routing,
// against the trader stand-in (created, never connected: every request it
// is handed is recorded with its operation and answers -1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ctp/test_control.h"
#include "yz/ctp/binding.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::ctp::kFuncCodeCount;

std::set<int> Range(int from, int to) {
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}
std::set<int> Join(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Empty final class that combines the binding's templates, passing itself to CThostFtdcAsyncApiT;
// the request-side tests build it without any trader API, so its Req calls and posts only fill its
// lists.
class Gateway final
    : public CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<Gateway>, CThostFtdcSpiEx, CThostFtdcTransfer> {};

// Each classifier is checked against a hand-written set for every code from 0 to kFuncCodeCount -
// 1, so adding a code to a classifier without adding it to the expected set here, or the reverse,
// fails with that code named.
TEST(CtpCodes, SubsetsAreThoseOfTheLists) {
  const std::set<int> requests = Join({{4, 5}, Range(16, 82), Range(107, 113), Range(130, 132)});
  const std::set<int> queries = Join({{27, 66, 132}, Range(40, 64), Range(72, 82), Range(107, 113)});
  const std::set<int> callbacks = Join({Range(1, 16), {18, 19, 20}, Range(22, 135)});
  // Codes whose HasCollectedHandler is false; the subset below negates the call so that this set
  // can be listed directly.
  const std::set<int> uncollected = Join({Range(1, 3), {6, 17, 83, 89}, Range(13, 15), Range(67, 69)});
  // The lambdas capture nothing, so they convert to the plain function pointer; want refers to the
  // local sets above, which outlive the loop.
  struct Subset {
    const char* name;
    bool (*test)(int);
    const std::set<int>& want;
  };
  const Subset subsets[] = {
      {"request", [](int c) { return yz::ctp::IsRequestCode(c); }, requests},
      {"query", [](int c) { return yz::ctp::IsQueryCode(c); }, queries},
      {"callback", [](int c) { return yz::ctp::IsCallbackCode(c); }, callbacks},
      {"no collected handler", [](int c) { return !yz::ctp::HasCollectedHandler(c); }, uncollected},
  };
  for (const Subset& s : subsets) {
    for (int code = 0; code < kFuncCodeCount; ++code) {
      EXPECT_EQ(s.test(code), s.want.count(code) == 1) << s.name << " code " << code;
    }
  }
  // Codes outside the table: -1 below it, 136 one past RtnChangeAccountByBank (135), and 200 well
  // beyond it. The classifiers must reject them and ElementSize must give 0 rather than read past
  // its table.
  for (int code : {-1, 136, 200}) {
    EXPECT_FALSE(yz::ctp::IsRequestCode(code));
    EXPECT_FALSE(yz::ctp::IsCallbackCode(code));
    EXPECT_EQ(yz::ctp::ElementSize(code), 0u);
  }
  // Every request code is a query or waits in the order list (65, 67 to 71).
  for (int code : {65, 67, 68, 69, 70, 71, 23, 130, 131}) EXPECT_FALSE(yz::ctp::IsQueryCode(code)) << code;
}

// The codes in order, each named after the CTP operation it carries.
TEST(CtpCodes, EnumeratorsAndElementSizes) {
  // Indexed by code, so the order must match the enumerators exactly; for example names[23] is
  // "OrderInsert" and names[43] is "QryTradingAccount".
  const char* const names[] = {
      "UserMessage", "MdFrontConnected", "MdFrontDisconnected", "MdHeartBeatWarning", "MdUserLogin", "MdUserLogout",
      "MdRspError", "SubMarketData", "UnSubMarketData", "SubForQuoteRsp", "UnSubForQuoteRsp", "RtnDepthMarketData",
      "MdRtnForQuoteRsp", "TdFrontConnected", "TdFrontDisconnected", "TdHeartBeatWarning", "Authenticate",
      "RegisterUserSystemInfo", "UserLogin", "UserLogout", "UserPasswordUpdate", "TradePasswordUpdate",
      "TradingAccountPasswordUpdate", "OrderInsert", "ParkedOrderInsert", "ParkedOrderAction", "OrderAction",
      "QueryMaxOrderVolume", "SettlementInfoConfirm", "RemoveParkedOrder", "RemoveParkedOrderAction",
      "ExecOrderInsert", "ExecOrderAction", "ForQuoteInsert", "QuoteInsert", "QuoteAction", "BatchOrderAction",
      "OptionSelfCloseInsert", "OptionSelfCloseAction", "CombActionInsert", "QryOrder", "QryTrade",
      "QryInvestorPosition", "QryTradingAccount", "QryInvestor", "QryTradingCode", "QryInstrumentMarginRate",
      "QryInstrumentCommissionRate", "QryExchange", "QryProduct", "QryInstrument", "QryDepthMarketData",
      "QrySettlementInfo", "QryTransferBank", "QryInvestorPositionDetail", "QryNotice", "QrySettlementInfoConfirm",
      "QryInvestorPositionCombineDetail", "QryCFMMCTradingAccountKey", "QryEWarrantOffset",
      "QryInvestorProductGroupMargin", "QryExchangeMarginRate", "QryExchangeMarginRateAdjust", "QryExchangeRate",
      "QrySecAgentACIDMap", "QryProductExchRate", "QryProductGroup", "QryMMInstrumentCommissionRate",
      "QryMMOptionInstrCommRate", "QryInstrumentOrderCommRate", "QrySecAgentTradingAccount", "QrySecAgentCheckMode",
      "QryOptionInstrTradeCost", "QryOptionInstrCommRate", "QryExecOrder", "QryForQuote", "QryQuote",
      "QryOptionSelfClose", "QryInvestUnit", "QryCombInstrumentGuard", "QryCombAction", "QryTransferSerial",
      "QryAccountregister", "TdRspError", "RtnOrder", "RtnTrade", "ErrRtnOrderInsert", "ErrRtnOrderAction",
      "RtnInstrumentStatus", "RtnBulletin", "RtnTradingNotice", "RtnErrorConditionalOrder", "RtnExecOrder",
      "ErrRtnExecOrderInsert", "ErrRtnExecOrderAction", "ErrRtnForQuoteInsert", "RtnQuote", "ErrRtnQuoteInsert",
      "ErrRtnQuoteAction", "TdRtnForQuoteRsp", "RtnCFMMCTradingAccountToken", "ErrRtnBatchOrderAction",
      "RtnOptionSelfClose", "ErrRtnOptionSelfCloseInsert", "ErrRtnOptionSelfCloseAction", "RtnCombAction",
      "ErrRtnCombActionInsert", "QryContractBank", "QryParkedOrder", "QryParkedOrderAction", "QryTradingNotice",
      "QryBrokerTradingParams", "QryBrokerTradingAlgos", "QueryCFMMCTradingAccountToken",
      "RtnFromBankToFutureByBank", "RtnFromFutureToBankByBank", "RtnRepealFromBankToFutureByBank",
      "RtnRepealFromFutureToBankByBank", "RtnFromBankToFutureByFuture", "RtnFromFutureToBankByFuture",
      "RtnRepealFromBankToFutureByFutureManual", "RtnRepealFromFutureToBankByFutureManual",
      "RtnQueryBankBalanceByFuture", "ErrRtnBankToFutureByFuture", "ErrRtnFutureToBankByFuture",
      "ErrRtnRepealBankToFutureByFutureManual", "ErrRtnRepealFutureToBankByFutureManual",
      "ErrRtnQueryBankBalanceByFuture", "RtnRepealFromBankToFutureByFuture", "RtnRepealFromFutureToBankByFuture",
      "FromBankToFutureByFuture", "FromFutureToBankByFuture", "QueryBankAccountMoneyByFuture",
      "RtnOpenAccountByBank", "RtnCancelAccountByBank", "RtnChangeAccountByBank"
  };
  // 136 names, codes 0 to 135, checked before the loop below indexes names by code.
  ASSERT_EQ(std::size(names), static_cast<std::size_t>(kFuncCodeCount));
  EXPECT_EQ(static_cast<int>(ThostFtdcFuncCode::UserMessage), 0);
  EXPECT_EQ(static_cast<int>(ThostFtdcFuncCode::OrderInsert), 23);
  EXPECT_EQ(static_cast<int>(ThostFtdcFuncCode::RtnChangeAccountByBank), 135);
  // Front events and the error answers carry no structure, nor does the
  // system-information request, which no callback answers; the gateway's
  // own message carries four 32-bit values.
  const std::set<int> bare = {1, 2, 3, 6, 13, 14, 15, 17, 83};
  for (int code = 0; code < kFuncCodeCount; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(yz::ctp::FuncCodeName(code), names[code]);
    const std::size_t size = yz::ctp::ElementSize(code);
    if (code == 0) {
      EXPECT_EQ(size, 16u);
    } else if (bare.count(code) == 1) {
      EXPECT_EQ(size, 0u);
    } else if (code != 21) {  // its answer comes as 20; the size is not read
      EXPECT_GT(size, 0u);
    }
    // Every element must fit in the response's Data area, including the 16-byte UserMessage.
    EXPECT_LE(size, sizeof(CThostFtdcAsyncRsp::Data));
  }
  // Room for the largest structures: the bank transfer request and the
  // bank's account-change notice.
  EXPECT_EQ(sizeof(CThostFtdcAsyncReq::Request), sizeof(CThostFtdcReqTransferField));
  // GE rather than EQ: the response area only needs room for the largest callback structure.
  EXPECT_GE(sizeof(CThostFtdcAsyncRsp::Data), sizeof(CThostFtdcBankAccountNoticeField));
}

TEST(CtpRecords, BuildsAreByteIdenticalAndTopBitMarksNoStructure) {
  CThostFtdcInputOrderField order{};
  // Filling with 0x5A makes every byte of the order nonzero, so a part of the structure that was
  // not copied would show up in the memcmp below.
  std::memset(&order, 0x5A, sizeof order);
  CThostFtdcRspInfoField info{};
  info.ErrorID = 31;
  std::strcpy(info.ErrorMsg, "资金不足");

  // Two records built from the same arguments must match over the whole object, padding included,
  // so the constructors can leave no byte to chance.
  const CThostFtdcAsyncReq a(23, &order, 9), b(23, &order, 9);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.Code, 23u);
  EXPECT_EQ(std::memcmp(&a.Request, &order, sizeof order), 0);
  // Code 86 is ErrRtnOrderInsert, which carries the input order together with an error info.
  const CThostFtdcAsyncRsp x(86, &order, &info, 0, true), y(86, &order, &info, 0, true);
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
  EXPECT_EQ(x.RspInfo.ErrorID, 31);

  struct Case {
    bool request;
    int code;
    bool given;
    std::uint32_t stored;
    std::size_t copied;  // bytes of the structure in the area
  };
  // stored is the code as kept in the record. Without a structure the top bit is set, so 23
  // becomes 0x80000017 and 40 becomes 0x80000028. copied counts the nonzero bytes expected in the
  // area, for example 16 for UserMessage and 0 for 84 (RtnOrder), which is not a request.
  const Case cases[] = {
      {true, 23, false, 0x80000017u, 0},
      {true, 0, true, 0u, 16},
      {true, 132, true, 132u, sizeof(CThostFtdcReqQueryAccountField)},
      {true, 133, true, 133u, 0},  // no request structure: stored, nothing copied
      {true, 84, true, 84u, 0},
      {false, 40, false, 0x80000028u, 0},
      {false, 0, true, 0u, 16},
      {false, 135, true, 135u, sizeof(CThostFtdcBankAccountNoticeField)},
      {false, 136, true, 136u, 0},
      {false, 21, true, 21u, 0},  // no callback carries 21
      {false, 14, true, 14u, 0},
  };
  // Filled with 0xA5 so that every copied byte is nonzero; the nonzero count then equals the
  // number of bytes copied, provided the rest of the area is zero.
  std::vector<unsigned char> source(8192, 0xA5);
  for (const Case& c : cases) {
    // A null pointer stands for no structure, which is what sets the top bit of the stored code.
    const void* p = c.given ? source.data() : nullptr;
    const unsigned char* area;
    std::size_t room;
    std::uint32_t stored;
    // Both records are built for each case, so construction is exercised in both directions even
    // though only one of them is inspected.
    CThostFtdcAsyncReq r(c.code, p, 5);
    CThostFtdcAsyncRsp s(c.code, p, nullptr, 5, false);
    if (c.request) {
      area = r.Request.Bytes, room = sizeof r.Request, stored = r.Code;
      EXPECT_EQ(r.RequestID, 5);
      EXPECT_EQ(r.HasStruct(), c.given);
      EXPECT_EQ(r.GetCode(), c.code);
    } else {
      area = s.Data.Bytes, room = sizeof s.Data, stored = s.Code;
      EXPECT_EQ(s.HasStruct(), c.given);
      EXPECT_EQ(s.RspInfo.ErrorID, 0);
    }
    EXPECT_EQ(stored, c.stored) << c.code;
    std::size_t set = 0;
    for (std::size_t i = 0; i < room; ++i) set += area[i] != 0;
    EXPECT_EQ(set, c.copied) << (c.request ? "request " : "response ") << c.code;
  }
}

class CtpApi : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = yz::plat::create_temp_dir("yzctpbind");
    YZCTP_TestClearRequests();
  }
  void TearDown() override {
    api_.Release();
    yz::plat::remove_tree(root_);
  }
  std::vector<YZCTP_RequestRecord> Recorded() {
    std::vector<YZCTP_RequestRecord> out(static_cast<std::size_t>(YZCTP_TestRequestCount()));
    for (std::size_t i = 0; i < out.size(); ++i) YZCTP_TestRequestAt(static_cast<int>(i), &out[i]);
    return out;
  }
  std::string root_;
  CThostFtdcApi api_;
};

TEST_F(CtpApi, CreateMakesTheFlowFolderAndRefusalsLeaveNoApi) {
  CThostFtdcAsyncReq q(43, nullptr, 1);
  EXPECT_EQ(api_.Execute(q), -1);  // no API yet
  EXPECT_EQ(YZCTP_TestRequestCount(), 0);

  // Even when the trader API cannot be created, the td flow folder has already been made; Create
  // returns false and leaves no API behind.
  YZCTP_TestFailNextCreates(1);
  EXPECT_FALSE(api_.Create(nullptr, (root_ + "/").c_str()));
  EXPECT_FALSE(api_.HasTraderApi());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(root_) / "td"));

  ASSERT_TRUE(api_.Create(nullptr, (root_ + "/").c_str()));
  EXPECT_TRUE(api_.HasTraderApi());
  // A successful Create leaves the flow file under root/td.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_) / "td" / "yzctp_flow.dat"));
  api_.Release();
  EXPECT_FALSE(api_.HasTraderApi());
  api_.Release();  // nothing left to release
  EXPECT_EQ(api_.Execute(q), -1);
  EXPECT_EQ(YZCTP_TestRequestCount(), 0);

  // A root in the Windows form, ending in a backslash: root, td, backslash.
  ASSERT_TRUE(yz::plat::create_dir(root_ + "/win"));
  // A root given with backslashes must resolve to the same place as its forward-slash form.
  ASSERT_TRUE(api_.Create(nullptr, (root_ + "\\win\\").c_str()));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_) / "win" / "td" / "yzctp_flow.dat"));
  api_.Release();

  // A root of 8190 characters must be refused outright.
  const std::string too_long(8190, 'a');
  EXPECT_FALSE(api_.Create(nullptr, too_long.c_str()));
}

// Every code through Execute: request codes reach the stand-in's operation of
// the same name with a zero structure; everything else is -1 untouched.
TEST_F(CtpApi, ExecuteRoutesEveryRequestCode) {
  ASSERT_TRUE(api_.Create(nullptr, (root_ + "/").c_str()));
  std::vector<int> codes;
  for (int c = 0; c < kFuncCodeCount; ++c) codes.push_back(c);
  // Code 200 is outside the table and must be refused without being recorded.
  codes.push_back(200);
  for (int code : codes) {
    YZCTP_TestClearRequests();
    CThostFtdcAsyncReq r(code, nullptr, 1000 + code);
    EXPECT_EQ(api_.Execute(r), -1) << code;
    const std::vector<YZCTP_RequestRecord> got = Recorded();
    const bool trader = yz::ctp::IsRequestCode(code) && code != 4 && code != 5;
    ASSERT_EQ(got.size(), trader ? 1u : 0u) << code;
    if (!trader) continue;
    // The operation name is "Req" plus the code's name, for example 43 gives
    // "ReqQryTradingAccount". The exceptions are 17, which keeps its bare name, and 21, which goes
    // through ReqUserPasswordUpdate and is recorded as code 20.
    std::string op = code == 17 ? "RegisterUserSystemInfo"
                     : code == 21 ? "ReqUserPasswordUpdate"
                                  : "Req" + std::string(yz::ctp::FuncCodeName(code));
    EXPECT_STREQ(got[0].operation, op.c_str()) << code;
    EXPECT_EQ(got[0].code, code == 21 ? 20 : code);
    EXPECT_EQ(got[0].request_id, code == 17 ? 0 : 1000 + code);
    EXPECT_EQ(static_cast<std::size_t>(got[0].size), yz::ctp::RequestSize(code)) << code;
    std::size_t set = 0;
    for (int i = 0; i < got[0].size; ++i) set += got[0].data[i] != 0;
    EXPECT_EQ(set, 0u) << "a record without structure hands CTP zeros, code " << code;
  }
  // The Parts' own examples of the names.
  for (auto [code, name] : std::vector<std::pair<int, const char*>>{
           {23, "ReqOrderInsert"}, {61, "ReqQryExchangeMarginRate"}, {65, "ReqQryProductExchRate"},
           {72, "ReqQryOptionInstrTradeCost"}, {113, "ReqQueryCFMMCTradingAccountToken"},
           {132, "ReqQueryBankAccountMoneyByFuture"}}) {
    YZCTP_TestClearRequests();
    CThostFtdcAsyncReq r(code, nullptr, 1);
    api_.Execute(r);
    ASSERT_EQ(YZCTP_TestRequestCount(), 1);
    EXPECT_STREQ(Recorded()[0].operation, name);
  }
  // A structure reaches CTP byte for byte.
  YZCTP_TestClearRequests();
  CThostFtdcInputOrderField o{};
  std::strcpy(o.InstrumentID, "cu2601");
  o.VolumeTotalOriginal = 3;
  // Code 23 with a filled order and request 8: the recorded bytes must match the order exactly.
  CThostFtdcAsyncReq r(23, &o, 8);
  api_.Execute(r);
  ASSERT_EQ(YZCTP_TestRequestCount(), 1);
  EXPECT_EQ(std::memcmp(Recorded()[0].data, &o, sizeof o), 0);
}

// Each Req call returns 1 and queues its record by code: query codes go to the query list and
// every other request to the order list. 65 (QryProductExchRate) and 17 therefore land among the
// orders.
TEST(CtpRequestSide, OperationsQueueByCode) {
  Gateway g;
  CThostFtdcQryTradingAccountField qa{};
  CThostFtdcInputOrderField o{};
  CThostFtdcPlaceholderField ph{};
  CThostFtdcUserSystemInfoField sys{};
  struct Case {
    std::function<int()> call;
    int code;
    bool query;
  };
  const std::vector<Case> cases = {
      {[&] { return g.ReqQryTradingAccount(&qa, 3); }, 43, true},
      {[&] { return g.ReqOrderInsert(&o, 4); }, 23, false},
      {[&] { return g.ReqQryExchangeMarginRate(&ph, 5); }, 61, true},
      {[&] { return g.ReqQryOptionSelfClose(&ph, 6); }, 77, true},
      {[&] { return g.ReqQryInvestUnit(&ph, 7); }, 78, true},
      {[&] { return g.ReqQryProductExchRate(&ph, 8); }, 65, false},
      {[&] { return g.RegisterUserSystemInfo(&sys); }, 17, false},
  };
  for (const Case& c : cases) {
    const std::size_t orders = g.GetOrderCount(), queries = g.GetQueryCount();
    EXPECT_EQ(c.call(), 1) << c.code;
    EXPECT_EQ(g.GetQueryCount(), queries + (c.query ? 1 : 0)) << c.code;
    EXPECT_EQ(g.GetOrderCount(), orders + (c.query ? 0 : 1)) << c.code;
  }
  // Queued, not executed: nothing reached CTP.
  EXPECT_EQ(g.RemoveRequests({3, 4, 5, 6, 7, 8, 0}), 7);
}

// Orders: 23 with request 5 and 23 with request 4. Queries: 40 with request 6. Responses: 40 with
// request 6 and 84 with request 0. Removing {5, 6} drops one record from each list, 3 in all,
// which leaves 1, 0 and 1; a second call finds nothing.
TEST(CtpRequestSide, RemoveRequestsWalksAllThreeLists) {
  Gateway g;
  g.PostRequest(CThostFtdcAsyncReq(23, nullptr, 5));
  g.PostRequest(CThostFtdcAsyncReq(40, nullptr, 6));
  g.PostResponse(CThostFtdcAsyncRsp(40, nullptr, nullptr, 6, true));
  g.PostRequest(CThostFtdcAsyncReq(23, nullptr, 4));
  g.PostResponse(CThostFtdcAsyncRsp(84, nullptr, nullptr, 0, true));
  EXPECT_EQ(g.RemoveRequests({5, 6}), 3);
  EXPECT_EQ(g.GetOrderCount(), 1u);
  EXPECT_EQ(g.GetQueryCount(), 0u);
  EXPECT_EQ(g.GetResponseCount(), 1u);
  EXPECT_EQ(g.RemoveRequests({5, 6}), 0);
}

}  // namespace

namespace YZ_TEST_UNIT {
// The callback structures that hold a password (password changes, transfer
// and balance answers, their error returns, transfer results, the bank's
// account notices) are wiped by ScrubRecord; every other answer is kept.
TEST(CtpRecords, ScrubRecordWipesTheAnswersHoldingPasswords) {
  // 20 to 22 are the password updates; 130 to 135 are the transfers, the balance query and the
  // bank's account notices.
  const std::set<int> secret = Join({Range(20, 22), {114, 115, 118, 119, 123, 124, 127}, Range(130, 135)});
  for (int code = 0; code < kFuncCodeCount; ++code) {
    const std::size_t size = yz::ctp::ElementSize(code);
    // Codes without a structure have nothing to wipe.
    if (size == 0) continue;
    SCOPED_TRACE(code);
    // Filled with 'S', a nonzero byte, so that wiped and kept cannot both hold for the same
    // record.
    std::vector<unsigned char> data(size, 'S');
    CThostFtdcAsyncRsp r(code, data.data(), nullptr, 9, true);
    yz::ctp::ScrubRecord(r);
    const bool wiped = std::all_of(r.Data.Bytes, r.Data.Bytes + size, [](unsigned char b) { return b == 0; });
    const bool kept = std::memcmp(r.Data.Bytes, data.data(), size) == 0;
    EXPECT_EQ(wiped, secret.count(code) == 1);
    EXPECT_EQ(kept, secret.count(code) == 0);
    // Scrubbing touches only the structure; the request number must stay as it was.
    EXPECT_EQ(r.RequestID, 9);
  }
}
}  // namespace
