// Login, connection and order answers and funds, through the module object
// against the simulated broker on port 0.  Answers the broker cannot be made
// to give (crafted records, errors inside records) are fed to the handlers
// of the connection's own gateway object, with requests it waits on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "plugin_world.h"

namespace YZ_TEST_UNIT {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;
using yz::test::WaitUntil;
namespace sb = yz::sim::broker;
namespace st = yz::ctp::state;

// Checks how the CTP gateway answers the host at login, on connection loss, for funds, orders,
// positions and parked orders, and which requests it sends to the broker. Some tests drive
// everything through the module object against the simulated broker. Others register a pending
// request with AddPending and then call the gateway's CTP handlers directly under that request id.
// Results are read back in several places: host replies and pushes, the recorded requests, the
// done bits read under the gateway lock, and the gateway's tables. Tests that loop over scenarios
// delete the handle at the end of each round, so the next Open starts a fresh connection.
std::string T(const char* s) { return std::string(s); }

template <class F>
const F& As(const YZCTP_RequestRecord& r) {
  // Views the recorded request bytes as the CTP field struct F. The caller must choose the F that
  // matches the record's operation, such as CThostFtdcUserLoginField for ReqUserLogin.
  return *reinterpret_cast<const F*>(r.data);
}

// Turns off the broker's authentication requirement by rewriting the first "auth_required=1" in
// the scenario text. The base text must contain that key: otherwise find returns npos and
// std::string::replace throws std::out_of_range.
std::string NoAuthScenario(const std::string& base) {
  std::string s = base;
  const std::string k = "auth_required=1";
  s.replace(s.find(k), k.size(), "auth_required=0");
  return s;
}

// Fixture over PluginWorld that adds helpers for reading the gateway's state and the requests it
// recorded.
class CtpAnswers : public yz::test::PluginWorld {
 protected:
  // The done bits record which login and connection steps have completed. They are read under the
  // gateway's own lock so that a worker thread updating them is not raced.
  std::uint32_t Done() {
    MLocalSection hold(Gateway()->Lock());
    return Gateway()->GetDone();
  }
  // The requests of one operation made under a request id.
  static std::vector<YZCTP_RequestRecord> OfId(const std::string& op, int id) {
    // Matches on request_id only, so the caller must clear the recorded requests first if earlier
    // logins could have used the same id.
    std::vector<YZCTP_RequestRecord> out;
    for (const YZCTP_RequestRecord& r : RequestsOf(op)) {
      if (r.request_id == id) out.push_back(r);
    }
    return out;
  }
  // A login that must succeed; its plug-in request number.
  int LoginOk(Report* out, const Fields& fields = LoginFields()) {
    int req = 0;
    // Send returns the id that the gateway's broker requests carry, which later tests pass to
    // OfId. It fills req with the number the reply is awaited under.
    const int id = Send(FuncLogin, fields, 1, &req);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(WaitReplyOf(req, out));
    EXPECT_EQ(out->err, 0) << out->msg;
    return id;
  }
};

// Two investors: the funds and trading-code steps ask for each in turn under
// the login's request id, and the reply holds one record per investor;
// ConfirmFlag is 0 only when the settlement of the login's trading day is
// confirmed.
TEST_F(CtpAnswers, TwoInvestorsLoginReply) {
  struct Row {
    const char* confirm;
    const char* flag;
  };
  // The three rows are no confirmation at all, a confirmation of another day, and a confirmation
  // of the scenario's trading day. Only the last gives ConfirmFlag 0.
  const Row rows[] = {{"", "1"}, {"20261214", "1"}, {"20261215", "0"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.confirm);
    UseScenario(yz::test::TwoInvestorScenario(row.confirm));
    // Clearing the recorded requests before each Open keeps the per-id counts below limited to
    // this round's login.
    YZCTP_TestClearRequests();
    HostLog::Get().Clear();
    ASSERT_GT(Open(), 0);
    Report r;
    const int id = LoginOk(&r);
    // One record per investor of the two-investor scenario, in the order the investors were asked.
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.func, 256);
    const char* investors[] = {"00001", "00002"};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& rec = r.records[i];
      EXPECT_EQ(rec.at("FAccount"), investors[i]);
      EXPECT_EQ(rec.at("BROKER"), "9999");
      EXPECT_EQ(rec.at("OtherCount"), "0");
      EXPECT_EQ(rec.at("TradeLoginSucc"), "1");
      EXPECT_EQ(rec.at("ComType"), "1");
      EXPECT_EQ(rec.at("ConfirmFlag"), row.flag);
    }
    EXPECT_EQ(r.records[0].at("ClientName"), "模拟客户");
    EXPECT_EQ(r.records[1].at("ClientName"), "第二客户");
    EXPECT_EQ(r.records[1].at("IDCard"), "110101199001015678");
    for (const char* op : {"ReqQryTradingAccount", "ReqQryTradingCode"}) {
      SCOPED_TRACE(op);
      const std::vector<YZCTP_RequestRecord> q = OfId(op, id);
      ASSERT_EQ(q.size(), 2u);
      // The queries must follow the investors' order: first 00001, then 00002.
      EXPECT_EQ(T(q[0].data + 11), "00001");
      EXPECT_EQ(T(q[1].data + 11), "00002");
    }
    // The investor query is sent once per login, not once per investor.
    EXPECT_EQ(OfId("ReqQryInvestor", id).size(), 1u);
    {
      CYZCTP* c = Gateway();
      MLocalSection hold(c->Lock());
      EXPECT_EQ(c->Accounts().size(), 2u);
      EXPECT_EQ(c->Investors().size(), 2u);
      // The kConfirmed bit and a ConfirmFlag of "0" must agree in every row.
      EXPECT_EQ((c->GetDone() & st::kConfirmed) != 0, std::string(row.flag) == "0");
    }
    // Deleting the handle ends this round's connection, so the next row's Open logs in from
    // scratch.
    App().Delete(handle_);
  }
}

// Without AuthCode no authentication is sent and the terminal registration
// is the first request; the login carries the ProductInfo setting when the
// authentication answer names no product.
TEST_F(CtpAnswers, EmptyAuthCodeRegistersFirstAndProductInfoFallsBack) {
  UseScenario(NoAuthScenario(yz::test::CtpScenario()));
  ASSERT_GT(Open(), 0);
  // Cleared after Open, so the first recorded request belongs to the login.
  YZCTP_TestClearRequests();
  Fields fields = LoginFields();
  // Erase-remove drops the AuthCode field, which is what makes the gateway skip ReqAuthenticate.
  fields.erase(std::remove_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "AuthCode"; }),
               fields.end());
  Report r;
  LoginOk(&r, fields);
  // All recorded requests in the order they were sent; only the first two are checked.
  const std::vector<YZCTP_RequestRecord> all = yz::test::StandInRequests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_STREQ(all[0].operation, "RegisterUserSystemInfo");
  EXPECT_STREQ(all[1].operation, "ReqUserLogin");
  EXPECT_EQ(CountOf("ReqAuthenticate"), 0u);
  // With no authentication answer to take a product from, the login carries the ProductInfo
  // setting.
  EXPECT_EQ(T(As<CThostFtdcUserLoginField>(all[1]).UserProductInfo), "YZTEST");
  const auto& sys = As<CThostFtdcUserSystemInfoField>(all[0]);
  EXPECT_EQ(T(sys.ClientAppID), "yz_app");
  EXPECT_GT(sys.ClientSystemInfoLen, 0);
  EXPECT_EQ(r.records.size(), 1u);
}

// The login's product is the authentication answer's, else the ProductInfo
// setting (the broker's answer echoes the product it was given; the
// crafted answers here name another one or none).
TEST_F(CtpAnswers, ProductInfoFallsBackIntoTheLogin) {
  ASSERT_GT(Open(), 0);
  Report r;
  LoginOk(&r);
  ASSERT_EQ(RequestsOf("ReqUserLogin").size(), 1u);
  EXPECT_EQ(T(As<CThostFtdcUserLoginField>(RequestsOf("ReqUserLogin")[0]).UserProductInfo), "YZTEST");
  ASSERT_EQ(Sessions().size(), 1u);
  std::string product;
  // The broker keeps the product each session logged in with, so the value is checked on both
  // sides.
  broker_->with_core([&](sb::Core& core) { product = core.product_info(Sessions()[0]); });
  EXPECT_EQ(product, "YZTEST");

  // Once reads are stalled, the broker never answers the logins sent below, so only the crafted
  // authentication answers drive the gateway.
  broker_->stall_reads(Sessions()[0], true);
  CYZCTP* c = Gateway();
  // Each row pairs the product named in the authentication answer with the product the login must
  // carry. An empty answer falls back to the setting.
  const std::pair<const char*, const char*> rows[] = {{"OTHER", "OTHER"}, {"", "YZTEST"}};
  for (auto [answered, sent] : rows) {
    SCOPED_TRACE(answered);
    // Registers a pending login request answered to host number 1201 and returns the gateway id
    // under which the handler is called.
    const int id = AddPending(256, {}, 1201);
    {
      MLocalSection hold(c->Lock());
      // With the authentication and login bits cleared, the authentication answer leads to a new
      // login request under this id.
      c->SetDone(c->GetDone() & ~(st::kAuthenticated | st::kLoggedIn));
    }
    CThostFtdcRspAuthenticateField a{};
    yz::test::Set(a.UserProductInfo, answered);
    CThostFtdcRspInfoField ok{};
    c->OnRspAuthenticateAll(&a, 1, &ok, id, true);
    // The login is sent asynchronously, so the test waits for the recorded request rather than
    // reading it at once.
    ASSERT_TRUE(WaitUntil([&] { return !OfId("ReqUserLogin", id).empty(); }));
    EXPECT_EQ(T(As<CThostFtdcUserLoginField>(OfId("ReqUserLogin", id)[0]).UserProductInfo), sent);
    // Dropping the pending request keeps it from matching the next row's answer or lingering after
    // the test.
    c->DropPendingRequest(id);
  }
}

// A failing CTP_GetSystemInfo is logged with its result, nothing is
// registered, and the login goes on.
TEST_F(CtpAnswers, FailingSystemInfoIsLoggedAndLoginGoesOn) {
  ASSERT_GT(Open(), 0);
  yz::test::LogCapture capture;
  // Makes the system-info call return -7, and that number must appear in the logged text.
  YZCTP_TestSetSystemInfoResult(-7);
  Report r;
  LoginOk(&r);
  EXPECT_EQ(CountOf("RegisterUserSystemInfo"), 0u);
  bool logged = false;
  for (const std::string& line : capture.Lines()) {
    // A line only needs to contain the expected text, so timestamps or prefixes in the capture do
    // not matter.
    logged = logged || line.find("ERROR 获取系统信息失败(CTP_GetSystemInfo:-7)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The system-info step still counts as done after the failure, which is what lets the login go
  // on.
  EXPECT_NE(Done() & st::kSystemInfo, 0u);
}

// A broker error at each step ends the chain with ErrCode -1 and the
// broker's text, except the authentication's, which the login goes past.
TEST_F(CtpAnswers, BrokerErrorAtEachStep) {
  struct Row {
    yz::broker::Kind kind;
    bool ends;
  };
  // ends is false only for the authentication step. An error there is passed, and the login still
  // returns its one investor record.
  const Row rows[] = {
      {yz::broker::Kind::authenticate, false},   {yz::broker::Kind::login, true},
      {yz::broker::Kind::qry_investor, true},    {yz::broker::Kind::qry_funds, true},
      {yz::broker::Kind::qry_trading_code, true}, {yz::broker::Kind::qry_bank_account, true},
      {yz::broker::Kind::qry_transfer_bank, true}, {yz::broker::Kind::qry_settlement_confirm, true},
  };
  // Every row runs without a required authentication, so each fault hits a step the chain really
  // reaches.
  UseScenario(NoAuthScenario(yz::test::CtpScenario()));
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    ASSERT_GT(Open(), 0);
    // One error answer, with error id 77 and the given text, for the first broker answer of the
    // given kind.
    sb::Fault f;
    f.type = sb::FaultType::error;
    f.kind = row.kind;
    f.count = 1;
    f.error_id = 77;
    f.error_msg = "步骤失败";
    broker_->add_fault(f);
    Report r;
    int req = 0;
    ASSERT_GT(Send(FuncLogin, LoginFields(), 1, &req), 0);
    ASSERT_TRUE(WaitReplyOf(req, &r));
    // Faults are cleared right after the reply, so they cannot reach the next round's login.
    broker_->clear_faults();
    if (row.ends) {
      EXPECT_EQ(r.err, -1);
      EXPECT_EQ(r.msg, "步骤失败");
      EXPECT_TRUE(r.records.empty());
    } else {
      EXPECT_EQ(r.err, 0) << r.msg;
      EXPECT_EQ(r.records.size(), 1u);
    }
    App().Delete(handle_);
  }
}

// The plain replies: success, or CTP's error text; the confirmation marks
// the day's settlement confirmed.
TEST_F(CtpAnswers, PlainRepliesAndConfirmation) {
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  // A wrong old password gives ErrCode -1 with the broker's text, and the confirmation state is
  // left untouched.
  ASSERT_TRUE(Request(12320, {{"PwdType", "1"}, {"OldPwd", "bad"}, {"NewPwd", "654321"}}, &r));
  EXPECT_EQ(r.func, 12320);
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.msg, "原口令不匹配");
  EXPECT_EQ(Done() & st::kConfirmed, 0u);
  // The confirmation request takes no fields and replies with no records. Its success is what sets
  // kConfirmed.
  ASSERT_TRUE(Request(12322, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_TRUE(r.records.empty());
  EXPECT_NE(Done() & st::kConfirmed, 0u);
  ASSERT_TRUE(Request(257, {}, &r));
  EXPECT_EQ(r.func, 257);
  EXPECT_EQ(r.err, 0) << r.msg;
}

// The funds reply of the broker's account: figures with two decimals.
TEST_F(CtpAnswers, FundsReplyFromTheBroker) {
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12296, {}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  std::optional<sb::FundsView> v;
  // The broker's own figures for account 00001, read inside its core, give the expected values.
  broker_->with_core([&](sb::Core& core) { v = core.funds("00001"); });
  ASSERT_TRUE(v.has_value());
  char text[64];
  // Formatting with %.2f here matches the two-decimal figures of the reply, whatever the simulated
  // balance is.
  std::snprintf(text, sizeof text, "%.2f", v->balance);
  EXPECT_EQ(r.records[0].at("RightsBalance"), text);
  std::snprintf(text, sizeof text, "%.2f", v->withdraw_quota);
  EXPECT_EQ(r.records[0].at("Available"), text);
  EXPECT_EQ(r.records[0].at("PreRightsBalance"), "1000000.00");
  EXPECT_EQ(r.records[0].at("MoneyType"), "1");
}

// Builds a trading account whose fixed figures map one-to-one to expected reply fields. Only the
// margin and the balance vary, since together they give the risk ratio.
CThostFtdcTradingAccountField Account(const char* id, double margin, double balance) {
  CThostFtdcTradingAccountField a{};
  yz::test::Set(a.AccountID, id);
  yz::test::Set(a.CurrencyID, "CNY");
  // 1.005 is stored as a double slightly below 1.005, so two-decimal output gives Available
  // "1.00".
  a.WithdrawQuota = 1.005;
  a.Available = 2;
  // Rounds to "0.00" at two decimals, as FrozenMoney expects.
  a.FrozenCash = 3e-11;
  // A figure this large comes out as HoldProfit "0.00", one of the invalid figures shown as 0.00.
  a.PositionProfit = 1e16;
  a.CloseProfit = -4.5;
  a.Commission = 6;
  a.Interest = 7;
  a.FrozenMargin = 8;
  a.FrozenCommission = 9;
  a.CurrMargin = margin;
  a.ExchangeMargin = 11;
  a.Reserve = 12;
  a.PreBalance = 13;
  a.Balance = balance;
  a.Deposit = 14;
  a.Withdraw = 15;
  a.CashIn = 16;
  a.Credit = 17;
  a.Mortgage = 18;
  a.DeliveryMargin = 19;
  a.ExchangeDeliveryMargin = 20;
  return a;
}

// The funds record and the eight-record statement of 12301 and 4160, over
// crafted accounts: invalid figures as 0.00, the risk text.
TEST_F(CtpAnswers, FundsRecordAndStatementLayout) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  CThostFtdcRspInfoField ok{};
  CThostFtdcTradingAccountField two[2] = {Account("A1", 1000, 8000), Account("A2", 0, 8000)};

  const int funds = AddPending(12296, {}, 901);
  // Two accounts arrive in one answer, and the reply has one funds record per account, in the same
  // order.
  c->OnRspQryTradingAccountAll(two, 2, &ok, funds, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(901, &r));
  ASSERT_EQ(r.records.size(), 2u);
  const auto& f = r.records[0];
  // The risk fields come from CurrMargin over Balance: 1000 / 8000 = 0.125, written as "12.50%".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"MoneyType", "1"},        {"Available", "1.00"},        {"BuyAble", "2.00"},
      {"FrozenMoney", "0.00"},   {"HoldProfit", "0.00"},       {"PreRightsBalance", "13.00"},
      {"RightsBalance", "8000.00"}, {"InterestBalance", "7.00"}, {"CloseProfit", "-4.50"},
      {"FrozenFare", "9.00"},    {"BailBalance", "1000.00"},   {"ExchBailBalance", "11.00"},
      {"MarginUsed", "1000.00"}, {"ClientRisk", "12.50%"},     {"BailRisk", "12.50%"},
      {"MarginRateReal", "12.50%"}, {"TotalFare", "6.00"},     {"FrozenMargin", "8.00"},
      {"FrozenCommission", "9.00"}, {"Deposit", "14.00"},      {"Withdraw", "15.00"},
      {"CashIn", "16.00"},       {"Reserve", "12.00"},         {"CreditLimit", "17.00"},
      {"Mortgage", "18.00"},     {"DeliverBailBalance", "19.00"}, {"ExchangeDeliveryMargin", "20.00"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(f.at(key), value) << key;
  // The second account's CurrMargin is 0, so no risk text is written at all, rather than 0.00%.
  EXPECT_EQ(r.records[1].at("ClientRisk"), "") << "no margin, no risk";

  // Host numbers start at 905 and are incremented before use, so the two statement requests answer
  // to 906 and 907.
  int host = 905;
  for (int func : {12301, 4160}) {
    SCOPED_TRACE(func);
    ++host;
    const int id = AddPending(func, {}, host);
    c->OnRspQryTradingAccountAll(two, 2, &ok, id, true);
    ASSERT_TRUE(WaitReplyOf(host, &r));
    // Sixteen records are eight statement lines for each of the two accounts.
    ASSERT_EQ(r.records.size(), 16u);
    EXPECT_EQ(r.records[0].at("Info1"), "资金余额");
    EXPECT_EQ(r.records[0].at("Value1"), "1.00");
    EXPECT_EQ(r.records[0].at("Value3"), "0.00");
    EXPECT_EQ(r.records[1].at("Value1"), "0.00");
    EXPECT_EQ(r.records[3].at("Info3"), "风险度");
    EXPECT_EQ(r.records[3].at("Value3"), "12.50%");
    // The last two lines of each account leave unused columns empty.
    EXPECT_EQ(r.records[6].at("Info1"), "");
    EXPECT_EQ(r.records[6].at("Value1"), "");
    EXPECT_EQ(r.records[6].at("Info2"), "信用额度");
    EXPECT_EQ(r.records[7].at("Info2"), "交易所交割保证金");
    EXPECT_EQ(r.records[7].at("Info3"), "");
    EXPECT_EQ(r.records[7].at("Value3"), "");
    // Record 8 starts the second account's block, so its record 11 is that account's risk line, 8
    // + 3.
    EXPECT_EQ(r.records[8].at("Info1"), "资金余额");
    EXPECT_EQ(r.records[11].at("Value3"), "") << "the second account has no margin";
  }

  // The widest ratio of two valid figures is written whole.
  CThostFtdcTradingAccountField wide = Account("A3", 1e15, -1e-10);
  const int id = AddPending(12296, {}, 909);
  c->OnRspQryTradingAccountAll(&wide, 1, &ok, id, true);
  ASSERT_TRUE(WaitReplyOf(909, &r));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("ClientRisk"), "-999999999999999875848601600.00%");
}

// A funds answer while the login's funds step is open is the funds query's
// own: it gets its reply and leaves the login's table alone.
TEST_F(CtpAnswers, FundsQueryBetweenLoginStepsIsNotTheLogins) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  // Both a login and a funds query are pending at the same time. The answer below is sent under
  // the funds query's id only.
  const int login = AddPending(256, {}, 911);
  const int funds = AddPending(12296, {}, 912);
  {
    MLocalSection hold(c->Lock());
    // With kAccounts cleared, the login's funds step looks open while the funds answer arrives.
    c->SetDone(c->GetDone() & ~st::kAccounts);
  }
  CThostFtdcRspInfoField ok{};
  CThostFtdcTradingAccountField a = Account("X9", 1000, 8000);
  c->OnRspQryTradingAccountAll(&a, 1, &ok, funds, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(912, &r));
  EXPECT_EQ(r.records.size(), 1u);
  MLocalSection hold(c->Lock());
  ASSERT_EQ(c->Accounts().size(), 1u);
  // The table still holds the account from the real login, not X9 from the funds query.
  EXPECT_EQ(T(c->Accounts()[0].AccountID), "00001");
  EXPECT_EQ(c->GetDone() & st::kAccounts, 0u);
  // The login's pending request survives the funds answer, and the test drops it itself.
  EXPECT_NE(c->FindPendingRequest(login), nullptr);
  c->DropPendingRequest(login);
}

// Each loss reason is reported as kind 2 with function 0, ErrCode -1 and
// its text; only the connected bit goes.
TEST_F(CtpAnswers, LossReasons) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  const std::uint32_t before = Done();
  // 0x3001 and 0 expect the same text. Each row's code must give exactly one disconnection report.
  const std::pair<int, const char*> rows[] = {{0x1001, "网络读失败"},   {0x1002, "网络写失败"},
                                              {0x2001, "接收心跳超时"}, {0x2002, "发送心跳失败"},
                                              {0x2003, "收到错误报文"}, {0x3001, "未知错误"},
                                              {0, "未知错误"}};
  for (auto [reason, text] : rows) {
    SCOPED_TRACE(reason);
    HostLog::Get().Clear();
    // Calls the disconnection handler directly. The same gateway object takes every row without
    // reconnecting.
    c->OnTdFrontDisconnected(reason);
    const std::vector<Report> all = HostLog::Get().All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, CallbackDisconnected);
    EXPECT_EQ(all[0].func, 0);
    EXPECT_EQ(all[0].req, 0);
    EXPECT_EQ(all[0].err, -1);
    EXPECT_EQ(all[0].msg, text);
    // Each loss clears only kFront from the bits held before the first loss.
    EXPECT_EQ(Done(), before & ~st::kFront);
  }
  // An error package carries its text alone; the push marks are the
  // header's, as every push of the gateway carries them.
  yz::ctp::SendPack p;
  // A header built with no request and no error still carries the push marks checked below.
  c->BuildReplyHeader(&p, 0, nullptr, nullptr);
  EXPECT_EQ(p.GetHeadInt("PushDataFlag"), 1);
  EXPECT_EQ(p.GetHeadInt("PushDataType"), 4);
}

// A reconnection of CTP's own reports the loss but no connection and
// forgets the login steps; logging in again (after it, or after a second
// COM_Connect) gives the same records with the same number of queries.
TEST_F(CtpAnswers, ReloginAfterReconnection) {
  UseScenario(yz::test::TwoInvestorScenario());
  ASSERT_GT(Open(), 0);
  Report first;
  LoginOk(&first);
  ASSERT_EQ(first.records.size(), 2u);
  // The table sizes after the first login serve as the baseline. A relogin must not add to these
  // tables or duplicate their rows.
  std::size_t registers = 0, banks = 0, codes = 0;
  {
    MLocalSection hold(Gateway()->Lock());
    registers = Gateway()->AccountRegisters().size();
    banks = Gateway()->Banks().size();
    codes = Gateway()->TradingCodes().size();
  }
  EXPECT_GT(registers, 0u);
  EXPECT_GT(codes, 0u);
  for (const char* how : {"ctp reconnects", "connect again"}) {
    SCOPED_TRACE(how);
    // Snapshot of connection reports, used to tell CTP's own reconnection from an explicit
    // Connect.
    const std::size_t connected = ConnectedCount(handle_);
    if (std::string(how) == "ctp reconnects") {
      ASSERT_EQ(Sessions().size(), 1u);
      const std::int64_t old = Sessions()[0];
      // Dropping the session at the broker makes CTP reconnect by itself with a new session.
      ASSERT_TRUE(broker_->drop(old));
      ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackDisconnected) > 0; }));
      // After the reconnection only kFront may remain, which shows that the login steps were
      // forgotten.
      ASSERT_TRUE(WaitUntil([&] { return Done() == st::kFront && !Sessions().empty() && Sessions()[0] != old; }));
      EXPECT_EQ(ConnectedCount(handle_), connected) << "no CallbackConnected for CTP's own reconnection";
    } else {
      // An explicit Connect returns 1, reports one more connection, and also leaves only kFront
      // set.
      ASSERT_EQ(App().Connect(handle_), 1);
      EXPECT_EQ(ConnectedCount(handle_), connected + 1);
      EXPECT_EQ(Done(), st::kFront);
    }
    // Cleared before the relogin, so the per-id counts below cover only the second login.
    YZCTP_TestClearRequests();
    Report again;
    const int id = LoginOk(&again);
    ASSERT_EQ(again.records.size(), first.records.size());
    // Records compare whole, so every field must match the first login's reply.
    for (std::size_t i = 0; i < again.records.size(); ++i) EXPECT_EQ(again.records[i], first.records[i]);
    EXPECT_EQ(OfId("ReqQryInvestor", id).size(), 1u);
    EXPECT_EQ(OfId("ReqQryTradingAccount", id).size(), 2u);
    EXPECT_EQ(OfId("ReqQryTradingCode", id).size(), 2u);
    MLocalSection hold(Gateway()->Lock());
    EXPECT_EQ(Gateway()->Investors().size(), 2u);
    EXPECT_EQ(Gateway()->Accounts().size(), 2u);
    EXPECT_EQ(Gateway()->TradingCodes().size(), codes);
    EXPECT_EQ(Gateway()->AccountRegisters().size(), registers);
    EXPECT_EQ(Gateway()->Banks().size(), banks);
  }
}

// A batch of three orders whose second is refused: one reply, after the
// third answer, with each order's result in SNO order.
TEST_F(CtpAnswers, BatchOfThreeWithTheSecondRefused) {
  ASSERT_TRUE(OpenAndLogin());
  {
    MLocalSection hold(Gateway()->Lock());
    CThostFtdcInstrumentField i{};
    yz::test::Set(i.InstrumentID, "cu2601");
    yz::test::Set(i.ExchangeID, "SHFE");
    yz::test::Set(i.ProductID, "cu");
    i.VolumeMultiple = 5;
    i.PriceTick = 10;
    // The batch orders are checked against this instrument entry under the gateway lock.
    Gateway()->Instruments()["cu2601"] = InstrumentEntry{i, 0};
  }
  auto order = [](const char* sno, const char* amount) {
    return Fields{{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}, {"BSType", "1"},     {"OCType", "1"},
                  {"EntrustPrice", "74000"},  {"EntrustAmount", amount}, {"SNO", sno}};
  };
  int req = 0;
  // Sends three records in one request. The second has an amount of 0, which the gateway refuses.
  ASSERT_GT(SendRecords(12353, {order("1", "1"), order("2", "0"), order("3", "1")}, 1, &req), 0);
  Report r;
  ASSERT_TRUE(WaitReplyOf(req, &r));
  EXPECT_EQ(r.func, 12353);
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].at("SNO"), "1");
  EXPECT_EQ(r.records[1].at("SNO"), "2");
  EXPECT_EQ(r.records[2].at("SNO"), "3");
  EXPECT_EQ(r.records[0].at("ErrorCode"), "1");
  EXPECT_EQ(r.records[1].at("ErrorCode"), "-1");
  EXPECT_EQ(r.records[1].at("ErrorMsg"), "报单数量不合法");
  EXPECT_EQ(r.records[2].at("ErrorCode"), "1");
  // No order insert is recorded under id 0.
  EXPECT_EQ(OfId("ReqOrderInsert", 0).size(), 0u);
  // A reply after the third answer must be the only one. The wait is expected to time out with no
  // second reply.
  EXPECT_FALSE(WaitUntil([&] { return RepliesOf(req) > 1; }, 300));
  MLocalSection hold(Gateway()->Lock());
  // The batch leaves no pending request behind.
  EXPECT_EQ(Gateway()->PendingCount(), 0u);
}

// Builds a parked order with Status '1' that carries its own error id and text, so tests can set
// the record's error apart from CTP's RspInfo.
CThostFtdcParkedOrderField Parked(const char* id, int errorId, const char* text) {
  CThostFtdcParkedOrderField p{};
  yz::test::Set(p.ParkedOrderID, id);
  yz::test::Set(p.InstrumentID, "cu2601");
  yz::test::Set(p.ExchangeID, "SHFE");
  p.Status = '1';
  p.Direction = '0';
  p.CombOffsetFlag[0] = '0';
  p.CombHedgeFlag[0] = '1';
  p.VolumeTotalOriginal = 1;
  p.ErrorID = errorId;
  yz::test::Set(p.ErrorMsg, text);
  return p;
}

// A parked order the broker takes: its reply and a push of the pending
// parked order under the attribute's order number.
TEST_F(CtpAnswers, ParkedOrderFromTheBrokerIsPushed) {
  ASSERT_TRUE(OpenAndLogin());
  {
    MLocalSection hold(Gateway()->Lock());
    CThostFtdcInstrumentField i{};
    yz::test::Set(i.InstrumentID, "ag2612");
    yz::test::Set(i.ExchangeID, "SHFE");
    yz::test::Set(i.ProductID, "ag");
    i.VolumeMultiple = 15;
    Gateway()->Instruments()["ag2612"] = InstrumentEntry{i, 0};
    CThostFtdcInstrumentStatusField s{};
    yz::test::Set(s.InstrumentID, "ag2612");
    s.InstrumentStatus = '1';
    // With this status entry for the instrument, the order goes out as ReqParkedOrderInsert, as
    // the count below checks.
    Gateway()->Statuses()["ag2612"] = s;
  }
  Report r;
  ASSERT_TRUE(Request(12291, {{"ContractCode", "ag2612"}, {"ExchangeNum", "97"}, {"BSType", "1"}, {"OCType", "1"},
                              {"EntrustPrice", "7000"}, {"EntrustAmount", "1"}},
                      &r));
  ASSERT_EQ(CountOf("ReqParkedOrderInsert"), 1u);
  EXPECT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  // The reply's EntrustNo comes from the broker, and the push must carry the same number.
  EXPECT_FALSE(r.records[0].at("EntrustNo").empty());
  ASSERT_TRUE(WaitPushes(12293, 1));
  const Report push = Pushes(12293)[0];
  ASSERT_EQ(push.records.size(), 1u);
  EXPECT_EQ(push.records[0].at("EntrustNo"), r.records[0].at("EntrustNo"));
  EXPECT_EQ(push.records[0].at("EntrustState"), "1");
}

// The parked order's own error joins CTP's text and is no pending order:
// no push.  Without an error the push follows.  The join is cut to the
// field on a character boundary.
TEST_F(CtpAnswers, ParkedOrderWithAndWithoutError) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  // Holds 78 bytes; with the comma the join reaches 79, and the own text that follows is dropped
  // whole, so no partial character is kept.
  const std::string longText(78, 'a');
  struct Row {
    int ctpId;
    std::string ctpText;
    int ownId;
    std::string ownText;
    int err;
    std::string msg;
    bool pushed;
  };
  // Both errors join CTP's text, a comma and the own text, and an empty CTP text leaves the own
  // text alone. A CTP text with ErrorID 0 is no error. A CTP error with no own error gives CTP's
  // text alone.
  const std::vector<Row> rows = {
      {0, "A", 5, "B", -1, "A,B", false},
      {0, "", 5, "B", -1, "B", false},
      {0, longText, 5, "预埋", -1, longText + ",", false},
      {0, "CTP:正确", 0, "", 0, "", true},
      {31, "资金不足", 0, "", -1, "资金不足", false},
  };
  int host = 920;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.msg);
    // Clearing the host log each round lets the push count below be checked per row.
    HostLog::Get().Clear();
    ++host;
    const int id = AddPending(12291, {}, host);
    CThostFtdcParkedOrderField p = Parked("P7", row.ownId, row.ownText.c_str());
    // The record's RequestID is set to the pending id as well as being passed to the handler.
    p.RequestID = id;
    CThostFtdcRspInfoField info{};
    info.ErrorID = row.ctpId;
    yz::test::Set(info.ErrorMsg, row.ctpText);
    c->OnRspParkedOrderInsertAll(&p, 1, &info, id, true);
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.err, row.err);
    if (row.err != 0) {
      EXPECT_EQ(r.msg, row.msg);
    }
    // An error package carries the text alone.
    if (row.err == 0) {
      ASSERT_EQ(r.records.size(), 1u);
      EXPECT_EQ(r.records[0].at("EntrustNo"), "P7");
    }
    // Only the row without any error pushes the pending parked order.
    EXPECT_EQ(Pushes(12293).size(), row.pushed ? 1u : 0u);
  }
}

// Removing a parked order the table holds marks it deleted and pushes it
// once; removal records name it and the request's FundDate.
TEST_F(CtpAnswers, RemovedParkedOrderPushedOnce) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  {
    MLocalSection hold(c->Lock());
    // The table holds P1 and P2, and only P2 is removed, so P1's status must stay '1'.
    c->ParkedOrders().push_back(Parked("P1", 0, ""));
    c->ParkedOrders().push_back(Parked("P2", 0, ""));
  }
  HostLog::Get().Clear();
  // FundDate is taken from the request's fields into the removal record, and PreEntrustNo names
  // the order.
  const int id = AddPending(12292, {{"FundDate", "20261215"}, {"PreEntrustNo", "P2"}}, 931);
  CThostFtdcRemoveParkedOrderField rm{};
  yz::test::Set(rm.ParkedOrderID, "P2");
  CThostFtdcRspInfoField ok{};
  c->OnRspRemoveParkedOrderAll(&rm, 1, &ok, id, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(931, &r));
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("PreEntrustNo"), "P2");
  EXPECT_EQ(r.records[0].at("EntrustNo"), "P2");
  EXPECT_EQ(r.records[0].at("FundDate"), "20261215");
  ASSERT_EQ(Pushes(12293).size(), 1u);
  const Report push = Pushes(12293)[0];
  ASSERT_EQ(push.records.size(), 1u);
  EXPECT_EQ(push.records[0].at("EntrustNo"), "P2");
  // The push shows the removed order with EntrustState "9" and the expected remark.
  EXPECT_EQ(push.records[0].at("EntrustState"), "9");
  EXPECT_EQ(push.records[0].at("Remark"), "已删除");
  {
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->ParkedOrders()[0].Status, '1');
    // P2's Status becomes '3' in the table, and P1 is left unchanged.
    EXPECT_EQ(c->ParkedOrders()[1].Status, '3');
  }
  // An error, or a parked order the table lacks, pushes nothing.
  const int failing = AddPending(12292, {}, 932);
  CThostFtdcRspInfoField err{};
  err.ErrorID = 122;
  yz::test::Set(err.ErrorMsg, "找不到预埋单");
  // A CTP error gives ErrCode -1 and no records, and P2 is not pushed again.
  c->OnRspRemoveParkedOrderAll(&rm, 1, &err, failing, true);
  ASSERT_TRUE(WaitReplyOf(932, &r));
  EXPECT_EQ(r.err, -1);
  EXPECT_TRUE(r.records.empty());
  const int unknown = AddPending(12292, {}, 933);
  // P9 is not in the table, so the reply still carries a record but nothing is pushed.
  yz::test::Set(rm.ParkedOrderID, "P9");
  c->OnRspRemoveParkedOrderAll(&rm, 1, &ok, unknown, true);
  ASSERT_TRUE(WaitReplyOf(933, &r));
  EXPECT_EQ(r.records.size(), 1u);
  // The host log was not cleared, so the count still includes the one push from the removal of P2.
  EXPECT_EQ(Pushes(12293).size(), 1u);
}

// Builds an order of two lots, none traded yet, with the given investor, OrderSysID and status.
// OrderSubmitStatus is fixed at '3'.
CThostFtdcOrderField Order(const char* investor, const char* sysId, char status) {
  CThostFtdcOrderField o{};
  yz::test::Set(o.InvestorID, investor);
  yz::test::Set(o.InstrumentID, "cu2601");
  yz::test::Set(o.ExchangeID, "SHFE");
  yz::test::Set(o.OrderSysID, sysId);
  o.OrderStatus = status;
  o.OrderSubmitStatus = '3';
  o.Direction = '0';
  o.CombOffsetFlag[0] = '0';
  o.CombHedgeFlag[0] = '1';
  o.VolumeTotalOriginal = 2;
  o.VolumeTotal = 2;
  return o;
}

// Orders from the caches: the cancellable numbers leave out all-traded and
// cancelled orders, the others list all.
TEST_F(CtpAnswers, CancellableFilter) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  CThostFtdcOrderField orders[3] = {Order("00001", "1", '0'), Order("00001", "2", '5'), Order("00001", "3", '1')};
  CThostFtdcRspInfoField cached{};
  // The answer is marked with this ErrorID and still yields ErrCode 0, so it is not treated as a
  // failure.
  cached.ErrorID = -100001;
  // Three of the function numbers give only the cancellable orders, and two give all three orders.
  const std::pair<int, std::size_t> rows[] = {{1314, 1}, {4107, 1}, {12317, 1}, {1296, 3}, {4106, 3}};
  int host = 940;
  for (auto [func, count] : rows) {
    SCOPED_TRACE(func);
    const int id = AddPending(func, {}, ++host);
    c->OnRspQryOrderAll(orders, 3, &cached, id, true);
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.err, 0);
    ASSERT_EQ(r.records.size(), count);
    if (count == 1) {
      // Of statuses '0', '5' and '1', only the order with status '1' is kept by the cancellable
      // filter.
      EXPECT_EQ(r.records[0].at("OrderSysID"), "3");
    }
  }
}

// The order, trade and position answers of one request id (one per
// investor) all stay in the table; a new id replaces them.
TEST_F(CtpAnswers, AnswersOfOneRequestIdAccumulate) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  CThostFtdcRspInfoField ok{};
  {
    SCOPED_TRACE("orders");
    CThostFtdcOrderField a[2] = {Order("00001", "1", '1'), Order("00001", "2", '1')};
    CThostFtdcOrderField b = Order("00002", "3", '1');
    // Ids 7001 to 7006 are never registered with AddPending, yet the tables still change as
    // checked.
    c->OnRspQryOrderAll(a, 2, &ok, 7001, true);
    c->OnRspQryOrderAll(&b, 1, &ok, 7001, true);
    MLocalSection hold(c->Lock());
    ASSERT_EQ(c->Orders().size(), 3u);
    EXPECT_EQ(T(c->Orders()[2].InvestorID), "00002");
    // A new request id empties the table before adding its answer, leaving one row.
    c->OnRspQryOrderAll(&b, 1, &ok, 7002, true);
    EXPECT_EQ(c->Orders().size(), 1u);
  }
  {
    SCOPED_TRACE("trades");
    CThostFtdcTradeField t[2] = {};
    yz::test::Set(t[0].InvestorID, "00001");
    yz::test::Set(t[1].InvestorID, "00002");
    c->OnRspQryTradeAll(&t[0], 1, &ok, 7003, true);
    c->OnRspQryTradeAll(&t[1], 1, &ok, 7003, true);
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->Trades().size(), 2u);
    c->OnRspQryTradeAll(&t[1], 1, &ok, 7004, true);
    EXPECT_EQ(c->Trades().size(), 1u);
  }
  {
    SCOPED_TRACE("positions");
    CThostFtdcInvestorPositionField p[2] = {};
    yz::test::Set(p[0].InvestorID, "00001");
    yz::test::Set(p[1].InvestorID, "00002");
    c->OnRspQryInvestorPositionAll(&p[0], 1, &ok, 7005, true);
    c->OnRspQryInvestorPositionAll(&p[1], 1, &ok, 7005, true);
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->Positions().size(), 2u);
    CThostFtdcRspInfoField err{};
    err.ErrorID = 90;
    // An error answer with no rows keeps the rows of the earlier answers.
    c->OnRspQryInvestorPositionAll(nullptr, 0, &err, 7006, true);
    EXPECT_EQ(c->Positions().size(), 2u) << "an error leaves the rows";
  }
}

// The position filters by function number: 1281 drops empty positions,
// 4104 keeps one side by CtrlFlag, 4111 keeps long option positions that
// have not expired.
TEST_F(CtpAnswers, PositionFilters) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  {
    MLocalSection hold(c->Lock());
    CThostFtdcInstrumentField f{};
    yz::test::Set(f.InstrumentID, "cu2601");
    yz::test::Set(f.ExchangeID, "SHFE");
    f.VolumeMultiple = 5;
    c->Instruments()["cu2601"] = InstrumentEntry{f, 0};
    CThostFtdcInstrumentField o{};
    yz::test::Set(o.InstrumentID, "m2605-C-3000");
    yz::test::Set(o.ExchangeID, "DCE");
    yz::test::Set(o.ExpireDate, "20270407");
    o.OptionsType = '1';
    o.VolumeMultiple = 10;
    // m2605-C-3000's ExpireDate lies later than m2601-C-3000's, and this is what the 4111 case
    // tells apart.
    c->Instruments()["m2605-C-3000"] = InstrumentEntry{o, 1};
    CThostFtdcInstrumentField x = o;
    yz::test::Set(x.InstrumentID, "m2601-C-3000");
    yz::test::Set(x.ExpireDate, "20260107");
    c->Instruments()["m2601-C-3000"] = InstrumentEntry{x, 1};
  }
  auto pos = [](const char* instrument, char dir, int volume) {
    CThostFtdcInvestorPositionField p{};
    yz::test::Set(p.InvestorID, "00001");
    yz::test::Set(p.InstrumentID, instrument);
    yz::test::Set(p.ExchangeID, instrument[0] == 'c' ? "SHFE" : "DCE");
    p.PosiDirection = dir;
    p.HedgeFlag = '1';
    p.Position = volume;
    return p;
  };
  // Four rows have PosiDirection '2', matching the count for CtrlFlag 2. Two rows have a position
  // of 0 or less, which 1281 drops: 7 - 2 = 5.
  CThostFtdcInvestorPositionField rows[] = {
      pos("cu2601", '2', 2),        pos("cu2601", '3', 1),       pos("cu2601", '2', 0),
      pos("cu2601", '3', -1),       pos("m2605-C-3000", '2', 3), pos("m2605-C-3000", '3', 1),
      pos("m2601-C-3000", '2', 1),
  };
  struct Row {
    int func;
    const char* ctrl;
    std::size_t count;
  };
  const Row cases[] = {
      {1281, "0", 5},  {12304, "0", 6}, {4104, "0", 6}, {4104, "1", 2},
      {4104, "2", 4},  {4104, "5", 6},  {4111, "0", 1},
  };
  CThostFtdcRspInfoField ok{};
  int host = 950;
  for (const Row& row : cases) {
    SCOPED_TRACE(std::to_string(row.func) + "/" + row.ctrl);
    // The CtrlFlag field is passed to every case, and only the side filter reads it.
    const int id = AddPending(row.func, {{"CtrlFlag", row.ctrl}}, ++host);
    // The same seven rows are answered for each case, so the counts differ only by the filter.
    c->OnRspQryInvestorPositionAll(rows, 7, &ok, id, true);
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    // For 4111 only m2605-C-3000 long with volume 3 stays. The other option position has expired,
    // and short and futures rows are dropped.
    EXPECT_EQ(r.records.size(), row.count);
  }
}

}  // namespace

namespace YZ_TEST_UNIT {

// The funds and trading-code steps ask once per investor and end after the
// last: two investors under one AccountID, or an investor without trading
// codes, end the step (the broker is kept from answering the queries the
// steps send, so only the answers given here arrive).
TEST_F(CtpAnswers, LoginLoopsEndAfterTheLastInvestor) {
  UseScenario(yz::test::TwoInvestorScenario());
  ASSERT_TRUE(OpenAndLogin());
  ASSERT_EQ(Sessions().size(), 1u);
  // Stalling the broker's reads means only the answers fed here reach the login steps.
  broker_->stall_reads(Sessions()[0], true);
  CYZCTP* c = Gateway();
  CThostFtdcRspInfoField ok{};
  struct Row {
    const char* op;
    std::uint32_t step;
  };
  const Row rows[] = {{"ReqQryTradingAccount", st::kAccounts}, {"ReqQryTradingCode", st::kTradingCodes}};
  int host = 980;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    const int id = AddPending(256, {}, ++host);
    {
      MLocalSection hold(c->Lock());
      // Clearing the step's bit and running the step directly reopens it for this pending login.
      c->SetDone(c->GetDone() & ~row.step);
      PendingRequest* record = c->FindPendingRequest(id);
      ASSERT_NE(record, nullptr);
      c->RunLoginStep(static_cast<int>(row.step), *record);
    }
    if (row.step == st::kAccounts) {
      CThostFtdcTradingAccountField a = Account("SAME", 1, 2);
      c->OnRspQryTradingAccountAll(&a, 1, &ok, id, true);
      // Both investors answer with the same AccountID. The step still ends after the second
      // answer, and the account is kept once.
      c->OnRspQryTradingAccountAll(&a, 1, &ok, id, true);
    } else {
      CThostFtdcTradingCodeField code{};
      yz::test::Set(code.InvestorID, "00001");
      yz::test::Set(code.BrokerID, "9999");
      c->OnRspQryTradingCodeAll(&code, 1, &ok, id, true);
      // An empty answer for the second investor, who has no trading code, still counts as that
      // investor's answer.
      c->OnRspQryTradingCodeAll(nullptr, 0, &ok, id, true);
    }
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    // The login reply still carries one record per investor.
    EXPECT_EQ(r.records.size(), 2u);
    EXPECT_NE(Done() & row.step, 0u);
    // The worker sends the queued queries in its own time.
    EXPECT_TRUE(WaitUntil([&] { return OfId(row.op, id).size() >= 2; }));
    const std::vector<YZCTP_RequestRecord> asked = OfId(row.op, id);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(T(asked[0].data + 11), "00001");
    EXPECT_EQ(T(asked[1].data + 11), "00002");
  }
  MLocalSection hold(c->Lock());
  // Only the SAME account and the one trading code given here remain after the steps rerun.
  EXPECT_EQ(c->Accounts().size(), 1u);
  EXPECT_EQ(c->TradingCodes().size(), 1u);
}

// Answers whose request is gone change nothing; a maximum-volume answer is
// cached and names the exchange by its identifier.
TEST_F(CtpAnswers, StaleAnswersAndMaximumVolume) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  CThostFtdcRspInfoField ok{};
  CThostFtdcInvestorField inv{};
  yz::test::Set(inv.InvestorID, "00077");
  // Request id 4242 is not pending, so neither answer adds to the tables.
  c->OnRspQryInvestorAll(&inv, 1, &ok, 4242, true);
  CThostFtdcTradingCodeField code{};
  c->OnRspQryTradingCodeAll(&code, 1, &ok, 4242, true);
  {
    MLocalSection hold(c->Lock());
    // The counts are those of the earlier login.
    EXPECT_EQ(c->Investors().size(), 1u);
    EXPECT_EQ(c->TradingCodes().size(), 1u);
  }
  const int id = AddPending(12306, {}, 990);
  CThostFtdcQueryMaxOrderVolumeField q{};
  yz::test::Set(q.InstrumentID, "cu2601");
  yz::test::Set(q.ExchangeID, "SHFE");
  q.Direction = '1';
  q.OffsetFlag = '1';
  q.HedgeFlag = '1';
  q.MaxVolume = 7;
  c->OnRspQueryMaxOrderVolumeAll(&q, 1, &ok, id, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(990, &r));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("ContractCode"), "cu2601");
  // The exchange is named by its identifier, and Direction '1' becomes BSType "2".
  EXPECT_EQ(r.records[0].at("ExchangeNum"), "SHFE");
  EXPECT_EQ(r.records[0].at("MaxEntrustAmount"), "7");
  EXPECT_EQ(r.records[0].at("StockAmount"), "7");
  EXPECT_EQ(r.records[0].at("BSType"), "2");
  CThostFtdcQueryMaxOrderVolumeField probe{};
  // The probe uses the other case for instrument and exchange, yet FindMaxVolume still finds the
  // cached entry and fills MaxVolume.
  yz::test::Set(probe.InstrumentID, "CU2601");
  yz::test::Set(probe.ExchangeID, "shfe");
  probe.Direction = '1';
  probe.OffsetFlag = '1';
  probe.HedgeFlag = '1';
  MLocalSection hold(c->Lock());
  ASSERT_TRUE(c->FindMaxVolume(probe));
  EXPECT_EQ(probe.MaxVolume, 7);
}

}  // namespace

namespace YZ_TEST_UNIT {

// An error text that fills CTP's field to its end (no terminator) ends at
// the field in the reply, for each plain reply.
TEST_F(CtpAnswers, ErrorTextFillingItsFieldEndsThere) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  CThostFtdcRspInfoField info;
  // Filling the whole struct with 'x' leaves ErrorMsg without a terminator. ErrorID is then set to
  // a real error code.
  std::memset(&info, 'x', sizeof info);
  info.ErrorID = 9;
  using Handler = void (*)(CYZCTP*, CThostFtdcRspInfoField*, int);
  const std::pair<int, Handler> rows[] = {
      {257, [](CYZCTP* g, CThostFtdcRspInfoField* i, int id) { g->OnTdRspUserLogoutAll(nullptr, 0, i, id, true); }},
      {12320,
       [](CYZCTP* g, CThostFtdcRspInfoField* i, int id) { g->OnRspUserPasswordUpdateAll(nullptr, 0, i, id, true); }},
      {12325,
       [](CYZCTP* g, CThostFtdcRspInfoField* i, int id) { g->OnRspExecOrderInsertAll(nullptr, 0, i, id, true); }},
      {12291,
       [](CYZCTP* g, CThostFtdcRspInfoField* i, int id) { g->OnRspOrderInsertAll(nullptr, 0, i, id, true); }},
  };
  int host = 1000;
  for (const auto& [func, handler] : rows) {
    SCOPED_TRACE(func);
    const int id = AddPending(func, {}, ++host);
    handler(c, &info, id);
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.func, func);
    EXPECT_EQ(r.err, -1);
    // The message is exactly the field's width in 'x', so the copy stops at the field's end and no
    // following bytes appear.
    EXPECT_EQ(r.msg, std::string(sizeof info.ErrorMsg, 'x'));
  }
}

}  // namespace

namespace YZ_TEST_UNIT {

// The login answer's MaxOrderRef sets the order reference: the next order
// carries it.
TEST_F(CtpAnswers, LoginAnswerSetsTheOrderReference) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  {
    MLocalSection hold(c->Lock());
    CThostFtdcInstrumentField i{};
    yz::test::Set(i.InstrumentID, "cu2601");
    yz::test::Set(i.ExchangeID, "SHFE");
    c->Instruments()["cu2601"] = InstrumentEntry{i, 0};
  }
  // A crafted login answer under a pending login id sets the gateway's order reference.
  const int id = AddPending(256, {}, 1101);
  CThostFtdcRspUserLoginField login{};
  yz::test::Set(login.TradingDay, "20261215");
  yz::test::Set(login.MaxOrderRef, "12");
  CThostFtdcRspInfoField ok{};
  c->OnTdRspUserLoginAll(&login, 1, &ok, id, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(1101, &r));
  EXPECT_EQ(r.err, 0);
  const int order = Send(12291, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}, {"BSType", "1"}, {"OCType", "1"},
                                 {"EntrustPrice", "74000"}, {"EntrustAmount", "1"}});
  ASSERT_GT(order, 0);
  ASSERT_TRUE(WaitUntil([&] { return !OfId("ReqOrderInsert", order).empty(); }));
  // The next order carries MaxOrderRef itself: "12" in, "12" out.
  EXPECT_EQ(T(As<CThostFtdcInputOrderField>(OfId("ReqOrderInsert", order)[0]).OrderRef), "12");
}

}  // namespace

namespace YZ_TEST_UNIT {

// End to end: of three orders at the broker (all traded, cancelled by the
// exchange, queueing) the cancellable-orders query lists the queueing one,
// the orders query all three.
TEST_F(CtpAnswers, CancellableOrdersFromTheBroker) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  int front = 0, session = 0;
  {
    MLocalSection hold(c->Lock());
    CThostFtdcInstrumentField i{};
    yz::test::Set(i.InstrumentID, "cu2601");
    yz::test::Set(i.ExchangeID, "SHFE");
    yz::test::Set(i.ProductID, "cu");
    i.VolumeMultiple = 5;
    i.PriceTick = 10;
    c->Instruments()["cu2601"] = InstrumentEntry{i, 0};
    // Front and session come from the login answer, so orders can be found at the broker by their
    // reference.
    front = c->LoginAnswer().FrontID;
    session = c->LoginAnswer().SessionID;
  }
  // Each order's number at the broker, by the reference the gateway gave it.
  auto place = [&](const char* price) {
    const int id = Send(12291, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}, {"BSType", "1"}, {"OCType", "1"},
                                {"EntrustPrice", price}, {"EntrustAmount", "1"}});
    EXPECT_GT(id, 0);
    std::string ref, sys;
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<YZCTP_RequestRecord> q = OfId("ReqOrderInsert", id);
      if (q.empty()) return false;
      ref = T(As<CThostFtdcInputOrderField>(q[0]).OrderRef);
      broker_->with_core([&](sb::Core& core) {
        const sb::Order* o = core.order_by_ref(front, session, ref);
        if (o != nullptr) sys = o->sys_id;
      });
      return !sys.empty();
    }));
    return sys;
  };
  // At 75010 the first order fills, while the two at 74000 stay queued until one of them is
  // rejected below.
  const std::string traded = place("75010");
  const std::string cancelled = place("74000");
  const std::string queueing = place("74000");
  // The broker rejects one queued order, which leaves it inactive, as the exchange's own cancel
  // would.
  broker_->with_core([&](sb::Core& core) { core.reject_order(cancelled, "已撤单"); });
  broker_->with_core([&](sb::Core& core) {
    EXPECT_EQ(core.order(traded)->status, sb::OrderStatus::filled);
    EXPECT_FALSE(core.order(cancelled)->active()) << "the exchange's cancel reaches CTP as '5'";
    EXPECT_TRUE(core.order(queueing)->active());
  });
  Report r;
  ASSERT_TRUE(Request(1314, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  // Only the order still queued is cancellable. The all-traded and cancelled orders are left out.
  EXPECT_EQ(r.records[0].at("OrderSysID"), queueing);
  ASSERT_TRUE(Request(1296, {}, &r));
  EXPECT_EQ(r.records.size(), 3u);
}

}  // namespace

namespace YZ_TEST_UNIT {

// Builds a parked cancel with Status '1' that carries its own error id and text, set apart from
// CTP's RspInfo.
CThostFtdcParkedOrderActionField ParkedAction(const char* id, int errorId, const char* text) {
  CThostFtdcParkedOrderActionField a{};
  yz::test::Set(a.ParkedOrderActionID, id);
  yz::test::Set(a.InstrumentID, "cu2601");
  yz::test::Set(a.ExchangeID, "SHFE");
  a.Status = '1';
  a.ErrorID = errorId;
  yz::test::Set(a.ErrorMsg, text);
  return a;
}

// A parked cancel's answer: its own error joins CTP's text, the reply
// carries no record, and only an action without any error is pushed.
// Removing one the table holds marks it deleted and pushes it once.
TEST_F(CtpAnswers, ParkedActionAnswersAndRemoval) {
  ASSERT_TRUE(OpenAndLogin());
  CYZCTP* c = Gateway();
  struct Row {
    int ctpId;
    const char* ctpText;
    int ownId;
    const char* ownText;
    int err;
    const char* msg;
    bool pushed;
  };
  // The same joining rules as for parked orders apply. Only the row with no error on either side
  // pushes.
  const Row rows[] = {
      {0, "A", 5, "B", -1, "A,B", false},
      {0, "", 5, "B", -1, "B", false},
      {0, "", 0, "", 0, "", true},
      {31, "撤单失败", 0, "", -1, "撤单失败", false},
  };
  int host = 1300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.msg);
    HostLog::Get().Clear();
    ++host;
    const int id = AddPending(12292, {}, host);
    CThostFtdcParkedOrderActionField a = ParkedAction("Q7", row.ownId, row.ownText);
    a.RequestID = id;
    CThostFtdcRspInfoField info{};
    info.ErrorID = row.ctpId;
    yz::test::Set(info.ErrorMsg, row.ctpText);
    c->OnRspParkedOrderActionAll(&a, 1, &info, id, true);
    Report r;
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.err, row.err);
    if (row.err != 0) {
      EXPECT_EQ(r.msg, row.msg);
    }
    // A parked cancel's reply carries no record, whether or not there is an error.
    EXPECT_TRUE(r.records.empty());
    const std::vector<Report> pushes = Pushes(12293);
    ASSERT_EQ(pushes.size(), row.pushed ? 1u : 0u);
    if (row.pushed) {
      ASSERT_EQ(pushes[0].records.size(), 1u);
      EXPECT_EQ(pushes[0].records[0].at("EntrustNo"), "Q7");
    }
  }

  {
    MLocalSection hold(c->Lock());
    // Q1 and Q2 are put in the table, and only Q2 is removed below.
    c->ParkedActions().push_back(ParkedAction("Q1", 0, ""));
    c->ParkedActions().push_back(ParkedAction("Q2", 0, ""));
  }
  HostLog::Get().Clear();
  const int id = AddPending(12292, {}, 1310);
  CThostFtdcRemoveParkedOrderActionField rm{};
  yz::test::Set(rm.ParkedOrderActionID, "Q2");
  CThostFtdcRspInfoField ok{};
  c->OnRspRemoveParkedOrderActionAll(&rm, 1, &ok, id, true);
  Report r;
  ASSERT_TRUE(WaitReplyOf(1310, &r));
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("PreEntrustNo"), "Q2");
  EXPECT_EQ(r.records[0].at("EntrustNo"), "Q2");
  ASSERT_EQ(Pushes(12293).size(), 1u);
  ASSERT_EQ(Pushes(12293)[0].records.size(), 1u);
  EXPECT_EQ(Pushes(12293)[0].records[0].at("EntrustNo"), "Q2");
  MLocalSection hold(c->Lock());
  EXPECT_EQ(c->ParkedActions()[0].Status, '1');
  // Q2 is marked '3' after removal, and Q1 keeps its status '1'.
  EXPECT_EQ(c->ParkedActions()[1].Status, '3');
}

}  // namespace
