// The lifetime of a connection through the module object (the export
// bodies) against the CTP stand-in and the simulated broker on port 0: a
// send racing a delete on another thread, a delete while the worker is held
// in a slow host callback, and a connect that has no flow folder to use.
// Run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../reconnect_stress.h"
#include "plugin_world.h"

namespace YZ_TEST_UNIT {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::MakePack;
using yz::test::MakeRequestPack;
using yz::test::Report;
using yz::test::WaitUntil;

class CtpLifetime : public yz::test::PluginWorld {};

// 300 rounds: a 400-record contracts request on one thread while this one
// deletes the handle early in the send (within its first quarter).  The send either
// finds the handle gone (-1) or runs to its end on a connection that stays
// alive until it returns; every connection is freed in the end.
TEST_F(CtpLifetime, SendRacingDeleteKeepsTheConnectionAlive) {
  std::vector<Fields> records(400, Fields{{"ContractCode", "cu2601"}});
  const std::string pack = MakeRequestPack(records, 7);
  const std::string account = MakePack({{{"Account", "00001"}, {"AccAtt", "3"}, {"BROKER", "9999"}}});
  // How long one send takes here: the deletes come spread over it.
  long long sendUs = 0;
  {
    const int h = App().Create();
    ASSERT_GT(h, 0);
    App().SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size()));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(App().Send(h, 1, 12305, pack.data(), static_cast<int>(pack.size())), 400);
    sendUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(App().Delete(h), 1);
  }
  int sent = 0;
  for (int round = 0; round < 300; ++round) {
    const int h = App().Create();
    ASSERT_GT(h, 0);
    App().SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size()));
    std::atomic<bool> started{false};
    std::atomic<int> result{0};
    std::thread sender([&] {
      started = true;
      result = App().Send(h, 1, 12305, pack.data(), static_cast<int>(pack.size()));
    });
    while (!started.load()) std::this_thread::yield();
    // Most of a send runs under the gateway lock, which the delete waits
    // for: the window is its start (the lookup and the decoding).
    const auto delay = std::chrono::microseconds(sendUs * (round % 50) / 200);
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(App().Delete(h), 1);
    sender.join();
    EXPECT_TRUE(result.load() == -1 || result.load() == 400) << "round " << round << ": " << result.load();
    sent += result.load() == 400 ? 1 : 0;
  }
  EXPECT_EQ(App().RegisteredCount(), 0u);
  EXPECT_EQ(App().ReapParked(), 0u);
  // Both outcomes are expected over the rounds; a machine too quick or too
  // slow for one of them only narrows the test.
  GTEST_LOG_(INFO) << "sent " << sent;
  if (sent == 0 || sent == 300) GTEST_LOG_(INFO) << "every round had the same outcome: " << sent;
}

// A host callback that outlasts the worker's 5000 ms stop bound: COM_Delete
// returns after the bound, the connection is parked while its worker is still
// inside the callback, and freed once the worker has ended.
TEST_F(CtpLifetime, DeleteWhileWorkerInSlowCallbackParksTheConnection) {
  const int h = Open();
  ASSERT_GT(h, 0);
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.kind != CallbackData || r.func != 1) return;
    entered = true;
    // Far beyond the stop bound; the test releases it.
    WaitUntil([&] { return release.load(); }, 120000);
  });
  // Not logged in: the refusal is delivered by the worker.
  ASSERT_GT(Send(1, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  EXPECT_EQ(App().Delete(h), 1);
  EXPECT_EQ(App().FindInstance(h), nullptr);
  EXPECT_EQ(App().ReapParked(), 1u) << "freed while its worker runs";
  release = true;
  EXPECT_TRUE(WaitUntil([&] { return App().ReapParked() == 0; }));
  HostLog::Get().SetHook(nullptr);
}

// A connection without a flow folder (never given one, or released) does
// not connect: -1, no trader interface and no worker.
TEST_F(CtpLifetime, ConnectWithoutFlowFolderFails) {
  struct Case {
    const char* name;
    bool init;
  };
  for (const Case& c : {Case{"never initialised", false}, Case{"released", true}}) {
    SCOPED_TRACE(c.name);
    auto connection = std::make_unique<CYZCTP>();
    if (c.init) {
      ASSERT_TRUE(connection->Init(folder_.c_str()));
      connection->Release();
    }
    const int requests = YZCTP_TestRequestCount();
    EXPECT_EQ(connection->Connect(), -1);
    EXPECT_FALSE(connection->IsWorking());
    EXPECT_EQ(YZCTP_TestRequestCount(), requests);
    EXPECT_FALSE(yz::plat::exists(folder_ + "/VUDER/YZCTP"));
  }
}

// A disconnect then a connect on the same connection connects again within
// the time a first connect takes, and the session logs in again.
TEST_F(CtpLifetime, SendsWhileTheFrontDropsAndTheHostReconnects) {
  using Exports = yz::gateway::PluginExports<CYZThostFtdcApp, CYZThostFtdcTraits>;
  ASSERT_TRUE(OpenAndLogin());
  const int h = handle_;
  const std::string query = MakeRequestPack({{}}, 9);
  yz::test::StressDrive d;
  d.handle = h;
  d.send = [h, &query] { return Exports::Send(h, 1, 12299, query.data(), static_cast<int>(query.size())); };
  d.drop = [this] {
    for (std::int64_t s : broker_->sessions()) broker_->drop(s);
  };
  d.connect = [h] { return Exports::Connect(h); };
  d.disconnect = [h] { return Exports::DisConnect(h); };
  d.login = [this] {
    Report r;
    return Login(&r) && r.err == 0;
  };
  yz::test::SendsDropsAndReconnects(d);
  EXPECT_EQ(Exports::Delete(h), 1);
}

TEST_F(CtpLifetime, DisConnectThenConnectConnectsAgain) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      ASSERT_GT(Open(), 0);
    }
    Report login;
    ASSERT_TRUE(Login(&login));
    EXPECT_EQ(login.err, 0) << login.msg;
    EXPECT_EQ(App().DisConnect(handle_), -1);
    const std::size_t before = ConnectedCount(handle_);
    ASSERT_EQ(App().Connect(handle_), 1);
    ASSERT_TRUE(WaitUntil([&] { return ConnectedCount(handle_) > before; }, 3000));
    EXPECT_EQ(ConnectedCount(handle_), before + 1);
  }
}

// COM_DisConnect and COM_Connect from inside the host callback (on the
// worker's thread): the disconnect ends the connection, the connect either
// connects (reported) or is refused with -1; afterwards a connect from
// outside connects again.
TEST_F(CtpLifetime, DisConnectAndConnectInsideTheCallback) {
  const int h = Open();
  ASSERT_GT(h, 0);
  std::atomic<int> inside{0};
  std::atomic<int> disconnected{0};
  std::atomic<int> connected{0};
  std::atomic<bool> done{false};
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.handle != h || r.kind != CallbackData || r.func != 1 || inside.fetch_add(1) != 0) return;
    disconnected = App().DisConnect(h);
    connected = App().Connect(h);
    done = true;
  });
  const std::size_t before = ConnectedCount(h);
  // Not logged in: the refusal is delivered by the worker.
  ASSERT_GT(Send(1, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  HostLog::Get().SetHook(nullptr);
  EXPECT_EQ(disconnected.load(), -1);
  ASSERT_TRUE(connected.load() == 1 || connected.load() == -1) << connected.load();
  if (connected.load() == 1) {
    ASSERT_TRUE(WaitUntil([&] { return ConnectedCount(h) > before; }, 3000));
  } else {
    // The worker that refused ends once the callback has returned.
    ASSERT_TRUE(WaitUntil([&] { return !Gateway()->IsWorking(); }));
    EXPECT_EQ(ConnectedCount(h), before);
    ASSERT_EQ(App().Connect(h), 1);
    ASSERT_TRUE(WaitUntil([&] { return ConnectedCount(h) > before; }, 3000));
  }
  Report login;
  ASSERT_TRUE(Login(&login));
  EXPECT_EQ(login.err, 0) << login.msg;
}

}  // namespace YZ_TEST_UNIT
