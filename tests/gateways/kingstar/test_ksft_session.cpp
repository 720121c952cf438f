// The Kingstar plug-in through its export bodies against the Kingstar
// stand-in and the simulated broker on 127.0.0.1, port 0: the exports'
// results, connect and its vendor calls, the request flow (serials, the
// login chain, served and unserved numbers, refusals for flow control, a
// front that refuses for ever, a front lost under a request, packs of two
// packages, bad data), and the connection's lifetime amid traffic.
#include <yz/gateway/plugin_api.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../fault_life.h"
#include "../reconnect_stress.h"
#include "kingstar/test_control.h"
#include "ksft_world.h"
#include "yz/ksft/app.h"
#include "yz/ksft/ksft.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

using Exports = KsftExports;

// Trader slots the connection calls.
constexpr int kSlotRelease = 0;
constexpr int kSlotInit = 1;
constexpr int kSlotRegisterFront = 4;
constexpr int kSlotRegisterSpi = 7;
constexpr int kSlotPrivateTopic = 8;
constexpr int kSlotPublicTopic = 9;
constexpr int kSlotLogin = 11;
// The order-query slot that the 4106 sends reach, and the investor query that the login chain
// sends after the login.
constexpr int kSlotQryOrder = 30;
constexpr int kSlotQryInvestor = 34;

// Adds nothing to KsftWorld; the broker, folder and host log used below come from it.
class KsftPlugin : public KsftWorld {};

// ---- exports ------------------------------------------------------------------

TEST_F(KsftPlugin, ExportResults) {
  // Every row's export is called once while the array is built. Braced initialisers run left to
  // right, so Delete known comes before Delete again and Connect deleted.
  const int h = Exports::Create();
  ASSERT_GT(h, 0);
  const int unknown = h + 1000;
  const std::string servers = ServersPack();
  // Pre-filled with 'x' so the last check can show GetData wrote nothing into it.
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  struct Row {
    const char* what;
    int result;
    int expected;
  };
  // Per the table, SetData returns -1 for types 1 and 3 even on a known handle. Delete returns 1
  // only for a live handle and 0 for an unknown or already deleted one. Initialize returns 1 for
  // null as well.
  const Row rows[] = {
      {"SetData known, type 1", Exports::SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size())),
       -1},
      {"SetData known, type 3", Exports::SetData(h, SetDataProxy, servers.data(), static_cast<int>(servers.size())),
       -1},
      {"SetData unknown", Exports::SetData(unknown, SetDataServers, servers.data(), static_cast<int>(servers.size())),
       -1},
      {"GetData known", Exports::GetData(h, SetDataServers, buf, sizeof buf), 0},
      {"GetData unknown", Exports::GetData(unknown, SetDataServers, buf, sizeof buf), -1},
      {"Connect unknown", Exports::Connect(unknown), -1},
      {"Send unknown", Exports::Send(unknown, 0, 4106, servers.data(), static_cast<int>(servers.size())), -1},
      {"DisConnect known, never connected", Exports::DisConnect(h), 0},
      {"DisConnect unknown", Exports::DisConnect(unknown), -1},
      {"SetCallBack", Exports::SetCallBack(&HostLog::Callback), 0},
      {"Delete unknown", Exports::Delete(unknown), 0},
      {"Delete known", Exports::Delete(h), 1},
      {"Delete again", Exports::Delete(h), 0},
      {"Connect deleted", Exports::Connect(h), -1},
      {"Initialize", Exports::Initialize(folder_.c_str()), 1},
      {"Initialize null", Exports::Initialize(nullptr), 1},
      {"Release", Exports::Release(), 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, r.expected) << r.what;
  EXPECT_EQ(std::string(buf, sizeof buf), "xxxxxxxx") << "GetData writes nothing";
}

TEST_F(KsftPlugin, ReleaseOfThreeDisconnectsAndDeletesEach) {
  // Three connected handles. Release must call the vendor's release slot once for each and leave
  // none registered.
  const int handles[] = {Linked(), Linked(), Linked()};
  KSFT_TestClearCalls();
  EXPECT_EQ(Exports::Release(), 0);
  EXPECT_EQ(CallsAt(kSlotRelease).size(), 3u);
  for (int h : handles) EXPECT_EQ(Exports::Connect(h), -1);
  EXPECT_EQ(Ksft::CYZTradeKsftApp::Instance().RegisteredCount(), 0u);
}

// ---- connect ------------------------------------------------------------------

TEST_F(KsftPlugin, ConnectCallsTheVendorInOrderWithTheFirstServer) {
  const int h = Linked();
  // Connecting records the spi, both topics, the front and Init in that order. The fourth call,
  // the front, carries the address of the broker's first port.
  const std::vector<KSFT_CallRecord> calls = KsftCalls();
  const int order[] = {kSlotRegisterSpi, kSlotPrivateTopic, kSlotPublicTopic, kSlotRegisterFront, kSlotInit};
  ASSERT_GE(calls.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(calls[i].slot, order[i]) << i;
  const KSFT_CallRecord& front = calls[3];
  EXPECT_EQ(std::string(front.data, static_cast<std::size_t>(front.size)),
            "tcp://127.0.0.1:" + std::to_string(broker_->port(0)));
  // The flow path is the folder and the account.
  EXPECT_EQ(Conn(h)->FlowPath(), folder_ + "\\YZKSFT\\00001");

  // Linked: a second connect reports at once, on this thread, and neither
  // registers nor starts again.
  KSFT_TestClearCalls();
  // The second Connect returns 1 and reports connected a second time. The report is delivered on
  // the calling thread, with no second front registration or Init.
  const std::uint32_t self = yz::plat::current_thread_id();
  EXPECT_EQ(Exports::Connect(h), 1);
  ASSERT_EQ(Reports(h, CallbackConnected), 2u);
  EXPECT_EQ(HostLog::Get().All().back().thread, self);
  EXPECT_TRUE(CallsAt(kSlotRegisterFront).empty());
  EXPECT_TRUE(CallsAt(kSlotInit).empty());
}

TEST_F(KsftPlugin, ConnectRefusalsComeBeforeTheFactory) {
  struct Row {
    const char* what;
    std::string folder;
    bool servers;
    std::string account;
  };
  // Each row must make Connect fail with no vendor call. With "flow path over 127", 120 letters
  // plus a separator plus "\\YZKSFT\\00001" (13) already reach 134, whatever the folder's length.
  const Row rows[] = {
      {"no folder", "", true, "00001"},
      {"relative folder", "relative/dir", true, "00001"},
      {"no server", folder_, false, "00001"},
      {"account naming another folder", folder_, true, "..\\x"},
      {"flow path over 127", folder_ + "/" + std::string(120, 'a'), true, "00001"},
      // Taken by COM_Initialize whole, refused at connect.
      {"folder of 300 characters", folder_ + "/" + std::string(300, 'a'), true, "00001"},
  };
  for (const Row& r : rows) {
    // Initialize accepts every one of these folders; the refusal comes only at Connect.
    ASSERT_EQ(Exports::Initialize(r.folder.c_str()), 1);
    const int h = Exports::Create();
    const std::string account = MakePack({{{"BROKER", "9999"}, {"Account", r.account}, {"AccAtt", "3"}}});
    Exports::SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size()));
    if (r.servers) {
      const std::string servers = ServersPack();
      Exports::SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
    }
    KSFT_TestClearCalls();
    EXPECT_EQ(Exports::Connect(h), -1) << r.what;
    EXPECT_EQ(KSFT_TestCallCount(), 0) << r.what;
    // A handle whose connect was refused still deletes with 1.
    EXPECT_EQ(Exports::Delete(h), 1);
  }
}

// ---- request flow ---------------------------------------------------------------

TEST_F(KsftPlugin, ThreeRecordsTakeOddSerialsAndThreeReplies) {
  const int h = Linked();
  KSFT_TestClearCalls();
  // Three records in one pack under request 41. The vendor sees ids 1, 3 and 5, while each of the
  // three replies carries 41.
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}}, 41)), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 3));
  std::vector<int> ids;
  for (const KSFT_CallRecord& c : CallsAt(kSlotQryOrder)) ids.push_back(c.request_id);
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 5}));
  for (const Report& r : Replies(h, 4106)) EXPECT_EQ(r.req, 41);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

TEST_F(KsftPlugin, LoginSendsLoginThenInvestorUnderItsSerialAndOneReply) {
  const int h = Linked();
  KSFT_TestClearCalls();
  // The login and the investor query that follows it both go out under id 1, and the host gets one
  // reply.
  const Report reply = Login(h, 9);
  EXPECT_EQ(reply.req, 9);
  EXPECT_EQ(reply.err, 0) << reply.msg;
  const std::vector<KSFT_CallRecord> calls = KsftCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, kSlotLogin);
  EXPECT_EQ(calls[1].slot, kSlotQryInvestor);
  EXPECT_EQ(calls[0].request_id, 1);
  EXPECT_EQ(calls[1].request_id, 1);
  // The password reached the vendor (masked in the record) and is gone
  // from the plug-in after the reset of a disconnect.
  EXPECT_TRUE(WaitUntil([&] { return Replies(h, 256).size() == 1; }));
  EXPECT_EQ(Exports::DisConnect(h), 0);
  EXPECT_FALSE(Conn(h)->HoldsPassword());
  EXPECT_STREQ(Conn(h)->Account(), "00001");
  EXPECT_EQ(Conn(h)->AccAtt(), 3);
}

TEST_F(KsftPlugin, ServedAndUnservedNumbers) {
  const int h = Linked();
  KSFT_TestClearCalls();
  const std::string pack = MakePack({{{"a", "1"}}}, 12);
  // Func 999 is refused at once with -1 and no reply. Func 1536 is accepted and answered with an
  // empty reply, without any vendor call.
  EXPECT_EQ(Send(h, 999, pack), -1);
  EXPECT_EQ(Send(h, 1536, pack), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, 1));
  const Report empty = Replies(h, 1536).front();
  EXPECT_EQ(empty.req, 12);
  EXPECT_EQ(empty.err, 0);
  EXPECT_TRUE(empty.records.empty());
  EXPECT_EQ(KSFT_TestCallCount(), 0);
  EXPECT_TRUE(Replies(h, 999).empty());
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

TEST_F(KsftPlugin, BadSendDataIsRefusedWithNothingQueued) {
  const int h = Linked();
  const std::string good = MakePack({{{"a", "1"}}}, 3);
  // Text that is no package, a package short by 3 bytes, a package followed by 20 stray bytes, and
  // nothing at all (passed as null with length 0).
  const std::string rows[] = {
      std::string("garbage that is no package at all"),
      good.substr(0, good.size() - 3),
      good + good.substr(0, 20),
      std::string(),
  };
  KSFT_TestClearCalls();
  for (const std::string& data : rows) {
    EXPECT_EQ(Exports::Send(h, 0, 4106, data.empty() ? nullptr : data.data(), static_cast<int>(data.size())), -1)
        << Hex(data);
    EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  }
  // After the refusals a good pack still goes through once, so none of them left the connection
  // broken.
  EXPECT_EQ(Send(h, 4106, good), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  EXPECT_EQ(CallsAt(kSlotQryOrder).size(), 1u);
}

TEST_F(KsftPlugin, TwoPackagePackServesEveryRecord) {
  const int h = Linked();
  KSFT_TestClearCalls();
  // Two packages concatenated under one request number: three records, three vendor calls, three
  // replies.
  const std::string two = MakePack({{{"a", "1"}}}, 5) + MakePack({{{"a", "2"}}, {{"a", "3"}}}, 5);
  EXPECT_EQ(Send(h, 4106, two), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 3));
  EXPECT_EQ(CallsAt(kSlotQryOrder).size(), 3u);
}

TEST_F(KsftPlugin, QueryRefusedForFlowControlGoesAgain) {
  // One query a second: of two orders queries sent together the second is
  // refused (-3) until the second has passed, then goes again.
  std::string s = KsftScenario();
  // The limit line is inserted before the front line of the scenario, and the broker is restarted
  // with it.
  s.insert(s.find("front tcp"), "limits in_flight=0 qps=1\n");
  StartBroker(s);
  const int h = Linked();
  Login(h);
  KSFT_TestClearCalls();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}, {{"a", "2"}}}, 21)), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 2));
  std::map<int, std::vector<int>> results;  // request id -> its results in order
  // Calls are grouped by request id. A refused query is retried under the same id, so an id's list
  // holds its -3 results and then its final 0.
  for (const KSFT_CallRecord& c : CallsAt(kSlotQryOrder)) results[c.request_id].push_back(c.result);
  ASSERT_EQ(results.size(), 2u);
  std::size_t refused = 0;
  for (const auto& [id, r] : results) {
    EXPECT_EQ(r.back(), 0) << "id " << id;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) EXPECT_EQ(r[i], -3) << "id " << id;
    refused += r.size() - 1;
  }
  EXPECT_GT(refused, 0u);
  ASSERT_EQ(Replies(h, 4106).size(), 2u);
  for (const Report& r : Replies(h, 4106)) EXPECT_EQ(r.err, 0) << r.msg;
}

TEST_F(KsftPlugin, FrontRefusingForEverIsAnsweredWithinTheTimeOut) {
  const int h = Linked();
  Login(h);
  // A 300 ms session time-out. The session then refuses 1000 sends with -3, more than the time-out
  // allows to be retried.
  Conn(h)->SetSessionTimeoutMs(300);
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(broker_->refuse_sends(sessions[0], 1000, -3));
  long long took = 0;
  const Report r = SendUntilRefused(h, 4106, MakePack({{{"a", "1"}}}, 22), took);
  // The answer must come no sooner than the time-out and well before Scaled(3000). Its text must
  // carry the vendor's -3.
  EXPECT_LT(took, Scaled(3000));
  EXPECT_GE(took, 300);
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.req, 22);
  EXPECT_NE(r.msg.find("error=-3"), std::string::npos) << r.msg;
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

TEST_F(KsftPlugin, FrontLostAnswersTheExecutedRequestBeforeTheLoss) {
  const int h = Linked();
  Login(h);
  // The broker delays its answers, so the query is still unanswered when its session is dropped.
  yz::sim::broker::Fault slow;
  slow.type = yz::sim::broker::FaultType::delay;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(5000));
  broker_->add_fault(slow);
  KSFT_TestClearCalls();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 23)), 1);
  ASSERT_TRUE(WaitUntil([&] { return !CallsAt(kSlotQryOrder).empty(); }));
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  std::vector<Report> all = HostLog::Get().All();
  // all.size() marks "not found"; the loop keeps the first 4106 answer and the first loss report.
  std::size_t answer = all.size(), loss = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == CallbackData && all[i].func == 4106 && answer == all.size()) answer = i;
    if (all[i].kind == CallbackDisconnected && loss == all.size()) loss = i;
  }
  ASSERT_LT(answer, all.size());
  EXPECT_LT(answer, loss);
  EXPECT_EQ(all[answer].err, -1);
  EXPECT_EQ(all[answer].req, 23);
  // The exact text of the answer made for a request left unanswered by a front loss, naming its
  // function and request numbers.
  EXPECT_EQ(all[answer].msg, "前置断开，请求未应答(功能号4106，请求号23)");
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

// A query still queued when the front goes (sent after the worker has the
// loss in its queue): the loss answers it too, once, before the loss is
// reported; the vendor's refusal that follows answers nothing.
TEST_F(KsftPlugin, FrontLostAnswersTheQueuedRequestToo) {
  const int h = Linked();
  Login(h);
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  std::atomic<bool> done{false};
  // Runs once, on the answer to request 24. It sends 25, drops the session, and waits until the
  // receiver holds a record, so the loss is queued before 25 is sent.
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.handle != h || r.kind != CallbackData || r.req != 24 || done.load()) return;
    // Queued behind the delivery in hand; the loss comes before it is sent.
    EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 25)), 1);
    EXPECT_TRUE(broker_->drop(sessions[0]));
    EXPECT_TRUE(WaitUntil([&] { return Conn(h)->Spi().Replies().Count() > 0; }));
    done = true;
  });
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 24)), 1);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  HostLog::Get().SetHook(nullptr);
  const std::vector<Report> all = HostLog::Get().All();
  std::size_t loss = all.size(), queued = all.size();
  int answers = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == CallbackDisconnected && loss == all.size()) loss = i;
    if (all[i].kind == CallbackData && all[i].req == 25) {
      queued = i;
      ++answers;
    }
  }
  // Request 25's answer must come before the loss report and carry the same front-loss text.
  ASSERT_LT(queued, loss);
  EXPECT_EQ(all[queued].err, -1);
  EXPECT_EQ(all[queued].msg, "前置断开，请求未应答(功能号4106，请求号25)");
  // The front back and a login answered: nothing more for it.
  ASSERT_TRUE(WaitReports(h, CallbackConnected, 2));
  // Reconnected, the test logs in again; this is the second reply to 256 after the one from Login.
  ASSERT_EQ(Send(h, 256, MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "MTIzNDU2"}}}, 99)), 1);
  ASSERT_TRUE(WaitReplies(h, 256, 2));
  int after = 0;
  for (const Report& r : HostLog::Get().All()) after += r.kind == CallbackData && r.req == 25 ? 1 : 0;
  // Request 25 is answered exactly once, both before the reconnect and after the login that
  // follows it.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

TEST_F(KsftPlugin, RequestsWhileTheFrontIsDownAreSentAndRefusedAtOnce) {
  const int h = Linked();
  // Long enough that an answer within it is no time-out's.
  Conn(h)->SetSessionTimeoutMs(static_cast<std::uint32_t>(Scaled(60000)));
  // The fronts refuse new connections: after the loss the link stays down.
  broker_->refuse_connections(0, -1);
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  KSFT_TestClearCalls();
  // Not held for the front: it goes to the vendor, which refuses it, and
  // the refusal is the answer, well within the host's own wait.
  const auto start = Clock::now();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 31)), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  EXPECT_LT(MsSince(start), Scaled(3000));
  ASSERT_EQ(CallsAt(kSlotQryOrder).size(), 1u);
  // The vendor's call returns a negative result, and that refusal becomes the host's -1 answer.
  EXPECT_LT(CallsAt(kSlotQryOrder).front().result, 0);
  const Report r = Replies(h, 4106).front();
  EXPECT_EQ(r.req, 31);
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  // New connections are accepted again so later tests are not left without a front.
  broker_->refuse_connections(0, 0);
}

TEST_F(KsftPlugin, FailedVendorCallIsAnsweredAtOnce) {
  const int h = Linked();
  // Long enough that an answer within it is no time-out's.
  Conn(h)->SetSessionTimeoutMs(static_cast<std::uint32_t>(Scaled(60000)));
  broker_->refuse_connections(0, -1);
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  // The plug-in hears of a front that the vendor does not have: the vendor
  // refuses the call (-1, not connected), which no later pass would change.
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 0, nullptr, 0, nullptr, 0, 1), 0);
  ASSERT_TRUE(WaitReports(h, CallbackConnected, 2));
  KSFT_TestClearCalls();
  const auto start = Clock::now();
  // The send is answered with the vendor's -1 carried in the text, after exactly one vendor call.
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 35)), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  EXPECT_LT(MsSince(start), Scaled(30000));
  const Report r = Replies(h, 4106).front();
  EXPECT_EQ(r.req, 35);
  EXPECT_EQ(r.err, -1);
  EXPECT_NE(r.msg.find("error=-1"), std::string::npos) << r.msg;
  const std::vector<KSFT_CallRecord> calls = CallsAt(kSlotQryOrder);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, -1);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->refuse_connections(0, 0);
}

TEST_F(KsftPlugin, ErrorAnswerEndsItsRequest) {
  const int h = Linked();
  Login(h);
  yz::sim::broker::Fault slow;
  slow.type = yz::sim::broker::FaultType::delay;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(3000));
  broker_->add_fault(slow);
  KSFT_TestClearCalls();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 24)), 1);
  ASSERT_TRUE(WaitUntil([&] { return !CallsAt(kSlotQryOrder).empty(); }));
  const int id = CallsAt(kSlotQryOrder).front().request_id;
  ks::CThostFtdcRspInfoField info{};
  info.ErrorID = 90;
  std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "%s", "请求被拒绝");
  // The error answer of another id, a trade return, and an order push that
  // names the query's id (an order placed elsewhere) change nothing.
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 62, nullptr, 0, &info, id + 100, 1), 0);
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 64, nullptr, 0, nullptr, 0, 1), 0);
  ks::CThostFtdcOrderField order{};
  order.RequestID = id;
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 63, &order, sizeof order, nullptr, 0, 1), 0);
  // The error answer with the query's own id ends it; the reply's text is the injected ErrorMsg.
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 62, nullptr, 0, &info, id, 1), 0);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  const Report r = Replies(h, 4106).front();
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.req, 24);
  EXPECT_EQ(r.msg, "请求被拒绝");
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

TEST_F(KsftPlugin, RefusalTextIsCutOnACharacter) {
  const int h = Linked();
  Login(h);
  yz::sim::broker::Fault slow;
  slow.type = yz::sim::broker::FaultType::delay;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(3000));
  broker_->add_fault(slow);
  KSFT_TestClearCalls();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 25)), 1);
  ASSERT_TRUE(WaitUntil([&] { return !CallsAt(kSlotQryOrder).empty(); }));
  // A text that fills all 256 bytes with two-byte characters, unterminated:
  // 255 bytes would split the last one.
  ks::CThostFtdcRspInfoField info{};
  info.ErrorID = 1;
  // 128 copies of a two-byte character fill the 256 bytes with no terminator.
  for (std::size_t i = 0; i < sizeof info.ErrorMsg; i += 2) std::memcpy(info.ErrorMsg + i, "错", 2);
  // Slot 23, injected with the query's own id and error 1, ends the query.
  ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), 23, nullptr, 0, &info,
                                    CallsAt(kSlotQryOrder).front().request_id, 1),
            0);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  const Report r = Replies(h, 4106).front();
  EXPECT_EQ(r.err, -1);
  // 254 bytes, 127 whole characters: the 128th is dropped whole instead of being split.
  EXPECT_EQ(r.msg.size(), 254u);
  EXPECT_EQ(r.msg.substr(0, 2), "错");
  broker_->clear_faults();
}

TEST_F(KsftPlugin, WorkerThatThrowsReportsTheLossAndRefusesSends) {
  const int h = Linked();
  // A request executed without a vendor object is a programming error: the
  // worker ends, the host hears the connection is lost, sends are refused.
  Conn(h)->Api().ReleaseVendor();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 26)), 1);
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  // The worker has ended; a later send returns -1 and queues nothing.
  EXPECT_TRUE(WaitUntil([&] { return Conn(h)->Ended(); }));
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 27)), -1);
  // The request the worker was sending is answered once, as at a front loss.
  const std::vector<Report> answers = Replies(h, 4106);
  // Request 26, the one in hand when the worker ended, gets exactly one answer with error -1.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].req, 26);
  EXPECT_EQ(answers[0].err, -1);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// A host callback that throws, with a query still queued: the life after
// the fault through the exports (fault_life.h), with the reconnect made
// inside the loss report and after it.
TEST_F(KsftPlugin, LifeAfterAThrowingHostCallback) {
  // Run once for each reconnect placement; the host log is cleared so each pass counts only its
  // own reports.
  for (AfterFault how : {AfterFault::kInsideReport, AfterFault::kAfterReport}) {
    SCOPED_TRACE(how == AfterFault::kInsideReport ? "inside the report" : "after the report");
    HostLog::Get().Clear();
    const int h = Linked();
    Login(h);
    FaultDrive d;
    d.handle = h;
    d.queryFunc = 4106;
    // The drive's lambdas send queries, logins, connects and disconnects through the exports for
    // this handle.
    d.query = [this, h](int req) { return Send(h, 4106, MakePack({{{"a", "1"}}}, req)); };
    d.login = [this, h](int req) {
      return Send(h, 256, MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "MTIzNDU2"}}}, req));
    };
    d.connect = [h] { return Exports::Connect(h); };
    d.disconnect = [h] { return Exports::DisConnect(h); };
    CheckLifeAfterFault(d, how);
    EXPECT_EQ(Exports::Delete(h), 1);
  }
}

// ---- lifetime -----------------------------------------------------------------

TEST_F(KsftPlugin, SendsWhileTheFrontDropsAndTheHostReconnects) {
  const int h = Linked();
  Login(h);
  const std::string query = MakePack({{{"a", "1"}}}, 9);
  StressDrive d;
  d.handle = h;
  d.send = [h, &query] { return Exports::Send(h, 0, 4106, query.data(), static_cast<int>(query.size())); };
  // The drop closes every live session at the broker.
  d.drop = [this] {
    for (std::int64_t s : broker_->sessions()) broker_->drop(s);
  };
  d.connect = [h] { return Exports::Connect(h); };
  d.disconnect = [h] { return Exports::DisConnect(h); };
  // Returns true only when a new reply to 256 arrives and it carries error 0.
  d.login = [this, h] {
    const std::size_t before = Replies(h, 256).size();
    if (Send(h, 256, MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "MTIzNDU2"}}}, 8)) != 1) {
      return false;
    }
    return WaitReplies(h, 256, before + 1) && Replies(h, 256).back().err == 0;
  };
  SendsDropsAndReconnects(d);
  EXPECT_EQ(Exports::Delete(h), 1);
}

TEST_F(KsftPlugin, DeleteAmidTraffic) {
  const int h = Linked();
  Login(h);
  std::atomic<bool> stop{false};
  // Sends a two-record pack every 200 µs until stopped or until a send is refused.
  std::thread sender([&] {
    const std::string pack = MakePack({{{"a", "1"}}, {{"a", "2"}}}, 1);
    while (!stop.load()) {
      if (Send(h, 4106, pack) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(WaitReplies(h, 4106, 4));
  // Deleted while the sender is still running, once at least four replies have come in.
  EXPECT_EQ(Exports::Delete(h), 1);
  stop.store(true);
  sender.join();
  EXPECT_EQ(Exports::Send(h, 0, 4106, "x", 1), -1);
  // A deleted handle refuses sends; the app's parked connections are reaped down to none.
  EXPECT_TRUE(WaitUntil([] { return Ksft::CYZTradeKsftApp::Instance().ReapParked() == 0; }));
}

TEST_F(KsftPlugin, DisConnectInsideTheCallback) {
  const int h = Linked();
  std::atomic<int> inside{0};
  // On the first data answer to 4106, DisConnect is called from inside the host callback and must
  // return 0.
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.handle == h && r.kind == CallbackData && r.func == 4106 && inside.fetch_add(1) == 0) {
      EXPECT_EQ(Exports::DisConnect(h), 0);
    }
  });
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 2)), 1);
  ASSERT_TRUE(WaitUntil([&] { return inside.load() >= 1; }));
  HostLog::Get().SetHook(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Conn(h)->Ended(); }));
  // Connected again after the disconnect from inside.
  EXPECT_EQ(Exports::Connect(h), 1);
  EXPECT_TRUE(WaitReports(h, CallbackConnected, 2));
  EXPECT_EQ(Exports::Delete(h), 1);
}

TEST_F(KsftPlugin, DisConnectAndConnectInsideTheCallbackConnectsAgain) {
  const int h = Linked();
  std::atomic<int> inside{0};
  std::atomic<int> connected{0};
  std::atomic<bool> done{false};
  // DisConnect then Connect, both inside the callback; the Connect must return 1.
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.handle == h && r.kind == CallbackData && r.func == 4106 && inside.fetch_add(1) == 0) {
      EXPECT_EQ(Exports::DisConnect(h), 0);
      connected = Exports::Connect(h);
      done = true;
    }
  });
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 2)), 1);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  HostLog::Get().SetHook(nullptr);
  ASSERT_EQ(connected.load(), 1);
  // The worker goes on: the connect is reported and later requests are sent.
  ASSERT_TRUE(WaitReports(h, CallbackConnected, 2));
  // The worker has not ended; after a login, request 3 is sent and answered.
  EXPECT_FALSE(Conn(h)->Ended());
  Login(h);
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 3)), 1);
  ASSERT_TRUE(WaitUntil([&] {
    for (const Report& r : Replies(h, 4106)) {
      if (r.req == 3) return true;
    }
    return false;
  }));
  EXPECT_EQ(Exports::Delete(h), 1);
}

TEST_F(KsftPlugin, DeleteOrReleaseInsideTheCallbackDoesNotWait) {
  enum class Call { kDelete, kRelease, kConnect };
  // Connect runs first, then Delete and Release. Each is called inside the first data report and
  // timed.
  for (Call call : {Call::kConnect, Call::kDelete, Call::kRelease}) {
    HostLog::Get().Clear();
    const int h = Linked();
    std::atomic<int> inside{0};
    // -1 until the hook has run.
    std::atomic<long long> took{-1};
    HostLog::Get().SetHook([&](const Report& r, const char*, int) {
      if (r.handle != h || r.kind != CallbackData || inside.fetch_add(1) != 0) return;
      const auto start = Clock::now();
      int result = 0;
      int expected = 0;
      switch (call) {
        case Call::kDelete: result = Exports::Delete(h), expected = 1; break;
        case Call::kRelease: result = Exports::Release(), expected = 0; break;
        // Linked: reported at once, on this (the worker's) thread.
        case Call::kConnect: result = Exports::Connect(h), expected = 1; break;
      }
      EXPECT_EQ(result, expected);
      took.store(MsSince(start));
    });
    EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, 2)), 1);
    ASSERT_TRUE(WaitUntil([&] { return took.load() >= 0; }));
    HostLog::Get().SetHook(nullptr);
    // Each call must return within the prompt bound instead of waiting on the worker whose
    // callback is running.
    EXPECT_LT(took.load(), yz::test::PromptMs(1000, 5000)) << static_cast<int>(call);
    // The connect case reports connected a second time and is then deleted here, so every case
    // ends with a handle that refuses Connect.
    if (call == Call::kConnect) {
      EXPECT_EQ(Reports(h, CallbackConnected), 2u);
      EXPECT_EQ(Exports::Delete(h), 1);
    }
    EXPECT_EQ(Exports::Connect(h), -1);
    EXPECT_TRUE(WaitUntil([] { return Ksft::CYZTradeKsftApp::Instance().ReapParked() == 0; }));
  }
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test
