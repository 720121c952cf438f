// Threads on one session, for ThreadSanitizer as much as for the results:
// two senders (one asynchronous, one synchronous) that hold the session as
// the exports do, the receive thread delivering answers to a callback that
// frees them, and a third thread that deletes the handle while all of that
// runs.  Against sim/tradesrv over a plain link.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "trade_fixture.h"
#include "traffic_fixture.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/result.h"
#include "yz/pack/package_hub.h"

namespace {

namespace hub = yz::pack::hub;
using yz::comm::CComMng;
using yz::comm::CYZTradeComm;

// Counts answers and frees each one, as a trade manager reading them would.
class FreeingCallBack : public yz::comm::CComCallBack {
 public:
  explicit FreeingCallBack(CComMng& registry) : registry_(registry) {}
  void SetHandle(int h) { handle_.store(h); }
  int OnAnsLast(int hCom, yz::comm::POSITION pos, int, yz::comm::_tagAnsNode*) override {
    Free(hCom, pos);
    ++last_;
    return 0;
  }
  int OnAnsPart(int hCom, yz::comm::POSITION pos, int, yz::comm::_tagAnsNode*) override {
    Free(hCom, pos);
    return 0;
  }
  int OnReqTimeout(int, yz::comm::_tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    ++lost_;
    return 0;
  }
  int Last() const { return last_.load(); }
  int Lost() const { return lost_.load(); }

 private:
  void Free(int hCom, yz::comm::POSITION pos) {
    EXPECT_EQ(hCom, handle_.load());
    if (auto s = registry_.GetComm(hCom)) s->GetAnswers().FreeChain(pos);
  }
  CComMng& registry_;
  std::atomic<int> handle_{0};
  std::atomic<int> last_{0};
  std::atomic<int> lost_{0};
};

int SendOne(CYZTradeComm& s, int h, uint16_t funcId, int sync) {
  hub::CPackage pack;
  pack.AddField("Code");
  pack.NewRecord();
  pack.SetFieldValue("Code", "600000");
  pack.AddRecord();
  return s.ComSend(h, 1, 0, 0, funcId, &pack, sync);
}

TEST(TradeRace, TwoSendersReceiveThreadAndADeleteFromAThirdThread) {
  yz::sim::TradeScript sc = yz::test::Script("packs.txt");
  sc.gateway = true;
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(sc), 0);
  CComMng& registry = CComMng::Instance();

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    FreeingCallBack cb(registry);  // outlives the session
    const int h = registry.CreateCom();
    ASSERT_GT(h, 0);
    cb.SetHandle(h);
    std::weak_ptr<CYZTradeComm> watch;
    {
      auto s = registry.GetComm(h);
      ASSERT_TRUE(s);
      watch = s;
      yz::comm::_tagServerItem item = yz::test::ServerEntry(server.port());
      s->SetServerKind(CYZTradeComm::kGatewayServer);
      s->SetServerList(&item, 1);
      s->SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(3000)));
      s->SetCallBack(&cb);
      ASSERT_EQ(s->ComConnect(), 0);
      unsigned char block[CYZTradeComm::kConnectRequestSize] = {};
      ASSERT_GT(s->ComSend(h, 0, 0, 0, 0, block, 0), 0);
      ASSERT_TRUE(yz::test::WaitUntil([&] { return cb.Last() == 1; }));
    }

    std::atomic<int> asyncSent{0}, syncAnswered{0}, refused{0};
    // Each sender takes the session from the registry for each request, as
    // an export does, until the handle is gone.
    auto sender = [&](int sync) {
      for (;;) {
        auto s = registry.GetComm(h);
        if (!s) return;
        const int rc = SendOne(*s, h, static_cast<uint16_t>(sync ? 140 : 151), sync);
        if (rc > 0) ++(sync ? syncAnswered : asyncSent);
        else ++refused;
        if (rc < 0 && rc != yz::comm::kSendFailed && rc != yz::comm::kTimeOut) ADD_FAILURE() << rc;
      }
    };
    std::thread a(sender, 0), b(sender, 1);
    std::thread killer([&] {
      // Once traffic flows both ways, the handle goes.
      yz::test::WaitUntil([&] { return cb.Last() > 100 && syncAnswered.load() > 10; });
      registry.DeleteCom(h);
    });
    killer.join();
    a.join();
    b.join();
    EXPECT_GT(asyncSent.load(), 0);
    EXPECT_GT(syncAnswered.load(), 10);
    // Nobody holds it any more: it is gone, and its thread reported no loss.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(cb.Lost(), 0);
  }
}

}  // namespace
