// The connection object through the module object against the DFITC
// stand-in and the simulated broker on port 0: connect and front events,
// the vendor start and its fronts, the folders, failures of the factory and
// of the start, and the settings that are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../reconnect_stress.h"
#include "xspeed_world.h"

namespace YZ_TEST_UNIT {

using yz::test::HostLog;
using yz::test::MakePack;
using yz::test::WaitUntil;
using yz::test::XsSlotCalls;

class XSpeedSession : public yz::test::XSpeedWorld {};

TEST_F(XSpeedSession, ConnectDropReconnectAndSecondConnect) {
  const int h = NewConnection();
  EXPECT_EQ(App().Connect(h), 1);
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 1));
  EXPECT_TRUE(Conn(h).IsConnected());
  // Every front-connected event sets slot 2 with 2.
  ASSERT_TRUE(WaitUntil([] { return !XsSlotCalls(2).empty(); }));
  EXPECT_EQ(XsSlotCalls(2).front().value, 2);
  int last = 0;
  EXPECT_GE(YZDFITC_TestSlot2Calls(&last), 1);
  EXPECT_EQ(last, 2);

  // The broker drops the session: kind 2, then the library's reconnect.
  std::vector<std::int64_t> sessions;
  ASSERT_TRUE(WaitUntil([&] { return !(sessions = broker_->sessions()).empty(); }));
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 2));
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 1, 2));
  ASSERT_TRUE(WaitUntil([&] { return Conn(h).IsConnected(); }));

  // A second connect while connected reports kind 1 on this thread, with
  // no second vendor start.
  const std::size_t before = HostLog::Get().Of(h, 1).size();
  EXPECT_EQ(App().Connect(h), 1);
  const std::vector<yz::test::Report> after = HostLog::Get().Of(h, 1);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().thread, yz::plat::current_thread_id());
  EXPECT_EQ(XsSlotCalls(1).size(), 1u);

  EXPECT_EQ(App().DisConnect(h), 1);
  EXPECT_FALSE(Conn(h).IsConnected());
  EXPECT_FALSE(Conn(h).IsWorking());
  EXPECT_FALSE(Conn(h).RequestSide().HasTrader());
  // After the disconnect nothing is carried out.
  DFITCSecAccountReq r{};
  r.RequestID = 9;
  DFITCSEC::CTradeAsyncReq record(DFITCSEC::StockLogout, &r);
  EXPECT_EQ(Conn(h).RequestSide().Execute(record), -1);
  EXPECT_EQ(App().Delete(h), 1);
  EXPECT_EQ(App().Delete(h), 0);
}

TEST_F(XSpeedSession, ThreeServersGiveTheFrontListInOrder) {
  const int h = App().Create();
  const std::string s = MakePack({Server("a", 0), Server("b", 1), {{"ServerName", "c"}, {"ServerIP", "127.0.0.9"}, {"ServerPort", "7"}}});
  ASSERT_EQ(App().SetData(h, 1, s.data(), static_cast<int>(s.size())), 1);
  EXPECT_EQ(App().Connect(h), 1);
  char fronts[512] = {};
  YZDFITC_TestLastFronts(fronts, sizeof fronts);
  const auto [h0, p0] = Front(0);
  const auto [h1, p1] = Front(1);
  EXPECT_EQ(std::string(fronts), "tcp://" + h0 + ":" + p0 + ";tcp://" + h1 + ":" + p1 + ";tcp://127.0.0.9:7");
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 1));
}

// The folders the factory is given, with and without an account.
TEST_F(XSpeedSession, FoldersRecorded) {
  const std::string base = folder_ + "\\XSpeedStock";
  struct Case {
    const char* account;
    std::string log, flow;
  } cases[] = {
      {"s1", base + "\\s1\\log", base + "\\s1\\flow"},
      {"", base + "\\log", base + "\\flow"},
  };
  for (const Case& c : cases) {
    const int h = NewConnection(c.account);
    EXPECT_EQ(App().Connect(h), 1) << c.account;
    char log[256] = {}, flow[256] = {};
    YZDFITC_TestLastFolders(log, flow, sizeof log);
    EXPECT_EQ(std::string(log), c.log);
    EXPECT_EQ(std::string(flow), c.flow);
    EXPECT_EQ(Conn(h).LogFolder(), c.log);
    EXPECT_EQ(App().Delete(h), 1);
  }
}

TEST_F(XSpeedSession, FailedFactoryAndRefusedStart) {
  const int h = NewConnection();
  YZDFITC_TestFailNextCreates(1);
  EXPECT_EQ(App().Connect(h), -1);
  EXPECT_FALSE(Conn(h).IsWorking());
  EXPECT_FALSE(Conn(h).RequestSide().HasTrader());
  EXPECT_TRUE(XsSlotCalls(1).empty());

  YZDFITC_TestFailNextStarts(1, 17);
  EXPECT_EQ(App().Connect(h), 17);
  // The worker runs on and the object stays; the next connect reuses it.
  EXPECT_TRUE(Conn(h).IsWorking());
  EXPECT_TRUE(Conn(h).RequestSide().HasTrader());
  EXPECT_EQ(App().Connect(h), 1);
  // The new worker counts as running although the one it replaced ended.
  EXPECT_TRUE(Conn(h).IsWorking());
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 1));
  EXPECT_EQ(App().DisConnect(h), 1);
  EXPECT_FALSE(Conn(h).IsWorking());
}

// Settings a connect must refuse before the factory: with a factory that
// works, each is refused, no vendor object is made and nothing is started.
TEST_F(XSpeedSession, RefusedSettingsCreateNothing) {
  // A plug-in folder whose flow folder for account "s1" has `chars`
  // characters ("\XSpeedStock" and "\s1\flow" follow the text).
  auto folderFor = [&](std::size_t chars) {
    return folder_ + "/" + std::string(chars - folder_.size() - 1 - 12 - 8, 'p');
  };
  struct Case {
    const char* what;
    std::string folder;  // given to COM_Initialize
    std::string account;
  } cases[] = {
      {"no folder", "", "s1"},
      {"relative folder", "plugins", "s1"},
      {"account climbing out", folder_, ".."},
      {"account with a separator", folder_, "..\\x"},
      {"account with a slash", folder_, "a/b"},
      {"account with a blank", folder_, "s 1"},
      {"account with a colon", folder_, "c:"},
      {"flow folder of 128 characters", folderFor(128), "s1"},
      // Taken by COM_Initialize whole, refused at connect.
      {"folder of 300 characters", folderFor(300), "s1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(App().Initialize(c.folder.c_str()), 1);
    const int h = NewConnection(c.account);
    EXPECT_EQ(App().Connect(h), -1) << c.what;
    EXPECT_FALSE(Conn(h).IsWorking()) << c.what;
    EXPECT_FALSE(Conn(h).RequestSide().HasTrader()) << c.what;
    EXPECT_EQ(App().Delete(h), 1);
  }
  EXPECT_TRUE(XsSlotCalls(1).empty());
  // Refused, never cut: a flow folder of 127 characters is taken.
  ASSERT_EQ(App().Initialize(folderFor(127).c_str()), 1);
  const int h = NewConnection("s1");
  EXPECT_EQ(App().Connect(h), 1);
  EXPECT_EQ(Conn(h).FlowFolder().size(), 127u);
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 1));
}

TEST_F(XSpeedSession, SettingsReadAndKept) {
  const int h = App().Create();
  auto set = [&](int type, const std::string& bytes) {
    return App().SetData(h, type, bytes.data(), static_cast<int>(bytes.size()));
  };
  // Two packages: both are read.
  const std::string two = MakePack({Server("a")}) + MakePack({{{"ServerName", "b"}, {"ServerIP", "10.0.0.2"}, {"ServerPort", "9"}}});
  EXPECT_EQ(set(1, two), 1);
  ASSERT_EQ(Conn(h).Servers().size(), 2u);
  EXPECT_STREQ(Conn(h).Servers()[1].Address, "10.0.0.2");
  // Rows that would inject or wrap a front are skipped.
  const std::string bad = MakePack({{{"ServerName", "x"}, {"ServerIP", "1.2.3.4;tcp://6.6.6.6"}, {"ServerPort", "1"}},
                                  {{"ServerName", "y"}, {"ServerIP", "1.2.3.4 "}, {"ServerPort", "1"}},
                                  {{"ServerName", "z"}, {"ServerIP", "1.2.3.4"}, {"ServerPort", "65537"}},
                                  {{"ServerName", "w"}, {"ServerIP", "1.2.3.4"}, {"ServerPort", "0"}},
                                  {{"ServerName", "ok"}, {"ServerIP", "1.2.3.5"}, {"ServerPort", "65535"}}});
  EXPECT_EQ(set(1, bad), 1);
  ASSERT_EQ(Conn(h).Servers().size(), 1u);
  EXPECT_EQ(Conn(h).Servers()[0].Port, 65535);
  // The account pack sets account and attribute.
  EXPECT_EQ(set(4, MakePack({{{"Account", "o1"}, {"AccAtt", "6"}, {"TradePwd", "x"}}})), 1);
  EXPECT_STREQ(Conn(h).Account(), "o1");
  EXPECT_EQ(Conn(h).AccountAttribute(), 6);
  // Bytes that do not decode change nothing; the result stays 1.
  const std::string good = MakePack({Server("a")});
  for (const std::string& junk : {std::string("garbage bytes"), good.substr(0, good.size() - 3), good + "xx",
                                  std::string()}) {
    EXPECT_EQ(set(1, junk), 1);
    EXPECT_EQ(set(4, junk), 1);
    EXPECT_EQ(Conn(h).Servers().size(), 1u);
    EXPECT_EQ(Conn(h).AccountAttribute(), 6);
  }
  // An account pack without a record has no first record to read.
  EXPECT_EQ(set(4, MakePack({})), 1);
  EXPECT_STREQ(Conn(h).Account(), "o1");
  EXPECT_EQ(Conn(h).AccountAttribute(), 6);
  // Type 3 is taken and changes nothing.
  EXPECT_EQ(set(3, good), 1);
  EXPECT_EQ(Conn(h).Servers()[0].Port, 65535);
  // A pack without records empties the list.
  EXPECT_EQ(set(1, MakePack({})), 1);
  EXPECT_TRUE(Conn(h).Servers().empty());
}

TEST_F(XSpeedSession, GetDataLengths) {
  const int h = NewConnection();
  const int n = App().GetData(h, 1, nullptr, 0);
  ASSERT_GT(n, 16);
  std::string buf(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(App().GetData(h, 1, buf.data(), n - 1), -1);
  EXPECT_EQ(buf, std::string(static_cast<std::size_t>(n), '\0'));
  EXPECT_EQ(App().GetData(h, 1, buf.data(), n), n);
  yz::pack::gw::CPackage pack;
  ASSERT_EQ(yz::gateway::DecodePack(buf.data(), n, pack), 1);
  ASSERT_EQ(pack.GetRecordCount(), 1);
  pack.MoveFirst();
  EXPECT_EQ(pack.GetFieldInt("ServerPort"), std::stoi(Front(0).second));
  EXPECT_EQ(App().GetData(h, 2, nullptr, 0), static_cast<int>(MakePack({}).size()));
}

// The host answers the connected report with a delete, a disconnect or a
// release: the call returns at once (no wait for the worker it runs on), no
// report follows, and the worker ends; a deleted connection is freed once
// its worker has ended.
TEST_F(XSpeedSession, DisconnectFromTheCallback) {
  struct Case {
    const char* what;
    int (*call)(int handle);
    int result;
    bool registered;  // afterwards
  } cases[] = {
      {"COM_Delete", [](int h) { return App().Delete(h); }, 1, false},
      {"COM_DisConnect", [](int h) { return App().DisConnect(h); }, 1, true},
      {"COM_Release", [](int) { return App().Release(); }, 0, false},
  };
  for (const Case& c : cases) {
    const int h = NewConnection();
    std::atomic<int> result{-5};
    std::atomic<long long> took_ms{-1};
    HostLog::Get().SetHook([&](const yz::test::Report& r, const char*, int) {
      if (r.handle != h || r.kind != 1 || result.load() != -5) return;
      const auto start = std::chrono::steady_clock::now();
      result = c.call(h);
      took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
    });
    EXPECT_EQ(App().Connect(h), 1) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -5; })) << c.what;
    EXPECT_EQ(result.load(), c.result) << c.what;
    EXPECT_LT(took_ms.load(), yz::test::PromptMs(2000, 5000)) << c.what;
    EXPECT_TRUE(WaitUntil([] { return App().ReapParked() == 0; })) << c.what;
    if (c.registered) {
      EXPECT_TRUE(WaitUntil([&] { return !Conn(h).IsWorking(); })) << c.what;
      EXPECT_FALSE(Conn(h).RequestSide().HasTrader()) << c.what;
      EXPECT_FALSE(Conn(h).IsConnected()) << c.what;
      EXPECT_EQ(App().Delete(h), 1) << c.what;
    }
    EXPECT_EQ(App().Connect(h), -1) << c.what;
    EXPECT_EQ(HostLog::Get().Of(h, 1).size(), 1u) << c.what;
    EXPECT_TRUE(HostLog::Get().Of(h, 2).empty()) << c.what;
    HostLog::Get().SetHook(nullptr);
  }
}

// Connections are created, connected and deleted on several threads while
// others report: every look-up of the workers meets a registry that other
// threads change.
TEST_F(XSpeedSession, SendsWhileTheFrontDropsAndTheHostReconnects) {
#if defined(YZ_TEST_UNDER_WINE)
  // Under wine, now and then (mostly on a loaded machine), the process
  // heap is still found corrupt under this stress: the worker spins in the
  // allocator holding the connection lock and the heap's, CYZThread::Stop
  // terminates it after 5 s, and the connection is never freed or the
  // process hangs on the heap lock.
  GTEST_SKIP() << "open under wine: a corrupt heap under this stress";
#endif
  using Exports = yz::gateway::PluginExports<CYZTradeXSpeedStockApp, CYZTradeXSpeedStockTraits>;
  const int h = Connected();
  const std::string query = MakePack({{{"ExchangeNum", "1"}}}, 9);
  yz::test::StressDrive d;
  d.handle = h;
  d.send = [h, &query] { return Exports::Send(h, 0, 1282, query.data(), static_cast<int>(query.size())); };
  d.drop = [this] {
    for (std::int64_t s : broker_->sessions()) broker_->drop(s);
  };
  d.connect = [h] { return Exports::Connect(h); };
  d.disconnect = [h] { return Exports::DisConnect(h); };
  const std::string pwd = Password();
  d.login = [h, pwd] {
    const auto logins = [h] {
      std::size_t n = 0;
      for (const yz::test::Report& r : Replies(h)) n += r.func == 256 ? 1 : 0;
      return n;
    };
    const std::size_t before = logins();
    if (SendTo(h, 256, {{{"Account", "s1"}, {"TradePwd", pwd}}}, 8) != 1) return false;
    if (!WaitUntil([&] { return logins() > before; })) return false;
    for (const yz::test::Report& r : Replies(h)) {
      if (r.func == 256 && r.req == 8 && r.err != 0) return false;
    }
    return true;
  };
  yz::test::SendsDropsAndReconnects(d);
  EXPECT_EQ(Exports::Delete(h), 1);
}

TEST_F(XSpeedSession, RegistryRace) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        const int h = NewConnection();
        if (App().Connect(h) != 1) ++failures;
        if (!HostLog::Get().WaitFor(h, 1)) ++failures;
        if (App().Delete(h) != 1) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(App().RegisteredCount(), 0u);
}

}  // namespace YZ_TEST_UNIT
