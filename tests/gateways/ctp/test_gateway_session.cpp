// Sessions through the module object (the export bodies) against the CTP
// stand-in and the simulated broker on port 0: the flow folder and fronts,
// connect twice, every request row as the stand-in records it, refusals as
// replies, coalescing, cancels of queued requests, and the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cipher_field.h"
#include "ctp/test_control.h"
#include "ctp_desk.h"
#include "../gateway_host.h"
#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/host_data.h"
#include "log_capture.h"
#include "peer_process.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"

namespace YZ_TEST_UNIT {

using yz::test::CipherField;
using yz::test::Fields;
using yz::test::HostLog;
using yz::test::MakePack;
using yz::test::Report;
using yz::test::WaitUntil;
namespace sb = yz::sim::broker;
namespace st = yz::ctp::state;

// Every test reaches the gateway through this one shared application object, so SetUp initializes
// it and TearDown releases it around each test.
CYZThostFtdcApp& App() { return CYZThostFtdcApp::Instance(); }

// One listening endpoint of the simulated broker, split out of its address text by ParseFront.
struct Front {
  std::string scheme, host;
  int port = 0;
};
Front ParseFront(const std::string& a) {
  Front f;
  const auto s = a.find("://");
  const auto c = a.rfind(':');
  f.scheme = a.substr(0, s);
  f.host = a.substr(s + 3, c - s - 3);
  f.port = std::stoi(a.substr(c + 1));
  return f;
}

class CtpGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT inside the helper only leaves the helper, so HasFatalFailure is what stops SetUp
    // when the broker failed to start.
    yz::test::StartCtpBroker(yz::test::CtpScenario(), &broker_);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& a : broker_->front_addresses()) fronts_.push_back(ParseFront(a));
    // Each test gets a fresh temporary plug-in folder, so the flow folders and files the tests
    // look for can only come from that test.
    folder_ = yz::plat::create_temp_dir("yzctpgw");
    // HostLog collects every callback. Clearing its records and hook keeps counts and hooks from
    // an earlier test out of this one.
    HostLog::Get().Clear();
    HostLog::Get().SetHook(nullptr);
    // Initialize and SetCallBack return 1 on success. The callback must be set before any handle
    // connects, because every later wait reads HostLog.
    ASSERT_EQ(App().Initialize(folder_.c_str()), 1);
    ASSERT_EQ(App().SetCallBack(&HostLog::Callback), 1);
    // Empties the recorded requests, so RecordsOf only matches ids from this test.
    YZCTP_TestClearRequests();
  }
  void TearDown() override {
    // The hook is cleared first, so a reply delivered during Release does not run a lambda whose
    // captured locals are already gone.
    HostLog::Get().SetHook(nullptr);
    // The gateway is released before the broker is destroyed and the folder removed, so no
    // connection or flow file is still in use when they go.
    App().Release();
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  // Returns the first front with the given scheme, or else the broker's first front of any scheme.
  // at throws when the broker listed no fronts.
  const Front& FrontOf(const std::string& scheme) {
    for (const Front& f : fronts_) {
      if (f.scheme == scheme) return f;
    }
    return fronts_.at(0);
  }
  // Builds a server table pack with one record per row; the int becomes CTPConnType. For example,
  // {{&ssl, 1}} gives one record with the ssl front's host and port and CTPConnType "1".
  std::string ServerPack(const std::vector<std::pair<const Front*, int>>& rows) {
    std::vector<Fields> recs;
    for (auto [f, type] : rows) {
      recs.push_back({{"ServerName", "front"}, {"ServerIP", f->host}, {"ServerPort", std::to_string(f->port)},
                      {"CTPConnType", std::to_string(type)}});
    }
    return MakePack(recs);
  }
  // Creates a handle and sets its account record. The defaults give account 00001, AccAtt 3,
  // broker 9999. These are EXPECTs, so a failed Create still returns its value to the test.
  int NewHandle(const std::string& account = "00001", const std::string& accAtt = "3") {
    const int h = App().Create();
    EXPECT_GT(h, 0);
    const std::string acct = MakePack({{{"Account", account}, {"AccAtt", accAtt}, {"BROKER", "9999"}}});
    // -1 is the result these tests expect from an accepted SetData.
    EXPECT_EQ(App().SetData(h, SetDataAccount, acct.data(), static_cast<int>(acct.size())), -1);
    return h;
  }
  // Registers only the tcp front, with type 0, and connects. The Connected count is read before
  // Connect, so a report from an earlier connection cannot satisfy the wait. Returns false if
  // Connect refuses or no new report arrives within WaitUntil's default time.
  bool ConnectTcp(int h) {
    const std::string servers = ServerPack({{&FrontOf("tcp"), 0}});
    App().SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
    const std::size_t before = HostLog::Get().Count(CallbackConnected);
    if (App().Connect(h) != 1) return false;
    return WaitUntil([&] { return HostLog::Get().Count(CallbackConnected) > before; });
  }
  // Seeds the tables the login would fill (white-box).
  void Seed(CYZCTP* c, bool accountRow = true) {
    // Holds the connection's lock so the worker never reads the tables half filled. Adds one
    // investor, an optional CNY trading account and instrument cu2601 of product cu.
    MLocalSection hold(c->Lock());
    CThostFtdcInvestorField inv{};
    yz::test::Set(inv.InvestorID, "00001");
    yz::test::Set(inv.BrokerID, "9999");
    c->Investors().push_back(inv);
    if (accountRow) {
      CThostFtdcTradingAccountField a{};
      yz::test::Set(a.AccountID, "00001");
      yz::test::Set(a.CurrencyID, "CNY");
      c->Accounts().push_back(a);
    }
    CThostFtdcInstrumentField i{};
    yz::test::Set(i.InstrumentID, "cu2601");
    yz::test::Set(i.ProductID, "cu");
    // Keyed by instrument id, the key that requests for cu2601 look up.
    c->Instruments()["cu2601"] = InstrumentEntry{i, 0};
  }
  int Send(int h, int func, const Fields& f, int account = 1) {
    // Packs one record with request number 77, which replies echo back (RefusalsAsReplies checks
    // r.req == 77). account is the 1-based investor index. Returns App().Send's result: a request
    // id above 0, or -1 when the request is refused at once.
    const std::string p = MakePack({f}, 77);
    return App().Send(h, account, func, p.data(), static_cast<int>(p.size()));
  }
  // The stand-in's records of one request id.
  std::vector<YZCTP_RequestRecord> RecordsOf(int id, std::size_t want) {
    std::vector<YZCTP_RequestRecord> out;
    // Polls the recorded requests until at least want of them carry this id. The vector is rebuilt
    // on each poll, so it holds no duplicates. On timeout it returns whatever the last poll found,
    // possibly nothing, and callers assert on that.
    WaitUntil([&] {
      out.clear();
      for (const YZCTP_RequestRecord& r : yz::test::StandInRequests()) {
        if (r.request_id == id) out.push_back(r);
      }
      return out.size() >= want;
    });
    return out;
  }

  std::unique_ptr<sb::Broker> broker_;
  std::vector<Front> fronts_;
  std::string folder_;
};

template <class T>
const T& As(const YZCTP_RequestRecord& r) {
  // Reads the record's bytes as CTP struct T. The caller must pick the T that matches the record's
  // operation.
  return *reinterpret_cast<const T*>(r.data);
}
// Copies a fixed char array up to its first NUL, so EXPECT_EQ compares text rather than pointers.
std::string T(const char* s) { return std::string(s); }

TEST_F(CtpGateway, FlowFolderSchemesAndConnectTwice) {
  // Account 8001 and AccAtt 3 are joined into the flow folder name 80013, which is checked below.
  const int h = NewHandle("8001", "3");
  // A row of type 1 is an ssl front; the broker's ssl front refuses tcp.
  const std::string servers = ServerPack({{&FrontOf("ssl"), 1}});
  ASSERT_EQ(App().SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size())), -1);
  // Connect returns 1 at once; the connection report comes later from the worker, so the test
  // waits for exactly one.
  ASSERT_EQ(App().Connect(h), 1);
  ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackConnected) == 1; }));
  EXPECT_TRUE(yz::plat::is_directory(folder_ + "/VUDER/YZCTP/80013/td"));
  char buf[4096];
  // With a null buffer GetData returns the size needed. A buffer one byte short gives -1, and the
  // exact size returns len.
  const int len = App().GetData(h, SetDataServers, nullptr, 0);
  ASSERT_GT(len, 0);
  EXPECT_EQ(App().GetData(h, SetDataServers, buf, len - 1), -1);
  ASSERT_EQ(App().GetData(h, SetDataServers, buf, len), len);
  // Decoding the returned table shows the row kept its connection type and the ssl front's port.
  const Report back = yz::test::Decode(h, 5, buf, len);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].at("CTPConnType"), "1");
  EXPECT_EQ(back.records[0].at("ServerPort"), std::to_string(FrontOf("ssl").port));

  // Connected again: reported on this thread before Connect returns.
  ASSERT_EQ(App().Connect(h), 1);
  // Taken after Connect returned. The second report must already be last, and from this thread,
  // because the connection was up and Connect answered itself.
  const std::vector<Report> all = HostLog::Get().All();
  ASSERT_EQ(HostLog::Get().Count(CallbackConnected), 2u);
  EXPECT_EQ(all.back().kind, CallbackConnected);
  EXPECT_EQ(all.back().thread, yz::plat::current_thread_id());
  CYZCTP* c = App().FindInstance(h).get();
  {
    MLocalSection hold(c->Lock());
    // The state word is still exactly kFront: the repeated Connect added no progress bits.
    EXPECT_EQ(c->GetDone(), st::kFront);
  }

  // After DisConnect the table stays: Connect registers the same front and
  // connects again.  The flow folder stays: the flow files go under the
  // plug-in folder again (the account went with the disconnect's reset).
  EXPECT_EQ(App().DisConnect(h), -1);
  EXPECT_EQ(App().DisConnect(h), -1);
  // The server table has the same size as before the disconnect.
  EXPECT_EQ(App().GetData(h, SetDataServers, nullptr, 0), len);
  ASSERT_EQ(App().Connect(h), 1);
  // Connect registers the kept table again without duplicating it: one server, not two.
  EXPECT_EQ(c->ServerCount(), 1u);
  EXPECT_TRUE(yz::plat::is_regular_file(folder_ + "/VUDER/YZCTP/td/yzctp_flow.dat"));
  // Waits up to 3000 ms for a third Connected report.
  EXPECT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackConnected) > 2; }, 3000));
  // Released, the connection forgets its servers.
  c->Release();
  EXPECT_EQ(App().GetData(h, SetDataServers, nullptr, 0), static_cast<int>(MakePack({}).size()));
}

TEST_F(CtpGateway, TcpRowAndEmptyAccountFolder) {
  // With an empty account, the flow folder is td directly under YZCTP, with no account part in the
  // path.
  const int h = NewHandle("", "3");
  ASSERT_TRUE(ConnectTcp(h));
  EXPECT_TRUE(yz::plat::is_directory(folder_ + "/VUDER/YZCTP/td"));
  // A tcp row naming the ssl front never connects (the scheme is refused).
  const int h2 = NewHandle("00002", "3");
  // Both rows name the ssl front, but with types 0 and 2 rather than the type 1 that connected
  // above.
  const std::string servers = ServerPack({{&FrontOf("ssl"), 0}, {&FrontOf("ssl"), 2}});
  App().SetData(h2, SetDataServers, servers.data(), static_cast<int>(servers.size()));
  ASSERT_EQ(App().Connect(h2), 1);
  // Only reports for h2 count, since h connected earlier in this test. 800 ms without one is taken
  // as never.
  EXPECT_FALSE(WaitUntil(
      [&] {
        for (const Report& r : HostLog::Get().All()) {
          if (r.kind == CallbackConnected && r.handle == h2) return true;
        }
        return false;
      },
      800));
}

// Function number to CTP request, as the stand-in recorded each one.
TEST_F(CtpGateway, RequestRowsAsRecorded) {
  // CipherField returns empty when its helper program is missing; YZ_REQUIRE_PEER then ends the
  // test and names the program.
  const std::string pwd = CipherField("123456");
  const std::string bankPwd = CipherField("654321");
  YZ_REQUIRE_PEER(!pwd.empty() && !bankPwd.empty(), "coreutils base64");
  const int h = NewHandle("00001", "3");
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  // Seed supplies the investor, account and instrument rows the requests read, without a real
  // login exchange.
  Seed(c);
  // Captures log lines from here on for the password check at the end.
  yz::test::LogCapture capture;

  // One case: the function number, the fields, the CTP operation expected under the returned id, a
  // check of its struct, and an optional step run just before sending.
  struct Row {
    std::string what;
    int func;
    Fields fields;
    const char* op;
    std::function<void(const YZCTP_RequestRecord&)> check;
    std::function<void()> before;
  };
  // The same login is sent twice. The first time the state has no kAuthenticated bit, so
  // ReqAuthenticate goes out. The next row sets that bit first, so ReqUserLogin goes out.
  const Fields login = {{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", pwd}, {"AuthCode", "A1"},
                        {"AppID", "yz_app"}, {"ProductInfo", "YZ"}};
  std::vector<Row> rows = {
      {"authenticate first", 256, login, "ReqAuthenticate",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcAuthenticateField>(r);
         EXPECT_EQ(T(f.BrokerID), "9999");
         // Secret fields are compared as YZCTP_TestDigest values of the expected plain text, never
         // as the plain text itself.
         EXPECT_EQ(T(f.AuthCode), YZCTP_TestDigest("A1"));
         EXPECT_EQ(T(f.UserProductInfo), "YZ");
       },
       nullptr},
      {"login with the deciphered password", 256, login, "ReqUserLogin",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcUserLoginField>(r);
         EXPECT_EQ(T(f.Password), YZCTP_TestDigest("123456"));
         EXPECT_EQ(T(f.UserID), "00001");
         EXPECT_EQ(T(f.UserProductInfo), "YZ");
       },
       [&] {
         MLocalSection hold(c->Lock());
         c->SetDone(c->GetDone() | st::kAuthenticated);
       }},
      {"fund password", 272, {{"PwdType", "2"}, {"OldPwd", pwd}, {"NewPwd", bankPwd}},
       "ReqTradingAccountPasswordUpdate",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcTradingAccountPasswordUpdateField>(r);
         EXPECT_EQ(T(f.AccountID), "00001");
         EXPECT_EQ(T(f.CurrencyID), "CNY");
         EXPECT_EQ(T(f.OldPassword), YZCTP_TestDigest("123456"));
         EXPECT_EQ(T(f.NewPassword), YZCTP_TestDigest("654321"));
       },
       nullptr},
      {"login password", 12320, {{"PwdType", "1"}, {"OldPwd", pwd}, {"NewPwd", bankPwd}}, "ReqUserPasswordUpdate",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcUserPasswordUpdateField>(r);
         EXPECT_EQ(T(f.UserID), "00001");
         EXPECT_EQ(T(f.NewPassword), YZCTP_TestDigest("654321"));
       },
       nullptr},
      {"settlement confirmation", 12322, {}, "ReqSettlementInfoConfirm",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcSettlementInfoConfirmField>(r);
         EXPECT_EQ(T(f.BrokerID), "9999");
         EXPECT_EQ(T(f.InvestorID), "00001");
         EXPECT_EQ(T(f.ConfirmDate), "");
         EXPECT_EQ(T(f.ConfirmTime), "");
       },
       nullptr},
      {"bank to futures", 2049,
       {{"BankID", "1"}, {"BAccount", "6222"}, {"BankPwd", bankPwd}, {"FundPwd", pwd}, {"Money", "100.5"},
        {"Method", "1"}, {"MoneyType", "1"}},
       "ReqFromBankToFutureByFuture",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcReqTransferField>(r);
         EXPECT_EQ(T(f.BankBranchID), "0000");
         EXPECT_EQ(T(f.BrokerBranchID), "0000");
         EXPECT_EQ(T(f.BankPassWord), YZCTP_TestDigest("654321"));
         EXPECT_EQ(T(f.Password), YZCTP_TestDigest("123456"));
         EXPECT_EQ(T(f.AccountID), "00001");
         EXPECT_EQ(T(f.CurrencyID), "CNY");
         EXPECT_DOUBLE_EQ(f.TradeAmount, 100.5);
         EXPECT_EQ(f.SecuPwdFlag, '1');
       },
       nullptr},
      {"futures to bank", 12308, {{"BankID", "1"}, {"BankBrchID", "0101"}, {"Method", "2"}},
       "ReqFromFutureToBankByFuture",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcReqTransferField>(r).BankBranchID), "0101"); },
       nullptr},
      {"bank balance", 2051, {{"BankID", "1"}, {"BankPwd", bankPwd}}, "ReqQueryBankAccountMoneyByFuture",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcReqQueryAccountField>(r);
         EXPECT_EQ(T(f.TradeCode), "204002");
         EXPECT_EQ(T(f.BankPassWord), YZCTP_TestDigest("654321"));
       },
       nullptr},
      {"option exercise", 4099, {{"ContractCode", "m2601-C-3000"}, {"BSType", "39"}, {"ExchangeNum", "99"},
                                 {"EntrustAmount", "2"}},
       "ReqExecOrderInsert",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcInputExecOrderField>(r);
         // ExecOrderRef counts 0, 1, 2 over the three exec-order inserts from this connection.
         EXPECT_EQ(T(f.ExecOrderRef), "0");
         EXPECT_EQ(f.ActionType, '1');
         EXPECT_EQ(f.ReservePositionFlag, '0');
         EXPECT_EQ(f.CloseFlag, '1');
         EXPECT_EQ(f.Volume, 2);
         EXPECT_EQ(T(f.ExchangeID), "CZCE");
       },
       nullptr},
      {"option abandon", 4099, {{"ContractCode", "m2601-C-3000"}, {"BSType", "40"}, {"ExchangeNum", "100"}},
       "ReqExecOrderInsert",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcInputExecOrderField>(r);
         EXPECT_EQ(T(f.ExecOrderRef), "1");
         EXPECT_EQ(f.ActionType, '2');
         EXPECT_EQ(f.ReservePositionFlag, '1');
         EXPECT_EQ(f.CloseFlag, '0');
       },
       nullptr},
      {"futures exercise", 12325, {{"ContractCode", "cu2601C75000"}, {"ExchangeNum", "1"}, {"HedgeType", "3"}},
       "ReqExecOrderInsert",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcInputExecOrderField>(r);
         EXPECT_EQ(T(f.ExecOrderRef), "2");
         EXPECT_EQ(f.ActionType, '1');
         EXPECT_EQ(f.ReservePositionFlag, '1');
         EXPECT_EQ(f.HedgeFlag, '2');
       },
       nullptr},
      {"exercise cancel", 4100, {{"ContractCode", "m2601-C-3000"}, {"BSType", "39"}, {"OrderID", "5"},
                                 {"OrderSysID", "X1"}, {"FrontID", "3"}, {"SessionID", "9"}},
       "ReqExecOrderAction",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcInputExecOrderActionField>(r);
         EXPECT_EQ(T(f.ExecOrderRef), "5");
         EXPECT_EQ(T(f.ExecOrderSysID), "X1");
         EXPECT_EQ(f.FrontID, 3);
         EXPECT_EQ(f.SessionID, 9);
         EXPECT_EQ(f.ActionFlag, '0');
       },
       nullptr},
      {"parked cancel removed", 769, {{"PreEntrustNo", "P7"}, {"OCType", "0"}, {"BSType", "0"}},
       "ReqRemoveParkedOrderAction",
       [](const YZCTP_RequestRecord& r) {
         EXPECT_EQ(T(As<CThostFtdcRemoveParkedOrderActionField>(r).ParkedOrderActionID), "P7");
       },
       nullptr},
      {"parked order removed", 769, {{"PreEntrustNo", "P8"}, {"OCType", "0"}, {"BSType", "1"}},
       "ReqRemoveParkedOrder",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcRemoveParkedOrderField>(r).ParkedOrderID), "P8"); },
       nullptr},
  };
  // Orders by attribute: the price-type row of each, OrderRef one up each time.
  struct Att {
    // The AccAtt set before sending, the MarketOrderType sent, and the expected OrderPriceType,
    // TimeCondition and VolumeCondition as three chars. For example, AccAtt "0" with type "5" must
    // give "433".
    const char* att;
    const char* mt;
    const char* sent;
  };
  const Att atts[] = {{"0", "5", "433"}, {"3", "1", "111"}, {"5", "1", "111"},
                      {"6", "4", "311"}, {"8", "2", "111"}, {"9", "1", "213"}};
  // Order references count from 0 on their own, separately from the exec-order references, one per
  // ReqOrderInsert.
  int ref = 0;
  for (const Att& a : atts) {
    const int expectRef = ref++;
    // Copied into strings so each row's lambdas keep their own values when the send loop runs them
    // later.
    const std::string att = a.att;
    const std::string sent = a.sent;
    rows.push_back({std::string("order AccAtt ") + a.att, 12291,
                    {{"ContractCode", "cu2601"}, {"MarketOrderType", a.mt}, {"BSType", "1"}, {"OCType", "1"},
                     {"EntrustPrice", "75010"}, {"EntrustAmount", "1"}, {"ExchangeNum", "97"}},
                    "ReqOrderInsert",
                    [expectRef, sent](const YZCTP_RequestRecord& r) {
                      auto& f = As<CThostFtdcInputOrderField>(r);
                      EXPECT_EQ(std::string({f.OrderPriceType, f.TimeCondition, f.VolumeCondition}), sent);
                      EXPECT_EQ(T(f.OrderRef), std::to_string(expectRef));
                      EXPECT_EQ(T(f.InstrumentID), "cu2601");
                      EXPECT_EQ(T(f.ExchangeID), "SHFE");
                      EXPECT_EQ(f.Direction, '0');
                      EXPECT_EQ(f.CombOffsetFlag[0], '0');
                      EXPECT_EQ(f.CombHedgeFlag[0], '1');
                    },
                    [&, att] {
                      // Sets the account again with this row's AccAtt just before its order; the
                      // account number stays 00001.
                      const std::string acct = MakePack({{{"Account", "00001"}, {"AccAtt", att}}});
                      App().SetData(h, SetDataAccount, acct.data(), static_cast<int>(acct.size()));
                    }});
  }
  // Parked or plain by the instrument's trading state.
  auto state = [&](char s) {
    return [&, s] {
      MLocalSection hold(c->Lock());
      CThostFtdcInstrumentStatusField f{};
      yz::test::Set(f.InstrumentID, "cu2601");
      f.InstrumentStatus = s;
      c->Statuses()["cu2601"] = f;
    };
  };
  // BSType 2 and OCType 3 are expected to arrive as Direction '1' and CombOffsetFlag '3' in the
  // parked order.
  const Fields order = {{"ContractCode", "cu2601"}, {"BSType", "2"}, {"OCType", "3"}, {"EntrustAmount", "1"}};
  rows.push_back({"order before trading", 12291, order, "ReqParkedOrderInsert",
                  [](const YZCTP_RequestRecord& r) {
                    auto& f = As<CThostFtdcParkedOrderField>(r);
                    EXPECT_EQ(f.Direction, '1');
                    EXPECT_EQ(f.CombOffsetFlag[0], '3');
                  },
                  state('1')});
  rows.push_back({"cancel before trading", 12292, {{"ContractCode", "cu2601"}, {"OrderID", "12"}}, "ReqParkedOrderAction",
                  [](const YZCTP_RequestRecord& r) {
                    EXPECT_EQ(T(As<CThostFtdcParkedOrderActionField>(r).OrderRef), "12");
                  },
                  nullptr});
  rows.push_back({"order while trading", 12291, order, "ReqOrderInsert", nullptr, state('2')});
  rows.push_back({"cancel while trading", 12292, {{"ContractCode", "cu2601"}, {"OrderID", "13"}, {"ExchangeNum", "97"}},
                  "ReqOrderAction",
                  [](const YZCTP_RequestRecord& r) {
                    auto& f = As<CThostFtdcInputOrderActionField>(r);
                    EXPECT_EQ(T(f.OrderRef), "13");
                    EXPECT_EQ(T(f.ExchangeID), "SHFE");
                    EXPECT_EQ(f.OrderActionRef, 2);
                  },
                  nullptr});

  // Rows run in order because some rely on state an earlier row set, such as the authenticated bit
  // or the instrument status.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.before) row.before();
    const int id = Send(h, row.func, row.fields);
    ASSERT_GT(id, 0);
    // One record is enough to start. The chain under the id may have grown by the time the list is
    // read, so the search below picks this row's operation.
    const std::vector<YZCTP_RequestRecord> recs = RecordsOf(id, 1);
    ASSERT_FALSE(recs.empty());
    // The broker answers at once, so a chain may already have moved on
    // under the same id: the row's request is the first of its kind.
    const auto own = std::find_if(recs.begin(), recs.end(), [&](const YZCTP_RequestRecord& r) {
      return std::strcmp(r.operation, row.op) == 0;
    });
    // On failure, names the operation that was recorded first under the id.
    ASSERT_NE(own, recs.end()) << "first: " << recs.front().operation;
    if (row.check) row.check(*own);
  }
  // No password reached a log.
  for (const std::string& line : capture.Lines()) {
    EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    EXPECT_EQ(line.find("654321"), std::string::npos) << line;
  }
}

// Refusals come back as replies through the worker, in order.
TEST_F(CtpGateway, RefusalsAsReplies) {
  // Connected but not seeded or logged in, so function 1282 is refused.
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  const int n = Send(h, 1282, {{"MoneyType", "1"}});
  ASSERT_GT(n, 0);
  Report r;
  // WaitReply waits for the reply to function 1282 and copies it into r.
  ASSERT_TRUE(HostLog::Get().WaitReply(1282, &r));
  EXPECT_EQ(r.err, -1);
  // 77 is the request number Send packed, echoed back in the refusal.
  EXPECT_EQ(r.req, 77);
  EXPECT_TRUE(r.records.empty());
  // The text is GBK: iconv reads it back.
  const std::string iconv = yz::test::FindProgram("iconv");
  if (!iconv.empty()) {
    yz::test::TempFolder tmp("yz-iconv-");
    const std::string file = tmp.Write("msg.txt", r.msg);
    const yz::test::RunResult u = yz::test::RunProgram(iconv, {"-f", "GBK", "-t", "UTF-8", file});
    ASSERT_TRUE(u.ok()) << u.output;
    EXPECT_EQ(u.output, reinterpret_cast<const char*>(u8"没有登录，无法发送请求(1282)"));
  } else {
    YZ_REQUIRE_PEER(false, "iconv");
  }
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // 4144 fails at once and answers nothing; 1 is unsupported; the reply of
  // 1 comes after anything 4144 could have queued.
  EXPECT_EQ(Send(h, 4144, {}), -1);
  ASSERT_GT(Send(h, 1, {}), 0);
  // Replies pass through the worker in order, so once function 1's reply has arrived, any reply to
  // 4144 would already be logged; the loop checks there is none.
  ASSERT_TRUE(HostLog::Get().WaitReply(1, &r));
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.msg, "不支持的功能(1)");
  for (const Report& x : HostLog::Get().All()) EXPECT_NE(x.func, 4144);
  // 12342 passes the login check and is unsupported as well.
  ASSERT_GT(Send(h, 12342, {}), 0);
  ASSERT_TRUE(HostLog::Get().WaitReply(12342, &r));
  EXPECT_EQ(r.msg, "不支持的功能(12342)");
  {
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->PendingCount(), 0u) << "each reply drops its record";
  }
}

// Without a connection the worker does not run: queued records stay.
TEST_F(CtpGateway, CancelQueuedAndCoalescing) {
  // No ConnectTcp here, so the worker never runs and every accepted query stays queued where the
  // test can inspect it.
  const int h = NewHandle();
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // Ids are handed out from 1 in sending order, so the ten queries get 1 through 10.
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(Send(h, 12296, {}), i);
  ASSERT_EQ(c->GetQueryCount(), 10u);
  // The list holds request numbers separated by spaces. All three are queued, so the call returns
  // 3 and the query count drops from 10 to 7.
  EXPECT_EQ(Send(h, GatewayFuncCancelQueued, {{"ReqNoList", "5 7 9"}}), 3);
  EXPECT_EQ(c->GetQueryCount(), 7u);
  {
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->PendingCount(), 7u);
    // A cancelled id is gone while its neighbour is still pending.
    EXPECT_EQ(c->FindPendingRequest(7), nullptr);
    EXPECT_NE(c->FindPendingRequest(8), nullptr);
  }
  // An empty list cancels nothing and returns 0.
  EXPECT_EQ(Send(h, GatewayFuncCancelQueued, {{"ReqNoList", ""}}), 0);

  // A second orders query while the first runs is parked, not sent.
  const int first = Send(h, 1296, {});
  const int second = Send(h, 1314, {});
  EXPECT_EQ(c->GetQueryCount(), 8u);
  {
    MLocalSection hold(c->Lock());
    ASSERT_EQ(c->Parked().size(), 1u);
    EXPECT_EQ(c->Parked()[0], second);
    EXPECT_NE(c->GetAwait() & st::kOrders, 0u);
    // Setting the orders bit in the done word clears it from GetAwait, which reports only the
    // kinds not yet loaded.
    c->SetDone(c->GetDone() | st::kOrders);
    EXPECT_EQ(c->GetAwait() & st::kOrders, 0u);
  }
  (void)first;
  // Loaded: the replay answers it from the caches (a gateway message).
  const std::size_t before = c->GetResponseCount();
  // ReplayParked answers the parked query from the caches: one more response, and no new query.
  c->ReplayParked();
  EXPECT_EQ(c->GetResponseCount(), before + 1);
  // This hold lasts to the end of the test, so the parked list is read under the lock.
  MLocalSection hold(c->Lock());
  EXPECT_TRUE(c->Parked().empty());
}

// Mend: the parked list holds numbers, so a cancel that frees a parked
// record leaves nothing the replay would use (ASan caught the copy's packs).
TEST_F(CtpGateway, CancelledParkedRecordIsNotReplayed) {
  const int h = NewHandle();
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // 1297 goes out first with id 1. 4108 then parks behind it as id 2 instead of being queued.
  ASSERT_EQ(Send(h, 1297, {}), 1);
  ASSERT_EQ(Send(h, 4108, {{"StockCode", "cu2601"}}), 2);
  // Cancelling id 2 counts 0 because it is not in the queue, yet the replay below must send
  // nothing for it.
  EXPECT_EQ(Send(h, GatewayFuncCancelQueued, {{"ReqNoList", "2"}}), 0) << "parked, not queued";
  {
    MLocalSection hold(c->Lock());
    // Marks trades as loaded, so ReplayParked takes up the parked records now.
    c->SetDone(c->GetDone() | st::kTrades);
  }
  const std::size_t before = c->GetResponseCount();
  c->ReplayParked();
  // No response: the cancelled id 2 is not answered, and the parked list is still emptied.
  EXPECT_EQ(c->GetResponseCount(), before);
  MLocalSection hold(c->Lock());
  EXPECT_TRUE(c->Parked().empty());
}

// Mend: only answered records enter the maximum-quantity cache.
TEST_F(CtpGateway, MaxVolumeCacheHoldsAnswersOnly) {
  const int h = NewHandle();
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // Same instrument, side and exchange number each time, so all three queries share one max-volume
  // cache key.
  const Fields q = {{"StockCode", "cu2601"}, {"BSType", "1"}, {"ExchangeNum", "97"}};
  ASSERT_GT(Send(h, 1280, q), 0);
  ASSERT_GT(Send(h, 1280, q), 0);
  // Neither query has an answer yet, so both are sent and counted.
  EXPECT_EQ(c->GetQueryCount(), 2u) << "the second identical query goes to CTP too";
  EXPECT_EQ(c->GetResponseCount(), 0u);
  // The answer is stored as uppercase CU2601 with Direction '0', OffsetFlag '0' and HedgeFlag '1'.
  // The test expects the lowercase cu2601 query to find it.
  CThostFtdcQueryMaxOrderVolumeField answer{};
  yz::test::Set(answer.InstrumentID, "CU2601");
  answer.Direction = '0';
  answer.OffsetFlag = '0';
  answer.HedgeFlag = '1';
  answer.MaxVolume = 42;
  {
    MLocalSection hold(c->Lock());
    c->StoreMaxVolume(answer);
  }
  ASSERT_GT(Send(h, 1280, q), 0);
  // The query count stays 2 and the response count reaches 1: the third query is answered locally,
  // without CTP.
  EXPECT_EQ(c->GetQueryCount(), 2u);
  EXPECT_EQ(c->GetResponseCount(), 1u) << "answered from the cache";
}

// Mend: rows that read the trading-account row refuse an index without one.
TEST_F(CtpGateway, AccountRowRequiredForAccountRequests) {
  const int h = NewHandle();
  CYZCTP* c = App().FindInstance(h).get();
  // Each row gives the function, its fields, the investor index, and whether investor rows must
  // exist first.
  struct Row {
    int func;
    Fields f;
    int account;
    bool seeded;
  };
  const Row rows[] = {
      {272, {{"PwdType", "2"}}, 1, false},  // before login: no rows at all
      {2049, {{"Method", "1"}}, 1, false},
      {2051, {}, 2, true},  // a second investor index without an account row
      {2052, {}, 1, true},
      {12311, {}, 1, true},
  };
  std::size_t messages = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.func);
    // Seeding happens once, at the first seeded row: one investor without an account row, copied
    // so that index 2 also has an investor. Seed takes the lock again while this hold is held, so
    // the lock must let the same thread re-enter.
    if (r.seeded) {
      MLocalSection hold(c->Lock());
      if (c->Investors().empty()) {
        Seed(c, false);
        c->Investors().push_back(c->Investors()[0]);
      }
    }
    ASSERT_GT(Send(h, r.func, r.f, r.account), 0);
    // Nothing went to CTP. Each request ends in one refusal message, counted as a response, one
    // more per row.
    EXPECT_EQ(c->GetOrderCount() + c->GetQueryCount(), 0u);
    EXPECT_EQ(c->GetResponseCount(), ++messages) << "a refusal message";
  }
}

// Mend: a refusal whose record is gone is dropped, logged.
TEST_F(CtpGateway, RefusalWithoutRecordIsDropped) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  yz::test::LogCapture capture;
  const std::size_t before = HostLog::Get().All().size();
  // A user message naming function 1282 in Data[2], for request id 999, which no pending record
  // holds.
  CThostFtdcUserMessageField m{};
  m.Data[2] = 1282;
  CThostFtdcRspInfoField info{};
  info.ErrorID = -1;
  // Called directly, the way the CTP layer calls it. The reply is dropped rather than delivered,
  // so the host log keeps its size and only a log line shows it.
  c->OnRspUserMessage(&m, &info, 999, true);
  EXPECT_EQ(HostLog::Get().All().size(), before);
  bool logged = false;
  // The expected log text says the request no longer exists.
  for (const std::string& l : capture.Lines()) logged |= l.find("请求已不存在") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Mend: host text names the flow folder only when it is plain.
TEST_F(CtpGateway, AccountAndAttributeMustBePlainForTheFlowPath) {
  struct Row {
    const char* account;
    const char* att;
    int result;
  };
  // Each row gives account, AccAtt and the expected Connect result. "../x", "a\b", attribute "3/",
  // attribute "x" and the account "甲" are refused. "A_b-9" with "8" and the empty pair connect.
  const Row rows[] = {{"../x", "3", -1}, {"a\\b", "3", -1}, {"8001", "3/", -1}, {"8001", "x", -1},
                      {"甲", "3", -1},   {"A_b-9", "8", 1},  {"", "", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.account);
    const int h = NewHandle(r.account, r.att);
    EXPECT_EQ(App().Connect(h), r.result);
    // Each handle is deleted at once, so the rows do not pile up connections.
    App().Delete(h);
  }
  // The refused "../x" account created no folder beside YZCTP.
  EXPECT_FALSE(yz::plat::is_directory(folder_ + "/VUDER/x"));
}

// Mend: a port outside 1-65535 is logged, not registered (it would wrap).
TEST_F(CtpGateway, ServerPortOutsideRangeIsSkipped) {
  const int h = NewHandle();
  // Ports 0, 65536 and -1 fall outside 1 to 65535 and are dropped. The 65535 and 1 rows stay, in
  // input order.
  const std::string servers =
      MakePack({{{"ServerIP", "127.0.0.1"}, {"ServerPort", "0"}},
                {{"ServerIP", "127.0.0.1"}, {"ServerPort", "65536"}},
                {{"ServerIP", "127.0.0.1"}, {"ServerPort", "-1"}},
                {{"ServerIP", "127.0.0.2"}, {"ServerPort", "65535"}},
                {{"ServerIP", "127.0.0.3"}, {"ServerPort", "1"}}});
  App().SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
  char buf[2048];
  // GetData fills buf and returns the number of bytes written.
  const int len = App().GetData(h, SetDataServers, buf, sizeof buf);
  const Report back = yz::test::Decode(h, 5, buf, len);
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[0].at("ServerPort"), "65535");
  EXPECT_EQ(back.records[1].at("ServerPort"), "1");
}

// Mend: a second session's COM_Initialize keeps the callback while a
// connection is registered; with none it clears it.
TEST_F(CtpGateway, InitializeKeepsCallbackWhileRegistered) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  // A second Initialize while h is registered keeps the callback, so the reply to function 1 still
  // reaches HostLog.
  ASSERT_EQ(App().Initialize(folder_.c_str()), 1);
  Seed(App().FindInstance(h).get());
  ASSERT_GT(Send(h, 1, {}), 0);
  Report r;
  EXPECT_TRUE(HostLog::Get().WaitReply(1, &r));
  App().Delete(h);
  // After Delete no connection is registered, so the next Initialize starts fresh and drops the
  // callback.
  EXPECT_EQ(App().RegisteredCount(), 0u);
  ASSERT_EQ(App().Initialize(folder_.c_str()), 1);
  const int h2 = NewHandle();
  CYZCTP* c = App().FindInstance(h2).get();
  // With no callback set, NotifyHost returns -1.
  EXPECT_EQ(App().NotifyHost(c, CallbackData, nullptr, 0), -1) << "no callback after a fresh start";
  // An empty folder is refused.
  EXPECT_EQ(App().Initialize(""), -1);
}

// Mend: COM_Delete from inside the callback, on the connection's own worker,
// does not wait for itself; the object goes once the worker has ended.
TEST_F(CtpGateway, DeleteFromOwnCallbackDoesNotWait) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  Seed(App().FindInstance(h).get());
  // took stays -1 until the hook has run Delete, which keeps the hook to a single run even if more
  // replies arrive. -5 marks result as not yet set, apart from the 1 and 0 checked below.
  std::atomic<long long> took{-1};
  std::atomic<int> result{-5};
  // The hook runs on the connection's worker during delivery, so Delete is called from the very
  // thread it would otherwise wait for.
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.kind == CallbackData && r.func == 1 && took.load() < 0) {
      const auto t0 = std::chrono::steady_clock::now();
      result = App().Delete(h);
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }
  });
  ASSERT_GT(Send(h, 1, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return took.load() >= 0; }));
  EXPECT_EQ(result.load(), 1);
  // Delete must return well within the PromptMs bound instead of blocking on its own thread.
  EXPECT_LT(took.load(), yz::test::PromptMs(2000, 5000));
  EXPECT_EQ(App().FindInstance(h), nullptr);
  // A second Delete of the removed handle returns 0.
  EXPECT_EQ(App().Delete(h), 0);
}

// Mend: a reply in delivery while DisConnect resets the connection reads
// bytes the gateway no longer owns (ASan checks every byte read here).
TEST_F(CtpGateway, ReplyDuringDisConnectUsesOwnedBytes) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  std::atomic<bool> entered{false};
  std::atomic<bool> reset{false};
  std::atomic<std::size_t> sum{0};
  // Holds the worker inside the delivery of function 1's reply until DisConnect has reset the
  // connection, then reads every byte delivered. sum stores s + 1 so that even an empty or
  // all-zero buffer leaves a value above 0 to show the read finished.
  HostLog::Get().SetHook([&](const Report& r, const char* data, int len) {
    if (r.kind != CallbackData || r.func != 1) return;
    entered = true;
    WaitUntil([&] { return reset.load(); });
    std::size_t s = 0;
    for (int i = 0; i < len; ++i) s += static_cast<unsigned char>(data[i]);
    sum = s + 1;
  });
  ASSERT_GT(Send(h, 1, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  // DisConnect runs on its own thread because the worker is held in the hook. It can only finish
  // after reset is set.
  std::thread t([&] { App().DisConnect(h); });
  // An empty investor table shows the reset happened while the delivery is still paused.
  ASSERT_TRUE(WaitUntil([&] {
    MLocalSection hold(c->Lock());
    return c->Investors().empty();
  }));
  // Lets the hook go on reading; join then waits for DisConnect to finish.
  reset = true;
  t.join();
  EXPECT_GT(sum.load(), 0u);
}

}  // namespace

namespace YZ_TEST_UNIT {
// Mend: the settings holding a password are wiped at every reset.
TEST_F(CtpGateway, PasswordSettingsWipedAtReset) {
  const std::string pwd = CipherField("123456");
  YZ_REQUIRE_PEER(!pwd.empty(), "coreutils base64");
  // Created without NewHandle so the account record can carry a trade password and an auth code.
  const int h = App().Create();
  const std::string acct = MakePack({{{"Account", "00001"}, {"AccAtt", "3"}, {"TradePwd", pwd}, {"AuthCode", "A1"}}});
  App().SetData(h, SetDataAccount, acct.data(), static_cast<int>(acct.size()));
  CYZCTP* c = App().FindInstance(h).get();
  EXPECT_TRUE(c->HoldsSecrets());
  ASSERT_TRUE(ConnectTcp(h));
  // Connect resets the connection, and that reset wipes the password settings.
  EXPECT_FALSE(c->HoldsSecrets()) << "the connect's reset";
  // The login request stores password settings again from its own fields.
  ASSERT_GT(Send(h, 256, {{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", pwd}, {"AuthCode", "A1"}}), 0);
  EXPECT_TRUE(c->HoldsSecrets());
  App().DisConnect(h);
  EXPECT_FALSE(c->HoldsSecrets()) << "the disconnect's reset";
}
}  // namespace

namespace YZ_TEST_UNIT {
// COM_DisConnect from inside the callback returns at once; once the worker
// has ended the connection connects again.
TEST_F(CtpGateway, DisConnectFromOwnCallbackThenReconnect) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  std::atomic<long long> took{-1};
  // The same single-run guard as the delete test; here DisConnect is called on the worker during
  // delivery.
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.kind == CallbackData && r.func == 1 && took.load() < 0) {
      const auto t0 = std::chrono::steady_clock::now();
      App().DisConnect(h);
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }
  });
  ASSERT_GT(Send(h, 1, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return took.load() >= 0; }));
  EXPECT_LT(took.load(), yz::test::PromptMs(2000, 5000));
  // Reconnects only after the worker has stopped, because the connection cannot connect again
  // before then.
  ASSERT_TRUE(WaitUntil([&] { return !c->IsWorking(); }));
  // Cleared so the new connection's deliveries reach only the log.
  HostLog::Get().SetHook(nullptr);
  EXPECT_TRUE(ConnectTcp(h));
}
}  // namespace

namespace YZ_TEST_UNIT {
// The query and batch rows, in an order where the state words matter.
TEST_F(CtpGateway, QueryRowsAsRecorded) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // The broker reads nothing, so no error answer ends a query kind in
  // flight or a batch record before its row looks at it.
  for (std::int64_t s : broker_->sessions()) broker_->stall_reads(s, true);
  // The login request re-reads the settings the rows use.
  ASSERT_GT(Send(h, 256, {{"BROKER", "9999"}, {"Account", "00001"}}), 0);
  struct Row {
    int func;
    Fields fields;
    const char* op;
    std::function<void(const YZCTP_RequestRecord&)> check;
  };
  // BrokerID takes 11 chars, so InvestorID starts at offset 11 in each of these structs.
  auto investor = [](const YZCTP_RequestRecord& r) {
    // Every query structure here starts with BrokerID[11], InvestorID[13].
    EXPECT_EQ(T(r.data), "9999");
    EXPECT_EQ(T(r.data + 11), "00001");
  };
  // Order matters: 1281 puts orders in flight before the positions row. MoneyType 2 is expected as
  // USD for 1282 but as an empty currency for 12301, and MoneyType 4 as HKD for 2052.
  const std::vector<Row> rows = {
      {257, {}, "ReqUserLogout",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcUserLogoutField>(r).UserID), "00001"); }},
      {12323, {}, "ReqQueryCFMMCTradingAccountToken", investor},
      {12324, {}, "ReqQryNotice", [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(r.data), "9999"); }},
      {12314, {{"BeginDate", "20261214"}}, "ReqQrySettlementInfo",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcQrySettlementInfoField>(r).TradingDay), "20261214"); }},
      {4166, {}, "ReqQrySettlementInfo", investor},
      {1282, {{"MoneyType", "2"}}, "ReqQryTradingAccount",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcQryTradingAccountField>(r).CurrencyID), "USD"); }},
      {12301, {{"MoneyType", "2"}}, "ReqQryTradingAccount",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(T(As<CThostFtdcQryTradingAccountField>(r).CurrencyID), ""); }},
      {1281, {}, "ReqQryOrder", investor},  // positions need the orders first
      {4104, {}, "ReqQryInvestorPosition", investor},
      {12294, {}, "ReqQryTrade", investor},
      {12327, {}, "ReqQryExecOrder", investor},
      {12305, {}, "ReqQryInstrument", nullptr},
      {12299, {}, "ReqQryExchange", nullptr},
      {12300, {}, "ReqQryProduct", nullptr},
      {2048, {}, "ReqQryAccountregister", nullptr},
      {12302, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}}, "ReqQryInvestorPositionDetail",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcQryInvestorPositionDetailField>(r);
         EXPECT_EQ(T(f.InstrumentID), "cu2601");
         EXPECT_EQ(T(f.ExchangeID), "SHFE");
       }},
      {12315, {{"ContractCode", "cu2601"}, {"HedgeType", "2"}}, "ReqQryInstrumentMarginRate",
       [](const YZCTP_RequestRecord& r) { EXPECT_EQ(As<CThostFtdcQryInstrumentMarginRateField>(r).HedgeFlag, '3'); }},
      {2052, {{"BankID", "1"}, {"MoneyType", "4"}}, "ReqQryTransferSerial",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcQryTransferSerialField>(r);
         EXPECT_EQ(T(f.AccountID), "00001");
         EXPECT_EQ(T(f.CurrencyID), "HKD");
       }},
      {12306, {{"ContractCode", "cu2601"}, {"BSType", "2"}, {"OCType", "2"}, {"HedgeType", "3"}},
       "ReqQueryMaxOrderVolume",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcQueryMaxOrderVolumeField>(r);
         EXPECT_EQ(std::string({f.Direction, f.OffsetFlag, f.HedgeFlag}), "112");
       }},
      {4098, {{"StockCode", "10000001"}, {"BSType", "1"}, {"OCType", "1"}}, "ReqQueryMaxOrderVolume",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcQueryMaxOrderVolumeField>(r);
         EXPECT_EQ(T(f.InstrumentID), "10000001");
         EXPECT_EQ(std::string({f.Direction, f.OffsetFlag, f.HedgeFlag}), "001");
       }},
      {12353, {{"ContractCode", "cu2601"}, {"SNO", "4"}, {"BSType", "1"}, {"OCType", "1"}}, "ReqOrderInsert", nullptr},
      {768, {{"StockCode", "cu2601"}, {"BSType", "1"}, {"OCType", "3"}}, "ReqOrderInsert",
       [](const YZCTP_RequestRecord& r) {
         auto& f = As<CThostFtdcInputOrderField>(r);
         EXPECT_EQ(f.CombOffsetFlag[0], '0');
         EXPECT_EQ(f.CombHedgeFlag[0], '1');
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.func);
    const int id = Send(h, row.func, row.fields);
    ASSERT_GT(id, 0);
    const std::vector<YZCTP_RequestRecord> recs = RecordsOf(id, 1);
    ASSERT_FALSE(recs.empty());
    // The broker answers at once, so a chain may already have moved on
    // under the same id: the row's request is the first of its kind.
    const auto own = std::find_if(recs.begin(), recs.end(), [&](const YZCTP_RequestRecord& r) {
      return std::strcmp(r.operation, row.op) == 0;
    });
    ASSERT_NE(own, recs.end()) << "first: " << recs.front().operation;
    if (row.check) row.check(*own);
    // The batch function 12353 leaves a pending record whose reply pack carries the request's SNO,
    // 4 here.
    if (row.func == 12353) {
      MLocalSection hold(c->Lock());
      const PendingRequest* p = c->FindPendingRequest(id);
      ASSERT_NE(p, nullptr);
      ASSERT_NE(p->ReplyPack, nullptr);
      EXPECT_EQ(p->ReplyPack->GetFieldInt("SNO"), 4) << "the batch record's reply names its SNO";
    }
  }
  // 4098 with BSType 39 is answered from the caches at once.
  const int before = YZCTP_TestRequestCount();
  ASSERT_GT(Send(h, 4098, {{"ContractCode", "m2601-C-3000"}, {"BSType", "39"}}), 0);
  Report r;
  EXPECT_TRUE(HostLog::Get().WaitReply(4098, &r));
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(YZCTP_TestRequestCount(), before);
}
}  // namespace

namespace YZ_TEST_UNIT {
// The account argument is a 1-based investor index; below 1 is the first.
TEST_F(CtpGateway, AccountArgumentSelectsTheInvestor) {
  const int h = NewHandle();
  ASSERT_TRUE(ConnectTcp(h));
  CYZCTP* c = App().FindInstance(h).get();
  Seed(c);
  // The broker reads nothing: the only reply is the refusal.
  for (std::int64_t s : broker_->sessions()) broker_->stall_reads(s, true);
  {
    MLocalSection hold(c->Lock());
    CThostFtdcInvestorField second{};
    yz::test::Set(second.InvestorID, "00002");
    yz::test::Set(second.BrokerID, "8888");
    c->Investors().push_back(second);
  }
  // Indices 0, 1 and -5 all select the first investor; 2 selects the second, under broker 8888.
  const std::pair<int, const char*> rows[] = {{0, "00001"}, {1, "00001"}, {-5, "00001"}, {2, "00002"}};
  for (auto [account, investor] : rows) {
    SCOPED_TRACE(account);
    const int id = Send(h, 12296, {}, account);
    ASSERT_GT(id, 0);
    const std::vector<YZCTP_RequestRecord> recs = RecordsOf(id, 1);
    ASSERT_FALSE(recs.empty());
    // recs.back() is the only record, since no answer arrives to carry a chain further.
    EXPECT_EQ(T(As<CThostFtdcQryTradingAccountField>(recs.back()).InvestorID), investor);
  }
  // A third index has no investor row: refused as not logged in.
  ASSERT_GT(Send(h, 12296, {}, 3), 0);
  Report r;
  ASSERT_TRUE(HostLog::Get().WaitReply(12296, &r));
  EXPECT_EQ(r.msg, "没有登录，无法发送请求(12296)");
}
}  // namespace

namespace YZ_TEST_UNIT {

// A request pack given back comes out again as a new one: no records, no
// field names, no key; only kKeptRequestPacks are kept.
TEST_F(CtpGateway, RequestPacksComeBackAsNew) {
  const int h = NewHandle();
  // Needs no connection: the test uses the request-pack pool directly.
  CYZCTP* c = App().FindInstance(h).get();
  struct Case {
    const char* what;
    Fields fields;
    const char* key;
  };
  const Case cases[] = {
      {"an order", {{"ContractCode", "cu2601"}, {"EntrustAmount", "3"}}, nullptr},
      {"a login with a password", {{"Account", "00001"}, {"TradePwd", "s3cr3t-pw"}}, nullptr},
      {"a pack with a key", {{"FundPwd", "k3y-pw"}}, "ABCDEFGH"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // TakeRequestPack hands out a pack, filled here with one record under request number 5 and,
    // for one case, a 9-byte key.
    std::unique_ptr<yz::ctp::RecvPack> p = c->TakeRequestPack();
    const std::string bytes = MakePack({k.fields}, 5);
    ASSERT_GT(yz::gateway::DecodePack(bytes.data(), static_cast<int>(bytes.size()), *p, nullptr), 0);
    if (k.key != nullptr) p->SetKey(k.key, 9);
    ASSERT_EQ(p->GetRecordCount(), 1);
    const yz::ctp::RecvPack* given = p.get();
    // Giving the pack back keeps it for reuse after clearing it.
    c->GiveBackRequestPack(std::move(p));
    std::unique_ptr<yz::ctp::RecvPack> again = c->TakeRequestPack();
    // The same object comes back emptied: no records, no field names, all 9 key bytes zero, and
    // the first field reads as empty.
    ASSERT_EQ(again.get(), given) << "the kept pack serves the next request";
    EXPECT_EQ(again->GetRecordCount(), 0);
    EXPECT_EQ(again->GetFieldCount(), 0);
    EXPECT_EQ(std::string(again->GetKey(), 9), std::string(9, '\0'));
    char value[64] = {};
    again->GetFieldValue(k.fields.begin()->first.c_str(), value, sizeof value);
    EXPECT_STREQ(value, "");
    c->GiveBackRequestPack(std::move(again));
  }
  // Past the bound a pack given back is freed, not kept.
  std::vector<std::unique_ptr<yz::ctp::RecvPack>> taken;
  // One pack is still kept from the loop above. Taking kKeptRequestPacks + 1 packs takes that one
  // and makes the rest new. Giving them all back fills the pool to its bound, so the last one is
  // freed.
  for (std::size_t i = 0; i <= CYZCTP::kKeptRequestPacks; ++i) taken.push_back(c->TakeRequestPack());
  std::vector<const yz::ctp::RecvPack*> given;
  for (auto& p : taken) {
    given.push_back(p.get());
    c->GiveBackRequestPack(std::move(p));
  }
  // The last one given back was freed, so the next kKeptRequestPacks taken
  // are the ones given back before it.  (A new pack may have the freed one's
  // address: the allocator hands a freed block out again.)
  std::vector<const yz::ctp::RecvPack*> kept;
  // Takes kKeptRequestPacks packs again. Both lists are sorted so they compare as sets, whatever
  // order the pool hands the packs out in.
  for (std::size_t i = 0; i < CYZCTP::kKeptRequestPacks; ++i) {
    taken[i] = c->TakeRequestPack();
    kept.push_back(taken[i].get());
  }
  // Drops the freed last pack from the expected set.
  given.pop_back();
  std::sort(kept.begin(), kept.end());
  std::sort(given.begin(), given.end());
  EXPECT_EQ(kept, given);
}

}  // namespace YZ_TEST_UNIT
