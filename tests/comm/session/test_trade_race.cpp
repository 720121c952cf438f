// Threads on one session, for ThreadSanitizer as much as for the results:
// two senders (one asynchronous, one synchronous) that hold the session as
// the exports do, the receive thread delivering answers to a callback that
// frees them, and a third thread that deletes the handle while all of that
// runs; and a disconnect from the trade manager's thread while a sender
// writes and the receive thread reads.  Against sim/tradesrv, over a plain
// link and (the disconnect) over TLS.
#include <gtest/gtest.h>

#include <YZTradeSSL.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "peer_echo.h"
#include "tls_certs.h"
#include "trade_fixture.h"
#include "traffic_fixture.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/result.h"
#include "yz/comm/tls.h"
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

// A socket connected to the listener, made at once: after a disconnect it
// is likely to get the number the session's descriptor had.
yz::plat::SOCKET ConnectTo(uint16_t port) {
  namespace plat = yz::plat;
  plat::SOCKET c = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  if (c == plat::INVALID_SOCKET) return c;
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  a.sin_port = plat::htons(port);
  if (plat::connect(c, reinterpret_cast<const plat::sockaddr*>(&a), sizeof a) != 0) {
    plat::closesocket(c);
    return plat::INVALID_SOCKET;
  }
  return c;
}

enum class Link { Plain, Tls };

class TradeCloseRace : public ::testing::TestWithParam<Link> {
 protected:
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    yz::test::StartSockets();
    script_ = yz::test::Script("packs.txt");
    if (GetParam() == Link::Tls) {
      if (!certs_) {
        certs_ = new yz::test::TlsCerts;
        why_ = certs_->Make();
      }
      YZ_REQUIRE_PEER(why_.empty(), why_);
      script_.certFile = certs_->ServerCert();
      script_.keyFile = certs_->ServerKey();
      void* ctx = SSL_CTX_initialize(certs_->Ca().c_str(), "", "", 0, 0);
      ASSERT_NE(ctx, nullptr);
      yz::comm::SetTlsContext(ctx);
    } else {
      script_.gateway = true;
    }
    ASSERT_NE(server_.Start(script_), 0);
  }
  void TearDown() override {
    server_.Stop();
    yz::comm::SetTlsContext(nullptr);
  }

  static yz::test::TlsCerts* certs_;
  static std::string why_;
  yz::sim::TradeScript script_;
  yz::sim::TradeServer server_;
};

yz::test::TlsCerts* TradeCloseRace::certs_ = nullptr;
std::string TradeCloseRace::why_;

// COM_DisConnect on the trade manager's thread while a sender writes and the
// receive thread reads: the descriptor is released only once neither uses
// it (ThreadSanitizer sees the close ordered after their last use), and the
// sockets the process opens next, which may get its number, see nothing of
// the session: no read takes their bytes, no write lands in them.  Sends
// begun after the disconnect fail with -17; a local disconnect is no lost
// link.
TEST_P(TradeCloseRace, DisconnectFromAnotherThreadWhileTheLinkIsInUse) {
  namespace plat = yz::plat;
  CComMng& registry = CComMng::Instance();
  yz::test::LoopbackListener bystanders;
  ASSERT_TRUE(bystanders.ok());
  const bool tls = GetParam() == Link::Tls;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    FreeingCallBack cb(registry);  // outlives the session
    const int h = registry.CreateCom();
    ASSERT_GT(h, 0);
    cb.SetHandle(h);
    std::shared_ptr<CYZTradeComm> s = registry.GetComm(h);
    ASSERT_TRUE(s);
    yz::comm::_tagServerItem item = yz::test::ServerEntry(server_.port());
    s->SetServerKind(tls ? CYZTradeComm::kTradeServer : CYZTradeComm::kGatewayServer);
    s->SetServerList(&item, 1);
    s->SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(3000)));
    s->SetCallBack(&cb);
    ASSERT_EQ(s->ComConnect(), 0);
    unsigned char block[CYZTradeComm::kConnectRequestSize] = {};
    ASSERT_GT(s->ComSend(h, 0, 0, 0, 0, block, 0), 0);
    ASSERT_TRUE(yz::test::WaitUntil([&] { return cb.Last() == 1; }));

    std::atomic<bool> stop{false}, closed{false};
    std::atomic<int> before{0}, after{0};
    std::thread sender([&] {
      while (!stop.load()) {
        const bool late = closed.load();
        const int rc = SendOne(*s, h, 151, 0);
        if (rc > 0) {
          ++(late ? after : before);
        } else if (rc != yz::comm::kSendFailed) {
          ADD_FAILURE() << rc;
        }
      }
    });
    // Answers flow: the receive thread is reading, the sender writing.
    const bool flowing = yz::test::WaitUntil([&] { return cb.Last() > 30; });
    s->ComDisConnect();
    closed = true;
    const plat::SOCKET client = ConnectTo(bystanders.port());
    const plat::SOCKET served = bystanders.Accept(yz::test::Scaled(yz::test::kWaitMs));
    const bool sent = yz::test::SendText(served, "bystander");
    const std::string got = yz::test::ReadExactly(client, 9);
    // Whatever the sender does now goes nowhere.
    const std::string stray = yz::test::ReadExactly(served, 1, yz::test::Scaled(200));
    stop = true;
    sender.join();
    plat::closesocket(client);
    plat::closesocket(served);
    ASSERT_TRUE(flowing);
    EXPECT_TRUE(sent);
    EXPECT_EQ(got, "bystander");
    EXPECT_EQ(stray, "");
    EXPECT_GT(before.load(), 0);
    EXPECT_EQ(after.load(), 0);
    EXPECT_EQ(s->IsConnected(), 0);
    EXPECT_EQ(cb.Lost(), 0);
    s.reset();
    registry.DeleteCom(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, TradeCloseRace, ::testing::Values(Link::Plain, Link::Tls),
                         [](const ::testing::TestParamInfo<Link>& info) {
                           return std::string(info.param == Link::Tls ? "Tls" : "Plain");
                         });

}  // namespace
