// Session traffic against sim/tradesrv serving packs, over TLS (exchange,
// then the YZTradeSSL stand-in against OpenSSL) and over a plain link, as one
// suite run for both: function 0, split and cut answers, a stall, push
// kinds, the synchronous rendezvous (the sender reading its own answer, the
// callbacks left to the receive thread; its look before it sleeps, which
// keeps the time-out and costs nothing for slow answers), a wrong checksum,
// a close mid-answer and reconnect, the promptness of the first answer, of
// an answer after a quiet spell and of a stop, and time-outs under the fake
// clock.  Native only.
#include <gtest/gtest.h>

#include <YZTradeSSL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "tls_certs.h"
#include "trade_fixture.h"
#include "traffic_fixture.h"
#include "yz/comm/result.h"
#include "yz/pack/package_hub.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"

namespace {

namespace plat = yz::plat;
namespace hub = yz::pack::hub;
using yz::comm::CYZTradeComm;
using yz::test::CallRecord;

constexpr uint32_t kConId = 43981;
constexpr int kHandle = 7;

enum class Link { Tls, Plain };

std::string LinkName(const ::testing::TestParamInfo<Link>& info) {
  return info.param == Link::Tls ? "Tls" : "Plain";
}

class TradeTrafficSrv : public ::testing::TestWithParam<Link> {
 protected:
  static void SetUpTestSuite() { yz::test::StartSockets(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    yz::sim::TradeScript sc = yz::test::Script("packs.txt");
    if (GetParam() == Link::Tls) {
      if (!certs_) {
        certs_ = new yz::test::TlsCerts;
        why_ = certs_->Make();
      }
      YZ_REQUIRE_PEER(why_.empty(), why_);
      sc.certFile = certs_->ServerCert();
      sc.keyFile = certs_->ServerKey();
      void* ctx = SSL_CTX_initialize(certs_->Ca().c_str(), "", "", 0, 0);
      ASSERT_NE(ctx, nullptr);
      yz::comm::SetTlsContext(ctx);
    } else {
      sc.gateway = true;
    }
    ASSERT_NE(server_.Start(sc), 0);
    comm_ = std::make_shared<yz::test::TestSession>();
    yz::comm::_tagServerItem item = yz::test::ServerEntry(server_.port());
    comm_->SetServerKind(GetParam() == Link::Tls ? CYZTradeComm::kTradeServer : CYZTradeComm::kGatewayServer);
    comm_->SetServerList(&item, 1);
    comm_->SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(5000)));
    comm_->SetHandleNo(kHandle);
    comm_->SetCallBack(&cb_);
    ASSERT_EQ(comm_->ComConnect(), 0);
  }

  void TearDown() override {
    if (comm_) comm_->Shutdown();
    comm_.reset();
    server_.Stop();
    yz::comm::SetTlsContext(nullptr);
  }

  // Function 0 with a block; waits for its answer.  The request number.
  int Login() {
    unsigned char block[CYZTradeComm::kConnectRequestSize];
    for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i);
    const std::size_t before = cb_.Count();
    const int req = comm_->ComSend(kHandle, 0, 0, 0, 0, block, 0);
    EXPECT_GT(req, 0);
    EXPECT_TRUE(cb_.WaitCount(before + 1));
    EXPECT_EQ(comm_->GetConID(), kConId);
    return req;
  }

  int Send(uint16_t funcId, int sync = 0) {
    hub::CPackage pack;
    pack.AddField("Code");
    pack.NewRecord();
    pack.SetFieldValue("Code", "600000");
    pack.AddRecord();
    return comm_->ComSend(kHandle, 1, 11, 22, funcId, &pack, sync);
  }

  // The calls after the first `from`.
  std::vector<CallRecord> CallsFrom(std::size_t from) const {
    auto calls = cb_.Calls();
    return std::vector<CallRecord>(calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end());
  }

  static yz::test::TlsCerts* certs_;
  static std::string why_;
  yz::sim::TradeServer server_;
  // The callback object outlives the session, whose thread calls it.
  yz::test::RecordingCallBack cb_;
  std::shared_ptr<yz::test::TestSession> comm_;
};

yz::test::TlsCerts* TradeTrafficSrv::certs_ = nullptr;
std::string TradeTrafficSrv::why_;

TEST_P(TradeTrafficSrv, FunctionZeroSetsConIdAndKeeps217Bytes) {
  yz::test::LogCapture capture;
  // Nothing but function 0 goes out while the ConID is 0.
  EXPECT_EQ(Send(120), yz::comm::kSendFailed);
  EXPECT_EQ(comm_->ComSend(kHandle, 0, 0, 0, 0, nullptr, 0), 0);
  const int req0 = Login();
  ASSERT_TRUE(yz::test::WaitUntil([&] { return server_.RequestCount() == 1; }));
  const auto first = server_.Requests()[0];
  EXPECT_EQ(first.funcId, 0);
  EXPECT_EQ(first.reqNum, req0);
  EXPECT_EQ(first.conId, 0u);
  EXPECT_EQ(first.pieces, 0x81);
  ASSERT_EQ(first.bytes.size(), 16u + CYZTradeComm::kConnectRequestSize);
  EXPECT_EQ(static_cast<unsigned char>(first.bytes[16 + 300]), 300 & 0xFF);

  const CallRecord answer = cb_.Calls()[0];
  EXPECT_EQ(answer.what, 'L');
  EXPECT_EQ(answer.funcId, 0);
  EXPECT_EQ(answer.reqNum, req0);
  char key[9];
  EXPECT_EQ(comm_->GetPackKey(key), 8);
  EXPECT_STREQ(key, "KEY12345");
  EXPECT_EQ(comm_->GetToday(), 20261215);
  // The server wrote 300 bytes (byte i = i * 13 + 1 from 14 on); 217 are kept.
  EXPECT_EQ(comm_->GetConnectAnswer()[216], static_cast<uint8_t>(216 * 13 + 1));
  int logged = 0;
  for (const auto& t : capture.Texts("YZTradeMng", "WARNING")) logged += t == "保存连接协议返回的会话号：ConID=43981";
  EXPECT_EQ(logged, 1);

  // Requests now carry the ConID.
  const int req = Send(151);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(cb_.WaitCount(2));
  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].conId, kConId);
  EXPECT_EQ(reqs[1].reqNum, req);
}

TEST_P(TradeTrafficSrv, TwoPackagesOfOneRequestGivePartThenLast) {
  Login();
  const std::size_t from = cb_.Count();
  const int req = Send(120);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(cb_.WaitCount(from + 2));
  const auto calls = CallsFrom(from);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, 'P');
  EXPECT_EQ(calls[1].what, 'L');
  EXPECT_EQ(calls[0].reqNum, req);
  EXPECT_EQ(calls[1].reqNum, req);
  EXPECT_NE(calls[0].pos, calls[1].pos);
  yz::comm::_tagReqAtt att;
  ASSERT_EQ(comm_->GetAnswers().GetReqAtt(calls[0].pos, &att), 0);
  EXPECT_EQ(att.IsLast, 0);
  ASSERT_EQ(comm_->GetAnswers().GetReqAtt(calls[1].pos, &att), 0);
  EXPECT_EQ(att.IsLast, 1);
  EXPECT_EQ(att.nParam1, 11);
  EXPECT_EQ(comm_->GetQueue().GetCount(), 0);
}

TEST_P(TradeTrafficSrv, AnswerCutAtEveryOffsetSegmentedOrStalledIsDeliveredOnce) {
  Login();
  // The answers to 130: one package of one record; the n-th is cut at offset
  // n, so its length in requests reaches every offset.
  std::size_t from = cb_.Count();
  ASSERT_GT(Send(130), 0);
  ASSERT_TRUE(cb_.WaitCount(from + 1));
  const int length = CallsFrom(from)[0].length;
  ASSERT_GT(length, 16);
  for (int cut = 2; cut < length; ++cut) {
    from = cb_.Count();
    const int req = Send(130);
    ASSERT_GT(req, 0);
    ASSERT_TRUE(cb_.WaitCount(from + 1)) << cut;
    EXPECT_EQ(CallsFrom(from)[0].reqNum, req) << cut;
  }
  // Cut into wire segments (over TLS: inside its record), and stalled after
  // 20 bytes for 1.5 s: each delivered once, and nothing came twice before.
  for (uint16_t funcId : {131, 132}) {
    from = cb_.Count();
    const int req = Send(funcId);
    ASSERT_TRUE(cb_.WaitCount(from + 1)) << funcId;
    const auto calls = CallsFrom(from);
    ASSERT_EQ(calls.size(), 1u) << funcId;
    EXPECT_EQ(calls[0].what, 'L');
    EXPECT_EQ(calls[0].reqNum, req);
  }
  EXPECT_EQ(comm_->GetQueue().GetCount(), 0);
}

TEST_P(TradeTrafficSrv, StallMidPackageThenLocalDisconnectReturnsAtOnce) {
  Login();
  const std::size_t from = cb_.Count();
  ASSERT_GT(Send(160), 0);
  ASSERT_TRUE(yz::test::WaitUntil([&] { return server_.Faults() == 1; }));
  // Let the receive thread get into its read of the cut package.
  // The receive thread has taken the bytes off the socket: on a plain link
  // into its buffer, over TLS into the read that waits for the rest of the
  // record.
  ASSERT_TRUE(yz::test::WaitUntil([&] { return !yz::test::WaitReadable(comm_->GetHandle(), 0); }));
  const auto start = yz::test::Clock::now();
  EXPECT_EQ(comm_->ComDisConnect(), 0);
  EXPECT_LT(yz::test::MsSince(start), yz::test::PromptMs(500, 5000));
  EXPECT_EQ(comm_->IsConnected(), 0);
  // The receive thread is not left blocked in that read: it stops at once.
  const auto stop = yz::test::Clock::now();
  comm_->StopRecvThread();
  EXPECT_LT(yz::test::MsSince(stop), yz::test::Scaled(2000));
  EXPECT_EQ(cb_.Count(), from);  // a local disconnect is no lost link
}

TEST_P(TradeTrafficSrv, PushKinds) {
  Login();
  struct Case {
    const char* name;
    uint16_t request;
    int funcId;
    bool ownReqNum;
    int push;
    int at33;
  } cases[] = {
      {"311 with PushDataFlag 3 is an answer", 601, 311, false, 0, 0},
      {"312 with PushDataFlag 3", 602, 312, false, 3, 0},
      {"PushDataFlag 3 and PushDataType 5 give 5", 603, 312, false, 5, 0},
      {"no values, request number not outstanding: orphan", 604, 312, false, 2, 0},
      {"ErrCode -2: 0, and -2 at offset 33", 605, 605, true, 0, -2},
      {"no values, outstanding: 0", 606, 606, true, 0, 0},
  };
  for (const Case& c : cases) {
    const std::size_t from = cb_.Count();
    const int req = Send(c.request);
    ASSERT_GT(req, 0) << c.name;
    ASSERT_TRUE(cb_.WaitCount(from + 1)) << c.name;
    const CallRecord r = CallsFrom(from)[0];
    EXPECT_EQ(r.what, 'L') << c.name;
    EXPECT_EQ(r.funcId, c.funcId) << c.name;
    EXPECT_EQ(r.reqNum, c.ownReqNum ? req : 0) << c.name;
    EXPECT_EQ(r.push, c.push) << c.name;
    EXPECT_EQ(r.at33, c.at33) << c.name;
  }
}

TEST_P(TradeTrafficSrv, SyncRequestReturnsPositionAndLateAnswerReachesOnAnsLast) {
  Login();
  const std::size_t from = cb_.Count();
  const int pos = Send(140, 1);
  ASSERT_GT(pos, 0);
  yz::comm::_tagReqAtt att;
  ASSERT_EQ(comm_->GetAnswers().GetReqAtt(static_cast<yz::comm::POSITION>(pos), &att), 0);
  EXPECT_EQ(att.lFuncID, 140);
  EXPECT_EQ(att.nParam1, 0);  // synchronous requests carry no caller values
  EXPECT_EQ(cb_.Count(), from);
  // The answer taken, the request is no longer outstanding.
  EXPECT_EQ(comm_->GetQueue().TouchRequest(att.ReqNum), -6);
  EXPECT_EQ(comm_->GetQueue().GetCount(), 0);

  // 142 is answered after 1500 ms: the wait ends first with -18.
  comm_->SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(300)));
  ASSERT_LT(yz::test::Scaled(300), 1500);
  EXPECT_EQ(Send(142, 1), yz::comm::kTimeOut);
  ASSERT_TRUE(cb_.WaitCount(from + 1));
  const CallRecord late = CallsFrom(from)[0];
  EXPECT_EQ(late.what, 'L');
  EXPECT_EQ(late.funcId, 142);
  EXPECT_EQ(comm_->GetQueue().GetCount(), 0);
}

// The look a synchronous sender makes before it sleeps leaves the time-out
// as it was: after quick answers (the look made) and after a time-out (none
// made), a wait for a late answer ends with -18 no sooner than the time-out
// and promptly after it, and the late answer still reaches OnAnsLast.
TEST_P(TradeTrafficSrv, SyncTimeOutIsKeptWithAndWithoutTheLook) {
  Login();
  const int timeoutMs = yz::test::Scaled(300);
  ASSERT_LT(timeoutMs, 1500);
  for (const bool lookFirst : {true, false}) {
    SCOPED_TRACE(lookFirst ? "after quick answers" : "after a time-out");
    comm_->SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(5000)));
    if (lookFirst) {
      for (int i = 0; i < 3; ++i) {
        const int pos = Send(140, 1);
        ASSERT_GT(pos, 0);
        comm_->GetAnswers().FreeChain(static_cast<yz::comm::POSITION>(pos));
      }
    }
    const std::size_t from = cb_.Count();
    comm_->SetTimeOut(static_cast<uint16_t>(timeoutMs));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(142, 1), yz::comm::kTimeOut);
    const long long waitedMs = yz::test::MsSince(start);
    EXPECT_GE(waitedMs, timeoutMs);
    EXPECT_LT(waitedMs, timeoutMs + yz::test::PromptMs(1000, 1200));
    ASSERT_TRUE(cb_.WaitCount(from + 1));
    EXPECT_EQ(CallsFrom(from)[0].what, 'L');
    EXPECT_EQ(CallsFrom(from)[0].funcId, 142);
  }
}

// A synchronous sender looks for its answer before it sleeps only while
// answers come quickly: once one was slow it sleeps at once, so waits for a
// slow server (143, answered after 2 ms) cost it next to no processor time;
// a look before each would spend up to CYZTradeComm::kSyncLookUs a wait.
// What a wait costs without a look is taken from quick answers (140) that
// each follow a slow one (no look is made for them); the slow waits may
// cost that, one look (the first, after quick answers), and half a look
// each (a slow wait's sleep and wake cost more than a quick one's, the more
// so on a loaded machine).  The cheapest of a few rounds counts: the fault
// costs its looks in every round, while a starved machine rarely inflates
// all of them.
TEST_P(TradeTrafficSrv, SlowSyncAnswersCostTheSenderNoCore) {
  Login();
  constexpr int kWaits = 40;
  constexpr int kRounds = 5;
  constexpr std::uint64_t kLookUs = CYZTradeComm::kSyncLookUs;
  // One synchronous request; its answer freed.  The processor time it took.
  auto wait = [&](uint16_t funcId) {
    const std::uint64_t before = plat::thread_cpu_us();
    const int pos = Send(funcId, 1);
    const std::uint64_t used = plat::thread_cpu_us() - before;
    EXPECT_GT(pos, 0) << funcId;
    if (pos > 0) comm_->GetAnswers().FreeChain(static_cast<yz::comm::POSITION>(pos));
    return used;
  };
  std::uint64_t bestOverUs = UINT64_MAX, bestSlowUs = 0, bestQuickUs = 0;
  for (int round = 0; round < kRounds && bestOverUs != 0; ++round) {
    std::uint64_t quickUs = 0, slowUs = 0;
    for (int i = 0; i < kWaits; ++i) {
      wait(143);
      quickUs += wait(140);
    }
    for (int i = 0; i < 3; ++i) wait(140);
    for (int i = 0; i < kWaits; ++i) slowUs += wait(143);
    if (HasFailure()) return;
    const std::uint64_t allowed = quickUs + kLookUs + kWaits * kLookUs / 2;
    const std::uint64_t overUs = slowUs > allowed ? slowUs - allowed : 0;
    if (overUs < bestOverUs) {
      bestOverUs = overUs;
      bestSlowUs = slowUs;
      bestQuickUs = quickUs;
    }
  }
  EXPECT_EQ(bestOverUs, 0u) << "cheapest of " << kRounds << " rounds: " << bestSlowUs
                            << " us of processor for " << kWaits << " slow answers, " << bestQuickUs
                            << " us for " << kWaits << " quick ones";
}

// Notes the thread of every answer call that is not on the given one.
class ThreadCheckingCallBack : public yz::test::RecordingCallBack {
 public:
  int OnAnsLast(int hCom, yz::comm::POSITION pos, int push, yz::comm::_tagAnsNode* node) override {
    Check();
    return RecordingCallBack::OnAnsLast(hCom, pos, push, node);
  }
  int OnAnsPart(int hCom, yz::comm::POSITION pos, int push, yz::comm::_tagAnsNode* node) override {
    Check();
    return RecordingCallBack::OnAnsPart(hCom, pos, push, node);
  }
  std::atomic<uint32_t> expected{0};
  std::atomic<int> elsewhere{0};

 private:
  void Check() {
    if (plat::current_thread_id() != expected.load()) ++elsewhere;
  }
};

// A synchronous sender that reads the connection itself takes only its own
// last answer: the first piece of a two-piece answer and a push that comes
// before the answer reach the callback object on the receive thread, in
// order, and the wait still returns the last piece's position.
TEST_P(TradeTrafficSrv, SyncSenderLeavesOtherPackagesToTheReceiveThread) {
  Login();
  ThreadCheckingCallBack checking;
  checking.expected = comm_->RecvThreadId();
  comm_->SetCallBack(&checking);
  for (int round = 0; round < 20; ++round) {
    const std::size_t from = checking.Count();
    // Two pieces, the first not last: OnAnsPart, then the rendezvous.
    const int pos = Send(120, 1);
    ASSERT_GT(pos, 0) << round;
    yz::comm::_tagReqAtt att;
    ASSERT_EQ(comm_->GetAnswers().GetReqAtt(static_cast<yz::comm::POSITION>(pos), &att), 0);
    EXPECT_EQ(att.lFuncID, 120);
    EXPECT_EQ(att.IsLast, 1);
    ASSERT_TRUE(checking.WaitCount(from + 1));
    // A push (request number 0) answered ahead of the synchronous request.
    ASSERT_GT(Send(601), 0);
    const int second = Send(140, 1);
    ASSERT_GT(second, 0) << round;
    ASSERT_EQ(comm_->GetAnswers().GetReqAtt(static_cast<yz::comm::POSITION>(second), &att), 0);
    EXPECT_EQ(att.lFuncID, 140);
    ASSERT_TRUE(checking.WaitCount(from + 2));
    const auto calls = checking.Calls();
    ASSERT_EQ(calls.size(), from + 2) << round;
    EXPECT_EQ(calls[from].what, 'P');
    EXPECT_EQ(calls[from].funcId, 120);
    EXPECT_EQ(calls[from + 1].what, 'L');
    EXPECT_EQ(calls[from + 1].funcId, 311);
  }
  EXPECT_EQ(checking.elsewhere.load(), 0);
  comm_->SetCallBack(&cb_);
}

// The receive thread starts on a connected session: the first answer does
// not wait out an idle pause.  Nor is the request held back: right after the
// TLS handshake the server has not yet acknowledged the handshake's last
// write, and a write that waited for that (delayed) acknowledgement would
// go out 40 ms late.  Either fault makes every try about 40 ms late, less
// the little that passes before the request is written; the best of three
// tries is taken, and the bound stays below 30 ms whatever the time scale.
TEST_P(TradeTrafficSrv, FirstAnswerAfterConnectIsNotHeldByAnIdlePause) {
  using Clock = std::chrono::steady_clock;
  auto best = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      ASSERT_EQ(comm_->ComConnect(), 0);
    }
    const auto start = Clock::now();
    Login();
    best = std::min(best, Clock::now() - start);
  }
  const long long bound = std::min<long long>(yz::test::Scaled(25), 30);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::microseconds>(best).count(), bound * 1000)
      << "best of three, in microseconds";
}

// The real local clock, counting its readings: each pass of a receive
// thread without a connection reads it once (its time-out scan).
class CountingClock : public plat::ClockSource {
 public:
  plat::LocalTime local_time() noexcept override {
    ++reads;
    return plat::real_local_time();
  }
  std::atomic<long> reads{0};
};

// A stop wakes the receive thread from its idle wait: of five stops of a
// disconnected session, each once its thread has made a pass and so waits
// again, the quickest takes far less than the 40 ms pause (a stop that
// waited for the pause to end would take nearly all of it every time; on a
// starved machine any one stop can take that long for other reasons).
TEST_P(TradeTrafficSrv, StopWakesTheIdleReceiveThread) {
  using Clock = std::chrono::steady_clock;
  auto clock = std::make_shared<CountingClock>();
  const auto previous = plat::install_clock_source(clock);
  Clock::duration quickest = Clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      ASSERT_EQ(comm_->ComConnect(), 0);
    }
    Login();
    comm_->ComDisConnect();
    const long before = clock->reads.load();
    ASSERT_TRUE(yz::test::WaitUntil([&] { return clock->reads.load() >= before + 2; }));
    const auto start = Clock::now();
    comm_->StopRecvThread();
    quickest = std::min(quickest, Clock::now() - start);
  }
  plat::install_clock_source(previous);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count(), 25);
}

// A connected session that has been quiet for a while: its receive thread's
// wait on the connection runs out, it makes its time-out scan (a reading of
// the clock) and watches the connection again at once.  An idle pause of
// 40 ms after the scan would hold an answer that comes then; each request
// is sent as soon as the scan is seen, and the best of three is taken.  The
// first spell is not counted: a pause there may be cut short by the wake
// the connect's stop of the previous thread left behind.
TEST_P(TradeTrafficSrv, AnswerAfterAQuietSpellIsNotHeldByAnIdlePause) {
  using Clock = std::chrono::steady_clock;
  auto clock = std::make_shared<CountingClock>();
  const auto previous = plat::install_clock_source(clock);
  Login();
  auto best = Clock::duration::max();
  for (int i = 0; i < 4; ++i) {
    const long before = clock->reads.load();
    ASSERT_TRUE(yz::test::WaitUntil([&] { return clock->reads.load() > before; }, 5000));
    const auto start = Clock::now();
    Login();
    if (i > 0) best = std::min(best, Clock::now() - start);
  }
  plat::install_clock_source(previous);
  const long long bound = std::min<long long>(yz::test::Scaled(25), 30);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::microseconds>(best).count(), bound * 1000)
      << "best of three, in microseconds";
}

// Tries every connect from the receive thread, inside the callback object's
// answer (of function 151) and lost-link operations.
class ConnectingCallBack : public yz::test::RecordingCallBack {
 public:
  explicit ConnectingCallBack(CYZTradeComm& session) : session_(session) {}
  int OnAnsLast(int hCom, yz::comm::POSITION pos, int push, yz::comm::_tagAnsNode* node) override {
    RecordingCallBack::OnAnsLast(hCom, pos, push, node);
    if (node->ReqAtt.lFuncID == 151) Try();
    return 0;
  }
  int OnDisConnect(int hCom) override {
    RecordingCallBack::OnDisConnect(hCom);
    Try();
    return 0;
  }
  struct Tried {
    int connect, allConnect, reConnect;
  };
  std::vector<Tried> Results() const {
    std::lock_guard<std::mutex> hold(mu_);
    return tried_;
  }

 private:
  void Try() {
    const Tried t{session_.ComConnect(), session_.ComALLConnect(), session_.ComReConnect()};
    std::lock_guard<std::mutex> hold(mu_);
    tried_.push_back(t);
  }
  CYZTradeComm& session_;
  mutable std::mutex mu_;
  std::vector<Tried> tried_;
};

// Connect and reconnect on the receive thread (from the callback object)
// are refused with -1 and leave the session as it was: after an answer the
// link carries the next request; after a lost link it stays down until the
// trade manager's thread reconnects.
TEST_P(TradeTrafficSrv, ConnectsOnTheReceiveThreadAreRefused) {
  Login();
  ConnectingCallBack connecting(*comm_);
  comm_->SetCallBack(&connecting);
  const struct Case {
    const char* what;
    uint16_t request;
    char call;
    int state;
  } cases[] = {
      {"answer", 151, 'L', 1},
      {"lost link", 170, 'D', 0},
  };
  for (const Case& c : cases) {
    const std::size_t tried = connecting.Results().size();
    ASSERT_GT(Send(c.request), 0) << c.what;
    ASSERT_TRUE(yz::test::WaitUntil([&] { return connecting.Results().size() == tried + 1; })) << c.what;
    const ConnectingCallBack::Tried t = connecting.Results().back();
    EXPECT_EQ(t.connect, -1) << c.what;
    EXPECT_EQ(t.allConnect, -1) << c.what;
    EXPECT_EQ(t.reConnect, -1) << c.what;
    EXPECT_EQ(connecting.Calls().back().what, c.call) << c.what;
    EXPECT_TRUE(yz::test::WaitUntil([&] { return comm_->IsConnected() == c.state; })) << c.what;
  }
  // The refused reconnect is left to this thread, where it works.  (The
  // fixture's callback object again: this one goes before the session.)
  comm_->SetCallBack(&cb_);
  ASSERT_EQ(comm_->ComReConnect(), 0);
  Login();
  const std::size_t from = cb_.Count();
  const int req = Send(151);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(cb_.WaitCount(from + 1));
  EXPECT_EQ(CallsFrom(from)[0].reqNum, req);
}

TEST_P(TradeTrafficSrv, WrongChecksumEmptiesTheBufferAndTheLinkStays) {
  yz::test::LogCapture capture;
  Login();
  const std::size_t from = cb_.Count();
  ASSERT_GT(Send(150), 0);
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    for (const auto& t : capture.Texts("YZTradeMng", "ERROR"))
      if (t.find("CYZTradeComm::ProceRecv 解析数据包出错！丢弃缓存中已收到的数据！（共") != std::string::npos) return true;
    return false;
  }));
  const int req = Send(151);
  ASSERT_TRUE(cb_.WaitCount(from + 1));
  const auto calls = CallsFrom(from);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].reqNum, req);
  EXPECT_EQ(comm_->IsConnected(), 1);
  // No traffic bytes reach the log.
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.find("record 1"), std::string::npos) << line;
    EXPECT_EQ(line.find("KEY12345"), std::string::npos) << line;
  }
}

TEST_P(TradeTrafficSrv, CloseMidAnswerThenReconnectBringsTrafficBack) {
  Login();
  const std::size_t from = cb_.Count();
  const int req = Send(170);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(cb_.WaitCount(from + 1));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return comm_->IsConnected() == 0; }));
  auto calls = CallsFrom(from);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, 'D');
  EXPECT_EQ(calls[0].hCom, kHandle);
  EXPECT_EQ(comm_->GetQueue().GetCount(), 1);  // outstanding entries stay

  ASSERT_EQ(comm_->ComReConnect(), 0);
  EXPECT_EQ(comm_->IsConnected(), 1);
  if (GetParam() == Link::Tls) {
    // A trade-server connect clears the ConID: function 0 comes first again.
    EXPECT_EQ(comm_->GetConID(), 0u);
    EXPECT_EQ(Send(151), yz::comm::kSendFailed);
  }
  Login();
  const std::size_t again = cb_.Count();
  const int next = Send(151);
  ASSERT_TRUE(cb_.WaitCount(again + 1));
  calls = CallsFrom(again);
  EXPECT_EQ(calls[0].what, 'L');
  EXPECT_EQ(calls[0].reqNum, next);
  EXPECT_EQ(cb_.Calls().size(), again + 1);  // one OnDisConnect in all
}

TEST_P(TradeTrafficSrv, TimeOutsAfterMoreThan150sAndEvery150sAgain) {
  plat::ScopedFakeTime clock;
  comm_->SetTimeOut(15000);
  Login();
  const std::size_t from = cb_.Count();
  const uint32_t sent = plat::tick_count();
  ASSERT_GT(Send(180), 0);
  // Moves the fake clock in steps of 250 ms until a report comes; its fake
  // time.  The idle receive thread scans about once a second, so a report
  // may come a few steps after it is due, never before.
  auto nextReport = [&](std::size_t count) -> uint32_t {
    for (int step = 0; step < 80; ++step) {
      if (yz::test::WaitUntil([&] { return cb_.Count() >= count; }, 300)) return plat::tick_count();
      clock.fake().advance(250);
    }
    return 0;
  };
  clock.fake().advance(149'500);
  const uint32_t first = nextReport(from + 1);
  ASSERT_NE(first, 0u);
  EXPECT_GT(first - sent, 150'000u);
  EXPECT_LT(first - sent, 165'000u);
  clock.fake().advance(149'500);
  const uint32_t second = nextReport(from + 2);
  ASSERT_NE(second, 0u);
  EXPECT_GT(second - first, 150'000u);
  EXPECT_LT(second - first, 165'000u);
  for (const CallRecord& r : CallsFrom(from)) {
    EXPECT_EQ(r.what, 'T');
    EXPECT_EQ(r.funcId, 180);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, TradeTrafficSrv, ::testing::Values(Link::Tls, Link::Plain), LinkName);

}  // namespace
