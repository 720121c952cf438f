// The binding as the gateway uses it: a final class over
// CThostFtdcAsyncUserT, the trader stand-in and the simulated broker on
// port 0.  Requests go out from the worker, CTP's callbacks come back as
// records through the receiver, and the worker delivers them per record and
// collected by request id.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctp_desk.h"
#include "log_capture.h"
#include "peer_process.h"
#include "yz/broker/front_client.h"
#include "yz/ctp/binding.h"
#include "yz/platform/thread.h"

namespace YZ_TEST_UNIT {

using yz::test::Scaled;
using yz::test::Set;
using yz::test::Text;
using yz::test::WaitUntil;
namespace bk = yz::broker;
namespace sb = yz::sim::broker;

// One call of a handler as the tests see it.
struct Call {
  std::string name;  // "QryOrder", "QryOrderAll", ...
  int count = 0;     // collected: the array's length; per record: 1 with a structure, else 0
  // Request id the callback carried; returns and connection events pass 0.
  int id = 0;
  bool last = false;
  // ErrorID of the response info, left 0 when the handler got no info; the disconnect handler puts
  // its reason here.
  int error = 0;
  std::string message;
  // Thread that ran the handler, compared in tests with IdleThread(), the thread OnIdle last ran
  // on.
  std::uint32_t thread = 0;
  bool onWorker = false;  // what the binding said of the handler's thread
  std::vector<std::string> instruments;  // of the instrument arrays
};

// Test gateway that keeps a copy of every record Dispatch receives and turns each handler call
// into a Call, all under one mutex, so the test thread can read what the worker delivered. It also
// lets a test run code on the worker through OnWorker and OnMessage.
class Gateway final
    : public CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<Gateway>, CThostFtdcSpiEx, CThostFtdcTransfer> {
 public:
  // Copies the record before the base class turns it into handler calls, so tests can check the
  // raw code, request id and last flag even where no handler exists for a code.
  void Dispatch(CThostFtdcAsyncRsp& r) override {
    {
      std::lock_guard<std::mutex> hold(m_);
      records_.push_back(r);
    }
    CThostFtdcSpiEx::Dispatch(r);
  }
  // Runs between the worker's passes; the thread seen here is what tests take as the worker's id.
  void OnIdle() override {
    idle_thread_.store(yz::plat::current_thread_id());
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> hold(m_);
      // Swapping the function out empties on_idle_, so a hook set by OnWorker runs in one pass
      // only.
      f.swap(on_idle_);
    }
    // Runs outside the lock so the hook may call requests or any member that takes m_.
    if (f) f();
  }
  // Runs f once on the worker, between two passes.
  void OnWorker(std::function<void()> f) {
    std::lock_guard<std::mutex> hold(m_);
    on_idle_ = std::move(f);
  }

  // Runs f(request id) on the worker in every gateway message's handler,
  // before the call is noted.
  void OnMessage(std::function<void(int)> f) {
    std::lock_guard<std::mutex> hold(m_);
    on_message_ = std::move(f);
  }
  // Copies the message hook under the lock and runs it before the call is recorded, so a hook that
  // counts sent requests sees the state before this message is noted.
  void OnRspUserMessage(CThostFtdcUserMessageField* p, CThostFtdcRspInfoField* i, int id, bool last) override {
    std::function<void(int)> f;
    {
      std::lock_guard<std::mutex> hold(m_);
      f = on_message_;
    }
    if (f) f(id);
    // MakeHere rather than Make, so the call also records whether the binding judged this to be
    // its worker thread.
    Call c = MakeHere("UserMessage", p ? 1 : 0, i, id, last);
    if (p) c.count = p->Data[2];  // the function number of a gateway message
    Push(std::move(c));
  }
  void OnRspUserMessageAll(CThostFtdcUserMessageField*, int n, CThostFtdcRspInfoField* i, int id,
                           bool last) override {
    // The collected form of code-0 records; in the collection test one record gives count 1.
    Add("UserMessageAll", n, i, id, last);
  }
  void OnTdFrontConnected() override { Add("TdFrontConnected", 0, nullptr, 0, true); }
  // The disconnect reason has no response info of its own, so it goes into a local info's ErrorID
  // and Make copies it into Call::error.
  void OnTdFrontDisconnected(int reason) override {
    CThostFtdcRspInfoField i{};
    i.ErrorID = reason;
    Add("TdFrontDisconnected", 0, &i, 0, true);
  }
  void OnRspAuthenticateAll(CThostFtdcRspAuthenticateField*, int n, CThostFtdcRspInfoField* i, int id,
                            bool last) override {
    Add("AuthenticateAll", n, i, id, last);
  }
  void OnTdRspUserLoginAll(CThostFtdcRspUserLoginField*, int n, CThostFtdcRspInfoField* i, int id,
                           bool last) override {
    Add("UserLoginAll", n, i, id, last);
  }
  // Per-record handler: count is 1 with a structure and 0 for a null one, as in an empty answer.
  void OnRspQryOrder(CThostFtdcOrderField* p, CThostFtdcRspInfoField* i, int id, bool last) override {
    Add("QryOrder", p ? 1 : 0, i, id, last);
  }
  void OnRspQryOrderAll(CThostFtdcOrderField*, int n, CThostFtdcRspInfoField* i, int id, bool last) override {
    Add("QryOrderAll", n, i, id, last);
  }
  void OnRspQryTradingAccount(CThostFtdcTradingAccountField* p, CThostFtdcRspInfoField* i, int id,
                              bool last) override {
    Add("QryTradingAccount", p ? 1 : 0, i, id, last);
  }
  void OnRspQryTradingAccountAll(CThostFtdcTradingAccountField*, int n, CThostFtdcRspInfoField* i, int id,
                                 bool last) override {
    Add("QryTradingAccountAll", n, i, id, last);
  }
  void OnRspOrderInsertAll(CThostFtdcInputOrderField*, int n, CThostFtdcRspInfoField* i, int id,
                           bool last) override {
    Add("OrderInsertAll", n, i, id, last);
  }
  void OnRspQryInstrument(CThostFtdcInstrumentField* p, CThostFtdcRspInfoField* i, int id, bool last) override {
    Add("QryInstrument", p ? 1 : 0, i, id, last);
  }
  void OnRspQryInstrumentAll(CThostFtdcInstrumentField* p, int n, CThostFtdcRspInfoField* i, int id,
                             bool last) override {
    // The array p holds n instruments, whose ids are kept in arrival order so tests can compare
    // the collected sequence.
    Call c = Make("QryInstrumentAll", n, i, id, last);
    for (int k = 0; k < n; ++k) c.instruments.push_back(Text(p[k].InstrumentID));
    Push(std::move(c));
  }
  void OnRspQryTradeAll(CThostFtdcTradeField*, int n, CThostFtdcRspInfoField* i, int id, bool last) override {
    Add("QryTradeAll", n, i, id, last);
  }
  void OnRspQueryMaxOrderVolumeAll(CThostFtdcQueryMaxOrderVolumeField*, int n, CThostFtdcRspInfoField* i,
                                   int id, bool last) override {
    Add("QueryMaxOrderVolumeAll", n, i, id, last);
  }
  void OnRtnOrder(CThostFtdcOrderField* p) override { Add("RtnOrder", p ? 1 : 0, nullptr, 0, true); }
  void OnRtnOrderAll(CThostFtdcOrderField*, int n) override { Add("RtnOrderAll", n, nullptr, 0, true); }
  // Count here is the trade's volume, not 1, so tests can add up lots across returns (2+3+5 = 10
  // in the log test).
  void OnRtnTrade(CThostFtdcTradeField* p) override { Add("RtnTrade", p ? p->Volume : 0, nullptr, 0, true); }
  void OnRspUserPasswordUpdate(CThostFtdcUserPasswordUpdateField*, CThostFtdcRspInfoField* i, int id,
                               bool last) override {
    Add("UserPasswordUpdate", 0, i, id, last);
  }
  void OnRspUserPasswordUpdateAll(CThostFtdcUserPasswordUpdateField*, int n, CThostFtdcRspInfoField* i, int id,
                                  bool last) override {
    Add("UserPasswordUpdateAll", n, i, id, last);
  }
  void OnRspQueryCFMMCTradingAccountToken(CThostFtdcQueryCFMMCTradingAccountTokenField*, CThostFtdcRspInfoField* i,
                                          int id, bool last) override {
    Add("QueryCFMMCTradingAccountToken", 0, i, id, last);
  }
  void OnRtnRepealFromBankToFutureByFutureManual(CThostFtdcRspRepealField* p) override {
    Add("RtnRepealFromBankToFutureByFutureManual", p ? 1 : 0, nullptr, 0, true);
  }
  void OnRtnRepealFromBankToFutureByFutureManualAll(CThostFtdcRspRepealField*, int n) override {
    Add("RtnRepealFromBankToFutureByFutureManualAll", n, nullptr, 0, true);
  }
  void OnErrRtnBatchOrderAction(CThostFtdcPlaceholderField* p, CThostFtdcRspInfoField* i) override {
    Add("ErrRtnBatchOrderAction", p ? 1 : 0, i, 0, true);
  }
  void OnErrRtnBatchOrderActionAll(CThostFtdcPlaceholderField*, int n, CThostFtdcRspInfoField* i) override {
    Add("ErrRtnBatchOrderActionAll", n, i, 0, true);
  }

  // Returns copies of the matching calls in arrival order, so callers can keep using them while
  // the worker adds more.
  std::vector<Call> Calls(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.name == name) out.push_back(c);
    return out;
  }
  std::size_t CountOf(const std::string& name) { return Calls(name).size(); }
  // The first call of a name with this request id, once it has come.
  std::optional<Call> Await(const std::string& name, int id) {
    std::optional<Call> found;
    WaitUntil([&] {
      for (const Call& c : Calls(name)) {
        if (c.id == id) {
          found = c;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Filters on GetCode(): tests ask for plain codes such as 40 and 14, while the stored Code of
  // those records carries the 0x80000000 bit as well.
  std::vector<CThostFtdcAsyncRsp> Records(int code) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<CThostFtdcAsyncRsp> out;
    for (const CThostFtdcAsyncRsp& r : records_)
      if (r.GetCode() == code) out.push_back(r);
    return out;
  }
  // Clears the recorded calls and records only; the idle and message hooks stay set.
  void Forget() {
    std::lock_guard<std::mutex> hold(m_);
    calls_.clear();
    records_.clear();
  }
  std::uint32_t IdleThread() const { return idle_thread_.load(); }

 private:
  // Static, so onWorker stays false; error and message stay 0 and empty when no info is given.
  static Call Make(const char* name, int n, CThostFtdcRspInfoField* i, int id, bool last) {
    Call c;
    c.name = name;
    c.count = n;
    c.id = id;
    c.last = last;
    if (i) {
      c.error = i->ErrorID;
      c.message = Text(i->ErrorMsg);
    }
    c.thread = yz::plat::current_thread_id();
    return c;
  }
  // Only the user-message handler uses this, as it is the one tests check for the binding's own
  // view of its thread.
  Call MakeHere(const char* name, int n, CThostFtdcRspInfoField* i, int id, bool last) const {
    Call c = Make(name, n, i, id, last);
    c.onWorker = OnWorkerThread();
    return c;
  }
  void Add(const char* name, int n, CThostFtdcRspInfoField* i, int id, bool last) {
    Push(Make(name, n, i, id, last));
  }
  void Push(Call c) {
    std::lock_guard<std::mutex> hold(m_);
    calls_.push_back(std::move(c));
  }
  // Guards calls_, records_, on_idle_ and on_message_, which the worker writes and the test thread
  // reads.
  std::mutex m_;
  std::vector<Call> calls_;
  std::vector<CThostFtdcAsyncRsp> records_;
  std::function<void()> on_idle_;
  std::function<void(int)> on_message_;
  // Atomic so IdleThread can read it without m_; it stays 0 until the worker has run OnIdle once.
  std::atomic<std::uint32_t> idle_thread_{0};
};

// Fixture with one simulated broker and one gateway per test; TearDown releases the gateway before
// the broker goes, then removes the flow folder.
class CtpBinding : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker(yz::test::CtpScenario()); }
  void TearDown() override {
    gw_.Release();
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }
  // Tests may call this again to start a broker with another scenario in place of the one SetUp
  // started.
  void StartBroker(const std::string& scenario) { yz::test::StartCtpBroker(scenario, &broker_); }
  // The gateway's connect order: binding, fronts, topics, Init; then the
  // front connection.
  bool Connect() {
    // The folder is made once per test and reused when a test connects again after Release.
    if (folder_.empty()) folder_ = yz::plat::create_temp_dir("yzctpbind");
    // Counting connections beforehand makes a reconnect wait for a new front connection rather
    // than an earlier one.
    const std::size_t before = gw_.CountOf("TdFrontConnected");
    if (!gw_.ConnectBinding((folder_ + "/").c_str())) return false;
    std::string front = broker_->front_addresses()[0];
    // RegisterTdFront gets a mutable, null-terminated copy of the broker's first front address.
    std::vector<char> text(front.begin(), front.end());
    text.push_back('\0');
    gw_.RegisterTdFront(text.data());
    gw_.SubscribePublicTopic(THOST_TERT_RESTART);
    gw_.SubscribePrivateTopic(THOST_TERT_QUICK);
    gw_.Init();
    return WaitUntil([&] { return gw_.CountOf("TdFrontConnected") > before; });
  }
  // Authenticates, then logs in, each request under the next id from next_id_; it fails if
  // authentication reports an error, or if the login answer has an error or not exactly one
  // structure.
  bool LogIn() {
    CThostFtdcAuthenticateField a = yz::test::AuthenticateField();
    const int aid = ++next_id_;
    EXPECT_EQ(gw_.ReqAuthenticate(&a, aid), 1);
    auto ar = gw_.Await("AuthenticateAll", aid);
    if (!ar || ar->error != 0) return false;
    CThostFtdcUserLoginField l = yz::test::LoginField();
    const int lid = ++next_id_;
    EXPECT_EQ(gw_.ReqUserLogin(&l, lid), 1);
    auto lr = gw_.Await("UserLoginAll", lid);
    return lr && lr->error == 0 && lr->count == 1;
  }
  std::int64_t Session() {
    std::vector<std::int64_t> s = broker_->sessions();
    // The newest session, or 0 when the broker has none.
    return s.empty() ? 0 : s.back();
  }
  CThostFtdcInputOrderField Order(double price, int volume) {
    // Every call uses a fresh order ref, so each order is distinct at the broker.
    return yz::test::OrderField(++order_ref_, "cu2601", CTP_DIRECTION_BUY, price, volume);
  }
  // Makes the front refuse the next send with `code`, and waits until the
  // client has taken that in: the broker's frames arrive in order, so a
  // return pushed after the throttle frame reaches us after it.
  void Throttle(int code) {
    // Counts the code-90 records already present, so the wait below sees the one the pushed
    // trading notice produces.
    const std::size_t notices = gw_.Records(90).size();
    ASSERT_TRUE(broker_->refuse_sends(Session(), 1, code));
    broker_->with_core([](sb::Core& c) { c.push_trading_notice("00001", "fence"); });
    ASSERT_TRUE(WaitUntil([&] { return gw_.Records(90).size() > notices; }));
  }
  // The stand-in's record of requests: operation, request id and result.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const YZCTP_RequestRecord& r : yz::test::StandInRequests()) {
      out.push_back(std::string(r.operation) + " " + std::to_string(r.request_id) + " " +
                    std::to_string(r.result));
    }
    return out;
  }

  std::unique_ptr<sb::Broker> broker_;
  Gateway gw_;
  std::string folder_;
  int next_id_ = 0;
  int order_ref_ = 0;
};

// The receiver's records of real stand-in callbacks, as the worker hands them on.
TEST_F(CtpBinding, ReceiverRecordsOfStandInCallbacks) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  // A second ConnectBinding while bound must fail.
  EXPECT_FALSE(gw_.ConnectBinding((folder_ + "/").c_str())) << "already connected";
  EXPECT_TRUE(gw_.IsWorking());

  // An empty answer: a null structure, last.
  CThostFtdcQryOrderField q{};
  Set(q.BrokerID, "9999");
  Set(q.InvestorID, "00001");
  // No orders exist, so the answer is a single empty, last record.
  ASSERT_EQ(gw_.ReqQryOrder(&q, 12), 1);
  auto all = gw_.Await("QryOrderAll", 12);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count, 0);
  std::vector<CThostFtdcAsyncRsp> rec = gw_.Records(40);
  ASSERT_EQ(rec.size(), 1u);
  // The stored code carries the 0x80000000 bit on top of 40, while Records(40) still finds it.
  EXPECT_EQ(rec[0].Code, 0x80000000u | 40u);
  EXPECT_EQ(rec[0].RequestID, 12);
  EXPECT_TRUE(rec[0].IsLast);
  EXPECT_EQ(rec[0].RspInfo.ErrorID, 0);
  ASSERT_EQ(gw_.Calls("QryOrder").size(), 1u);
  EXPECT_EQ(gw_.Calls("QryOrder")[0].count, 0) << "the handler gets null, not the zeroed area";

  // A return: request id 0, last, with its structure; collected at once.
  CThostFtdcInputOrderField o = Order(74000, 1);
  // The insert is expected to produce an order return; the test waits for the collected return
  // rather than for the insert's answer.
  ASSERT_EQ(gw_.ReqOrderInsert(&o, 13), 1);
  ASSERT_TRUE(WaitUntil([&] { return gw_.CountOf("RtnOrderAll") >= 1; }));
  rec = gw_.Records(84);
  ASSERT_FALSE(rec.empty());
  // Unlike codes 40 and 14 in this test, the return's Code is expected without the 0x80000000 bit.
  EXPECT_EQ(rec[0].Code, 84u);
  EXPECT_EQ(rec[0].RequestID, 0);
  EXPECT_TRUE(rec[0].IsLast);
  EXPECT_EQ(Text(rec[0].Data.RtnOrder.OrderRef), Text(o.OrderRef));
  EXPECT_EQ(gw_.Calls("RtnOrderAll")[0].count, 1);

  // Every handler ran on the worker, whose OS name is "ctp_queue".
  const std::uint32_t worker = gw_.IdleThread();
  ASSERT_NE(worker, 0u);
  for (const char* n : {"QryOrder", "QryOrderAll", "RtnOrder", "UserLoginAll"})
    for (const Call& c : gw_.Calls(n)) EXPECT_EQ(c.thread, worker) << n;
  // Reads the thread's name from Linux's /proc task entry.
  std::ifstream comm("/proc/self/task/" + std::to_string(worker) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "ctp_queue");

  // A loss: code 14, the reason as error id and the text in GBK.
  ASSERT_TRUE(broker_->drop(Session()));
  ASSERT_TRUE(WaitUntil([&] { return gw_.CountOf("TdFrontDisconnected") >= 1; }));
  rec = gw_.Records(14);
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec[0].Code, 0x80000000u | 14u);
  EXPECT_EQ(rec[0].RspInfo.ErrorID, 4097);
  EXPECT_EQ(gw_.Calls("TdFrontDisconnected")[0].error, 4097);
  // The process layer takes narrow arguments as GBK, so the UTF-8 text goes
  // to iconv in a file.
  yz::test::TempFolder scratch;
  const std::string in = scratch.Write("text.txt", reinterpret_cast<const char*>(u8"通信连接断开"));
  const yz::test::RunResult gbk = yz::test::RunProgram("/bin/sh", {"-c", "iconv -f UTF-8 -t GBK '" + in + "'"});
  YZ_REQUIRE_PEER(gbk.ok() && !gbk.output.empty(), "iconv");
  EXPECT_EQ(yz::test::Hex(Text(rec[0].RspInfo.ErrorMsg)), yz::test::Hex(gbk.output));
}

// Flow control: a refused order goes again before later orders, and no query
// leaves in the pass of the refusal.  An order overtakes queries posted first.
TEST_F(CtpBinding, WorkerOrderOfSending) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  CThostFtdcQryTradingAccountField qa{};
  Set(qa.BrokerID, "9999");
  Set(qa.InvestorID, "00001");
  CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  CThostFtdcInputOrderField a = Order(74000, 1), b = Order(74000, 1), c = Order(74000, 1);

  YZCTP_TestClearRequests();
  // The next send is refused with kSendTooManyQueries, so the first order below is refused once.
  Throttle(bk::kSendTooManyQueries);
  // Posting from the worker between passes puts all three requests into the same pass.
  gw_.OnWorker([&] {
    gw_.ReqOrderInsert(&a, 100);
    gw_.ReqQryTradingAccount(&qa, 101);
    gw_.ReqOrderInsert(&b, 102);
  });
  ASSERT_TRUE(WaitUntil([&] { return Sent().size() >= 4; }));
  // Order 100 is refused (-3) and sent again at once, before the query and before order 102,
  // although the query was posted earlier than order 102.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ReqOrderInsert 100 -3", "ReqOrderInsert 100 0",
                                               "ReqQryTradingAccount 101 0", "ReqOrderInsert 102 0"}));
  // Waiting for the query's answer lets the first phase finish before the log is cleared.
  ASSERT_TRUE(gw_.Await("QryTradingAccountAll", 101));

  YZCTP_TestClearRequests();
  gw_.OnWorker([&] {
    gw_.ReqQryTradingAccount(&qa, 200);
    gw_.ReqQryInvestor(&qi, 201);
    gw_.ReqOrderInsert(&c, 202);
  });
  ASSERT_TRUE(WaitUntil([&] { return Sent().size() >= 3; }));
  // Posted last, the order still goes out before both queries.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ReqOrderInsert 202 0", "ReqQryTradingAccount 200 0",
                                               "ReqQryInvestor 201 0"}));
}

// A request posted by a handler while the worker delivers a batch of
// responses goes out before the rest of the batch is delivered.
TEST_F(CtpBinding, RequestPostedAmidABatchGoesBeforeTheRest) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  CThostFtdcQryTradingAccountField qa{};
  Set(qa.BrokerID, "9999");
  Set(qa.InvestorID, "00001");
  constexpr int kMessages = 6;
  // The stand-in's requests recorded when each message's handler ran.
  std::vector<std::size_t> sentAt;
  YZCTP_TestClearRequests();
  gw_.OnMessage([&](int id) {
    sentAt.push_back(yz::test::StandInRequests().size());
    if (id == 1) gw_.ReqQryTradingAccount(&qa, 300);
  });
  // Posted from the worker between two passes: one batch.
  gw_.OnWorker([&] {
    // Six code-0 records with no structure, ids 1 to 6, each last, posted from the worker in one
    // go.
    for (int id = 1; id <= kMessages; ++id) gw_.PostResponse(CThostFtdcAsyncRsp(0, nullptr, nullptr, id, true));
  });
  ASSERT_TRUE(WaitUntil([&] { return gw_.CountOf("UserMessage") >= static_cast<std::size_t>(kMessages); }));
  ASSERT_TRUE(gw_.Await("QryTradingAccountAll", 300));
  // The handlers ran on the worker, which knows itself; this thread is not it.
  for (const Call& c : gw_.Calls("UserMessage")) EXPECT_TRUE(c.onWorker) << c.id;
  EXPECT_FALSE(gw_.OnWorkerThread());
  // 0 at message 1 and 1 from message 2 onward: the query posted in handler 1 was sent before
  // handler 2 ran.
  EXPECT_EQ(sentAt, (std::vector<std::size_t>{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"ReqQryTradingAccount 300 0"}));
  // Clears the hook, whose lambda refers to this test's locals, before they go out of scope while
  // the gateway lives on until TearDown.
  gw_.OnMessage(nullptr);
}

// A send CTP refuses otherwise comes back as an error answer of the request.
TEST_F(CtpBinding, FailedSendsBecomeErrorAnswers) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  struct Case {
    bool query;
    int id;
    int code;
    const char* name;
    std::string text;
  };
  // Code 43 is checked for the query, code 23 for the order; each answer carries error -1 and its
  // own text.
  const Case cases[] = {
      {true, 7, 43, "QryTradingAccountAll", "CTP发送查询失败，error=-1"},
      {false, 8, 23, "OrderInsertAll", "CTP发送请求失败，error=-1"},
  };
  // Each case refuses the next send first; Records(c.code) holds one record because the two codes
  // differ, so no Forget is needed between cases.
  for (const Case& c : cases) {
    Throttle(bk::kSendNotConnected);
    CThostFtdcQryTradingAccountField qa{};
    CThostFtdcInputOrderField o = Order(74000, 1);
    ASSERT_EQ(c.query ? gw_.ReqQryTradingAccount(&qa, c.id) : gw_.ReqOrderInsert(&o, c.id), 1);
    auto all = gw_.Await(c.name, c.id);
    ASSERT_TRUE(all) << c.name;
    // The error answer carries no structure.
    EXPECT_EQ(all->count, 0);
    EXPECT_EQ(all->error, -1);
    EXPECT_EQ(all->message, c.text);
    std::vector<CThostFtdcAsyncRsp> rec = gw_.Records(c.code);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].Code, 0x80000000u | static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(rec[0].RequestID, c.id);
    EXPECT_TRUE(rec[0].IsLast);
  }
}

// Collection by request id, with records as the receiver makes them.
TEST(CtpCollection, RecordsOfOneIdMeetInOneCall) {
  // A gateway that is never connected; Dispatch is called directly on the test thread, so
  // collection can be checked without a broker.
  Gateway g;
  auto instrument = [](const char* id) {
    CThostFtdcInstrumentField f{};
    Set(f.InstrumentID, id);
    return f;
  };
  CThostFtdcRspInfoField third{};
  std::strcpy(third.ErrorMsg, "third");
  CThostFtdcInstrumentField i1 = instrument("a1"), i2 = instrument("a2"), i3 = instrument("a3");
  // Three code-50 records under id 9, only the third being last; the third one also carries the
  // response info.
  CThostFtdcAsyncRsp r1(50, &i1, nullptr, 9, false), r2(50, &i2, nullptr, 9, false), r3(50, &i3, &third, 9, true);
  g.Dispatch(r1);
  // The first record that is not last opens one collector for id 9.
  EXPECT_EQ(g.GetCollectorCount(), 1u);
  g.Dispatch(r2);
  // No collected call before the last record arrives.
  EXPECT_EQ(g.CountOf("QryInstrumentAll"), 0u);
  g.Dispatch(r3);
  // Each record still reaches the per-record handler at once.
  EXPECT_EQ(g.CountOf("QryInstrument"), 3u);
  std::vector<Call> all = g.Calls("QryInstrumentAll");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].count, 3);
  // The collected call takes its info from the last record.
  EXPECT_EQ(all[0].message, "third");
  EXPECT_EQ(all[0].instruments, (std::vector<std::string>{"a1", "a2", "a3"}));
  // The collector is removed once its last record has been delivered.
  EXPECT_EQ(g.GetCollectorCount(), 0u);

  // One record that is also the last: no collector; a null last: count 0.
  g.Forget();
  // id 10 is last in its first record; id 11 has a null structure and is last.
  CThostFtdcAsyncRsp one(50, &i1, nullptr, 10, true), none(50, nullptr, nullptr, 11, true);
  g.Dispatch(one);
  EXPECT_EQ(g.GetCollectorCount(), 0u);
  g.Dispatch(none);
  all = g.Calls("QryInstrumentAll");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].count, 1);
  // A lone last record is collected as an array of 1, and a null one as an array of 0.
  EXPECT_EQ(all[1].count, 0);

  // A record of another code under an open id ends that collector unseen.
  g.Forget();
  yz::test::LogCapture capture;
  // Code 50 opens a collector for id 12; a code-43 record then arrives under the same id.
  CThostFtdcAsyncRsp stale(50, &i1, nullptr, 12, false), fresh(43, nullptr, nullptr, 12, true);
  g.Dispatch(stale);
  g.Dispatch(fresh);
  EXPECT_EQ(g.CountOf("QryInstrumentAll"), 0u);
  ASSERT_EQ(g.CountOf("QryTradingAccountAll"), 1u);
  EXPECT_EQ(g.Calls("QryTradingAccountAll")[0].count, 0);
  EXPECT_EQ(g.GetCollectorCount(), 0u);
  // The discarded collector is reported by one ERROR line.
  EXPECT_EQ(capture.Texts("YZTradeUtil", "ERROR").size(), 1u);

  // Handlers by code: 21 only collected (shared with 20), 17 none, 113,
  // 120 and 101 their own.
  g.Forget();
  CThostFtdcAsyncRsp p21(21, nullptr, nullptr, 20, true), p17(17, nullptr, nullptr, 21, true);
  // p120 and p101 carry request id 0, as returns do.
  CThostFtdcAsyncRsp p113(113, nullptr, nullptr, 22, true), p120(120, nullptr, nullptr, 0, true);
  CThostFtdcAsyncRsp p101(101, nullptr, nullptr, 0, true);
  CThostFtdcUserMessageField message{};
  // The user-message handler reports Data[2] as its count, so 351 is expected below.
  message.Data[2] = 351;
  CThostFtdcRspInfoField refusal{};
  refusal.ErrorID = -1;
  std::strcpy(refusal.ErrorMsg, "未登录");
  // A code-0 record with a structure and a refusal info; it reaches both the per-record and the
  // collected user-message handler.
  CThostFtdcAsyncRsp p0(0, &message, &refusal, 23, true);
  for (CThostFtdcAsyncRsp* r : {&p21, &p17, &p113, &p120, &p101, &p0}) g.Dispatch(*r);
  ASSERT_EQ(g.CountOf("UserMessage"), 1u);
  EXPECT_EQ(g.Calls("UserMessage")[0].count, 351);
  EXPECT_EQ(g.Calls("UserMessage")[0].message, "未登录");
  ASSERT_EQ(g.CountOf("UserMessageAll"), 1u);
  EXPECT_EQ(g.Calls("UserMessageAll")[0].count, 1);
  EXPECT_EQ(g.CountOf("UserPasswordUpdate"), 0u);
  EXPECT_EQ(g.CountOf("UserPasswordUpdateAll"), 1u);
  EXPECT_EQ(g.CountOf("QueryCFMMCTradingAccountToken"), 1u);
  EXPECT_EQ(g.CountOf("RtnRepealFromBankToFutureByFutureManual"), 1u);
  EXPECT_EQ(g.CountOf("RtnRepealFromBankToFutureByFutureManualAll"), 1u);
  EXPECT_EQ(g.CountOf("ErrRtnBatchOrderAction"), 1u);
  EXPECT_EQ(g.CountOf("ErrRtnBatchOrderActionAll"), 1u);
}

TEST_F(CtpBinding, TwoHundredInstrumentsArriveAsOneArray) {
  // The test replaces SetUp's broker with one that has 200 extra instruments, named zz000 to
  // zz199.
  StartBroker(yz::test::CtpScenarioWithInstruments(200));
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  CThostFtdcQryInstrumentField q{};
  ASSERT_EQ(gw_.ReqQryInstrument(&q, 30), 1);
  auto all = gw_.Await("QryInstrumentAll", 30);
  ASSERT_TRUE(all);
  // 200 added plus the two the default scenario has (ag2612 and cu2601, as the disconnect test
  // shows) make 202, all in one array.
  EXPECT_EQ(all->count, 202);
  EXPECT_EQ(gw_.CountOf("QryInstrument"), 202u);
  std::vector<std::string> zz;
  for (const std::string& id : all->instruments)
    if (id.rfind("zz", 0) == 0) zz.push_back(id);
  ASSERT_EQ(zz.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    char want[16];
    std::snprintf(want, sizeof want, "zz%03d", i);
    // The added instruments must keep their order within the collected array.
    EXPECT_EQ(zz[static_cast<std::size_t>(i)], want);
  }
}

// Release while the worker sends and delivers; a later connect works, and
// what was queued around the stop is dropped, not sent to the new session.
TEST_F(CtpBinding, ReleaseWhileTheWorkerRuns) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  yz::test::LogCapture capture;
  std::atomic<bool> stop{false};
  // Posts a query and an order about every 200 µs from a thread that is not the worker, with
  // rising ids, until stop is set.
  std::thread poster([&] {
    CThostFtdcQryTradingAccountField qa{};
    Set(qa.BrokerID, "9999");
    Set(qa.InvestorID, "00001");
    CThostFtdcInputOrderField o = Order(74000, 1);
    for (int id = 1000; !stop; ++id) {
      gw_.ReqQryTradingAccount(&qa, id);
      gw_.ReqOrderInsert(&o, id);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // At least three answers mean the worker is busy sending and delivering when Release comes.
  ASSERT_TRUE(WaitUntil([&] { return gw_.CountOf("QryTradingAccountAll") >= 3; }));
  gw_.Release();
  EXPECT_FALSE(gw_.IsWorking());
  // After Release the binding has no trader API, and its receiver no longer points at a user.
  EXPECT_FALSE(gw_.HasTraderApi());
  EXPECT_EQ(gw_.GetReceiver().GetUser(), nullptr);
  // The poster stops only after Release, so it may queue requests after the stop; left counts what
  // is queued then.
  stop = true;
  poster.join();
  const std::size_t left = gw_.GetOrderCount() + gw_.GetQueryCount();

  gw_.Forget();
  YZCTP_TestClearRequests();
  // Restarting ids at 0 lets LogIn reuse ids 1 and 2.
  next_id_ = 0;
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  for (const std::string& s : Sent()) {
    // Only authentication and login reach the new session; nothing queued around the stop is sent.
    EXPECT_TRUE(s.rfind("ReqAuthenticate", 0) == 0 || s.rfind("ReqUserLogin", 0) == 0) << s;
  }
  EXPECT_EQ(gw_.GetOrderCount() + gw_.GetQueryCount(), 0u);
  // When something was left, an INFO line from SendOne must report that it was dropped.
  if (left > 0) {
    bool dropped = false;
    for (const std::string& t : capture.Texts("YZTradeUtil", "INFO"))
      dropped = dropped || t.find("[CThostFtdcAsyncUser::SendOne]") == 0;
    EXPECT_TRUE(dropped);
  }
}

// A disconnect amid a long answer, then a new request under the same id: the
// new answer is collected alone.
TEST_F(CtpBinding, DisconnectAmidAnAnswerThenTheSameId) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  // A split fault on the instrument query, pausing Scaled(400) ms inside the answer, keeps the
  // answer open while Release runs.
  sb::Fault split;
  split.type = sb::FaultType::split;
  split.kind = bk::Kind::qry_instrument;
  split.pause_ms = static_cast<std::uint32_t>(Scaled(400));
  broker_->add_fault(split);
  CThostFtdcQryInstrumentField q{};
  ASSERT_EQ(gw_.ReqQryInstrument(&q, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return gw_.CountOf("QryInstrument") >= 1; }));
  // One instrument has arrived but the answer is still incomplete.
  EXPECT_EQ(gw_.CountOf("QryInstrumentAll"), 0u);
  gw_.Release();
  // Release removes the open collector and empties the order, query and response queues.
  EXPECT_EQ(gw_.GetCollectorCount(), 0u);
  EXPECT_EQ(gw_.GetOrderCount() + gw_.GetQueryCount() + gw_.GetResponseCount(), 0u);
  EXPECT_FALSE(gw_.IsWorking());
  // Clearing the fault lets the next instrument answer arrive whole.
  broker_->clear_faults();

  gw_.Forget();
  next_id_ = 0;
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());  // ids 1 and 2 again
  // Reuses id 1, the id of the abandoned answer; a count of 2 shows nothing from it joined the new
  // array.
  ASSERT_EQ(gw_.ReqQryInstrument(&q, 1), 1);
  auto all = gw_.Await("QryInstrumentAll", 1);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count, 2);
  std::vector<std::string> ids = all->instruments;
  // Sorted because the test does not fix the order of the two instruments.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ag2612", "cu2601"}));
}

// The two diagnostic lines of the receiver and the wrapper's request line.
TEST_F(CtpBinding, LogLinesThroughTheCaptureSink) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(LogIn());
  // Three buys at 75010 with volumes 2, 3 and 5.
  for (int v : {2, 3, 5}) {
    CThostFtdcInputOrderField o = Order(75010, v);
    ASSERT_EQ(gw_.ReqOrderInsert(&o, ++next_id_), 1);
  }
  // Waits until the trade returns add up to 10 lots; count holds each trade's volume.
  ASSERT_TRUE(WaitUntil([&] {
    int sum = 0;
    for (const Call& c : gw_.Calls("RtnTrade")) sum += c.count;
    return sum == 10;
  }));
  const std::size_t trades = gw_.CountOf("RtnTrade");

  // The capture starts after the trades, so the lines below come from the trade query and the
  // max-volume query.
  yz::test::LogCapture capture;
  CThostFtdcQryTradeField qt{};
  Set(qt.BrokerID, "9999");
  Set(qt.InvestorID, "00001");
  ASSERT_EQ(gw_.ReqQryTrade(&qt, 50), 1);
  auto all = gw_.Await("QryTradeAll", 50);
  ASSERT_TRUE(all);
  // The trade query returns one structure per trade return seen.
  EXPECT_EQ(static_cast<std::size_t>(all->count), trades);

  CThostFtdcQueryMaxOrderVolumeField mv{};
  Set(mv.BrokerID, "9999");
  Set(mv.InvestorID, "00001");
  Set(mv.InstrumentID, "cu2601");
  Set(mv.ExchangeID, "SHFE");
  mv.Direction = CTP_DIRECTION_BUY;
  mv.OffsetFlag = CTP_OFFSET_OPEN;
  mv.HedgeFlag = CTP_HEDGE_SPECULATION;
  ASSERT_EQ(gw_.ReqQueryMaxOrderVolume(&mv, 51), 1);
  auto max = gw_.Await("QueryMaxOrderVolumeAll", 51);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->count, 1);

  const std::vector<std::string> texts = capture.Texts("YZTradeUtil", "INFO");
  ASSERT_GE(texts.size(), 3u);
  // The receiver's line reports the record count and the total lots of the trade answer.
  EXPECT_EQ(texts[0], "[测试CTP成交记录 处理前]CTP收到总共记录数:" + std::to_string(trades) + ",总共成交张数:10");
  EXPECT_EQ(trades, 3u);
  // The request line is logged by CThostFtdcApi, and its answer by CThostFtdcTransfer, checked by
  // prefix only because the test does not fix the volume.
  EXPECT_EQ(texts[1], "[CThostFtdcApi::ReqQueryMaxOrderVolume]Req> Code:SHFEcu2601, Dir:48, Flag:48");
  EXPECT_EQ(texts[2].rfind("[CThostFtdcTransfer::OnRspQueryMaxOrderVolume]Res> Code:SHFEcu2601, Dir:48, Flag:48, Volume:", 0), 0u)
      << texts[2];
}

}  // namespace
