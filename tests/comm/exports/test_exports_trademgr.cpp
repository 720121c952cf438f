// End to end: sim/trademgr loads YZTradeCOM by name and runs a trade session
// against sim/tradesrv (in this process): over the connect exchange and
// TLS, over a gateway link after the trade server refuses, and with the
// trade servers found by dispatcher queries against sim/dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yz/platform/file.h>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_process.h"
#include "tls_certs.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz/sim/tradesrv.h"
#include "yz_test.h"

namespace {

using yz::test::RunResult;

std::string Ep(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// trademgr is built beside the test programs.
RunResult RunTradeMgr(const std::vector<std::string>& args) {
  const std::string self = yz::plat::module_path();
  const std::string program = self.substr(0, self.find_last_of("/\\") + 1) + "trademgr";
  return yz::test::RunProgram(program, args, {}, 120000);
}

// The trade server's script: the connect exchange, TLS, then packs.
constexpr const char* kTradeScript =
    "mode trade\ntoken 11 22 33 44\nbyte9 7\nserve packs\nconid 43981\npack-key KEY12345\n"
    "trade-date 20261215\non 120 records=4 pieces=2\non 140\non 151\non 180 silent\n"
    "on 603 func=312 reqnum=0 flag=3 type=5\n";
// A trade server refusing the exchange's first step with result 3.
constexpr const char* kRefusingScript = "mode trade\ntoken 11 22 33 44\ncheck-result 3\n";

// Each expected line, in this order, somewhere in the output.
void ExpectLinesInOrder(const std::string& out, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = out.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << out;
    at = found + line.size();
  }
}

class TradeMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(yz::sim::TradeServer::HasTls());
    const std::string why = certs_.Make();
    YZ_REQUIRE_PEER(why.empty(), why);
  }
  yz::sim::TradeScript Script(const char* text) {
    yz::sim::TradeScript s;
    std::string why;
    EXPECT_TRUE(yz::sim::ParseScript(text, &s, &why)) << why;
    s.certFile = certs_.ServerCert();
    s.keyFile = certs_.ServerKey();
    return s;
  }
  std::vector<std::string> TlsArgs() const {
    return {"--ca", certs_.Ca(), "--cert", certs_.ClientBundle(), "--pass", yz::test::TlsCerts::kClientPass};
  }
  yz::test::TlsCerts certs_;
};

// Login (ConID, trade date, pack key), a request with its records in two
// packages, a request with fields, a synchronous request, a push; connected
// until COM_DisConnect.
TEST_F(TradeMgr, TradeSessionOverTheExchangeAndTls) {
  yz::sim::TradeServer server;
  const uint16_t port = server.Start(Script(kTradeScript));
  ASSERT_NE(port, 0);
  std::vector<std::string> args = {"--trade", Ep(port), "--send",    "120",
                                   "--send",  "140:StockCode=600000,EntrustPrice=10.50", "--sync", "151",
                                   "--post",  "603",    "--pushes",  "1",
                                   "--wait",  std::to_string(yz::test::Scaled(20000))};
  const std::vector<std::string> tls = TlsArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  const RunResult r = RunTradeMgr(args);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  ExpectLinesInOrder(r.output, {"COM_Startup 1",
                                "COM_InitSSL 1",
                                "COM_Create 1",
                                "COM_SetConnectInfo 0",
                                "COM_SetServerInfo 0",
                                "COM_Connect 0",
                                "COM_GetState 1",
                                "COM_GetCurServer 0 " + Ep(port) + " kind=1 state=1",
                                "login 1",
                                "  connect answer: key-length=8 trade-date=20261215",
                                "COM_GetToday 20261215",
                                // The key enciphers the passwords: masked.
                                "COM_SetPackKey ***",
                                "COM_Send func=120 2",
                                "part req=2 func=120 kind=0",
                                "answer req=2 func=120 records=4",
                                "  record 3: Seq=4 Text=record 4",
                                "COM_Send func=140 3",
                                "answer req=3 func=140 records=1",
                                "COM_SendSync func=151 0",
                                "sync-answer req=4 func=151 records=1",
                                "COM_Send func=603 5",
                                "push func=312 kind=5 records=1",
                                "pushes 1",
                                "COM_DisConnect 0",
                                "COM_GetState 0",
                                "COM_Cleanup 1",
                                "result ok"});
  EXPECT_EQ(server.TlsDone(), 1);
  // The server saw the connection request without a ConID, then every
  // request under the ConID its answer gave, with the caller's fields.
  const std::vector<yz::sim::ReceivedPackage> got = server.Requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].funcId, 0);
  EXPECT_EQ(got[0].conId, 0u);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].conId, 43981u) << i;
  EXPECT_EQ(got[2].funcId, 140);
  EXPECT_NE(got[2].bytes.find("600000"), std::string::npos);
}

// A request the server leaves unanswered gets the library's time-out report
// under a short session time-out: a failed step, so the session ends with
// exit code 1 although every other step succeeded.  A refused login fails
// the same way.
TEST_F(TradeMgr, ATimedOutRequestOrARefusedLoginFailsTheSession) {
  yz::sim::TradeServer server;
  const uint16_t port = server.Start(Script(kTradeScript));
  ASSERT_NE(port, 0);
  std::vector<std::string> args = {"--trade", Ep(port), "--timeout", std::to_string(yz::test::Scaled(200)),
                                   "--send", "180", "--send", "140", "--wait", std::to_string(yz::test::Scaled(20000))};
  const std::vector<std::string> tls = TlsArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  const RunResult r = RunTradeMgr(args);
  EXPECT_EQ(r.exit_code, 1u) << r.output;
  ExpectLinesInOrder(r.output, {"login 1", "COM_Send func=180 2", "timeout req=2 func=180 FAILED (timed out)",
                                "COM_Send func=140 3", "answer req=3 func=140 records=1", "COM_Cleanup 1",
                                "result FAILED"});

  yz::sim::TradeServer refusing;
  const uint16_t refusingPort = refusing.Start(Script(
      "mode trade\ntoken 11 22 33 44\nserve packs\nconid 7\npack-key KEY\non 0 error=-3\n"));
  ASSERT_NE(refusingPort, 0);
  args = {"--trade", Ep(refusingPort), "--send", "140"};
  args.insert(args.end(), tls.begin(), tls.end());
  const RunResult refused = RunTradeMgr(args);
  EXPECT_EQ(refused.exit_code, 1u) << refused.output;
  EXPECT_NE(refused.output.find("\nlogin 1 FAILED (refused: error=-3 text=error)\n"), std::string::npos)
      << refused.output;
  ExpectLinesInOrder(refused.output, {"COM_Cleanup 1", "result FAILED"});
}

// The only trade server refuses the connect exchange: COM_Connect falls back
// to the gateway server, where the same session runs in the clear.
TEST_F(TradeMgr, GatewayAfterTheTradeServerRefuses) {
  yz::sim::TradeServer refusing;
  const uint16_t tradePort = refusing.Start(Script(kRefusingScript));
  ASSERT_NE(tradePort, 0);
  yz::sim::TradeScript gw;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\nserve packs\nconid 4660\npack-key GWKEY\ntrade-date 20261214\n"
                                   "on 140 records=2\n",
                                   &gw, &why))
      << why;
  yz::sim::TradeServer gateway;
  const uint16_t gwPort = gateway.Start(gw);
  ASSERT_NE(gwPort, 0);
  // The key shown on purpose: the gateway's, not the refusing server's.
  std::vector<std::string> args = {"--trade", Ep(tradePort), "--gateway", Ep(gwPort), "--send", "140", "--sync", "140",
                                   "--show-private"};
  const std::vector<std::string> tls = TlsArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  const RunResult r = RunTradeMgr(args);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  ExpectLinesInOrder(r.output, {"COM_Connect 0", "COM_GetState 1",
                                "COM_GetCurServer 0 " + Ep(gwPort) + " kind=2 state=1",
                                "  connect answer: key-length=5 trade-date=20261214", "COM_GetToday 20261214",
                                "COM_SetPackKey GWKEY", "answer req=2 func=140 records=2",
                                "sync-answer req=3 func=140 records=2", "COM_GetState 0", "result ok"});
  EXPECT_EQ(refusing.Accepted(), 1);
  EXPECT_EQ(refusing.TlsDone(), 0);
  EXPECT_EQ(gateway.RequestCount(), 3);
}

// The trade servers come from the dispatcher's answer to its server query
// and are handed back with COM_SetServerInfo.
TEST_F(TradeMgr, TradeServersFromTheDispatcher) {
  yz::sim::TradeServer server;
  const uint16_t port = server.Start(Script(kTradeScript));
  ASSERT_NE(port, 0);
  yz::sim::DispatcherScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseDispatcherScript("answer 5\nrow 10 1 127.0.0.1 " + std::to_string(port) +
                                                 " 42\nanswer 8\ngroup 1 GroupOne\n",
                                             &script, &why))
      << why;
  yz::sim::DispatcherSim dispatcher(script);
  ASSERT_TRUE(dispatcher.Start());
  std::vector<std::string> args = {"--dispatcher", Ep(dispatcher.tcpPort()), "--poise", "--send", "140"};
  const std::vector<std::string> tls = TlsArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  const RunResult r = RunTradeMgr(args);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  ExpectLinesInOrder(r.output, {"COM_ConnectPoise 0 udp-failed=0", "COM_GetGroup 1", "COM_GetTradeSrv 1",
                                "  server 0: " + Ep(port), "COM_SetServerInfo 0", "COM_Connect 0",
                                "COM_GetCurServer 0 " + Ep(port) + " kind=1 state=1",
                                "answer req=2 func=140 records=1", "result ok"});
  EXPECT_EQ(server.TlsDone(), 1);
}

// A process that ends with its session connected, without COM_Cleanup: the
// library's unload path only stops the receive thread by its flag, so the
// process ends at once and cleanly.
TEST_F(TradeMgr, ProcessEndsWhileConnected) {
  yz::sim::TradeServer server;
  const uint16_t port = server.Start(Script(kTradeScript));
  ASSERT_NE(port, 0);
  std::vector<std::string> args = {"--trade", Ep(port), "--send", "140", "--exit-connected"};
  const std::vector<std::string> tls = TlsArgs();
  args.insert(args.end(), tls.begin(), tls.end());
  const auto start = yz::test::Clock::now();
  const RunResult r = RunTradeMgr(args);
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  EXPECT_LT(yz::test::MsSince(start), yz::test::Scaled(5000));
  ExpectLinesInOrder(r.output, {"COM_Connect 0", "answer req=2 func=140 records=1", "exit connected"});
  EXPECT_EQ(r.output.find("COM_Cleanup"), std::string::npos);
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

// A plug-in session in mode 2: the library loads the fake CTP plug-in from
// the folder and file the connect information names, connects through it
// and hands it a request.  (Its answers are scripted in-process by the
// plug-in session test; this fake answers connects only.)
TEST_F(TradeMgr, PluginSessionInModeTwo) {
  const std::string self = yz::plat::module_path();
  const std::string plugin = self.substr(0, self.find_last_of("/\\") + 1) + "FakeCtp.dll";
  const RunResult r = RunTradeMgr({"--mode", "2", "--plugin", plugin, "--account", "880001", "--acc-att", "3",
                                   "--no-login", "--post", "140:InstrumentID=IF2612"});
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  ExpectLinesInOrder(r.output, {"COM_SetConnectInfo -1", "COM_Connect 1", "COM_GetState 1", "COM_Send func=140 1",
                                "COM_DisConnect 0", "COM_GetState 0", "COM_Cleanup 1", "result ok"});
}

// A plug-in connect that the plug-in's disconnect report fails: -8, with the
// plug-in's reason read from the library's log, and exit code 1.  The fake
// CTP plug-in says "网络连接断开" (shown as UTF-8).
TEST_F(TradeMgr, APluginConnectItsFrontRefusesGivesMinusEightAndThePluginsReason) {
  const std::string self = yz::plat::module_path();
  const std::string plugin = self.substr(0, self.find_last_of("/\\") + 1) + "FakeCtp.dll";
  yz::test::TempDir logs("yz-trademgr-log");
  yz::test::ScopedEnv dir("YZ_LOG_DIR", logs.path().string());
  yz::test::ScopedEnv refuse("YZ_FAKE_CONNECT_REPORTS", "2");
  const RunResult r = RunTradeMgr({"--mode", "2", "--plugin", plugin, "--account", "880001", "--acc-att", "3"});
  EXPECT_EQ(r.exit_code, 1u) << r.output;
  ExpectLinesInOrder(r.output, {"connecting through the plug-in (up to 15000 ms for its connect report)",
                                "COM_Connect -8 FAILED (the plug-in reported its front disconnected: "
                                "\xE7\xBD\x91\xE7\xBB\x9C\xE8\xBF\x9E\xE6\x8E\xA5\xE6\x96\xAD\xE5\xBC\x80)",
                                "COM_GetState 0", "result FAILED"});
  // Without a log folder of the user's the reason is read from the run's own.
  yz::test::ScopedEnv noDir("YZ_LOG_DIR", "");
  const RunResult quiet = RunTradeMgr({"--mode", "2", "--plugin", plugin, "--account", "880001"});
  EXPECT_NE(quiet.output.find("COM_Connect -8 FAILED (the plug-in reported its front disconnected: "
                              "\xE7\xBD\x91\xE7\xBB\x9C\xE8\xBF\x9E\xE6\x8E\xA5\xE6\x96\xAD\xE5\xBC\x80)"),
            std::string::npos)
      << quiet.output;
}

// A plug-in connect that no report ends within the hub's wait (15 s) names
// what its broker front does to a plain TCP connect.
TEST_F(TradeMgr, APluginConnectNoReportEndsNamesTheFront) {
  const std::string self = yz::plat::module_path();
  const std::string plugin = self.substr(0, self.find_last_of("/\\") + 1) + "FakeCtp.dll";
  yz::test::ScopedEnv silent("YZ_FAKE_CONNECT_REPORTS", "d");
  const std::string front = Ep(yz::test::UnusedLoopbackPort());
  const RunResult r = RunTradeMgr({"--mode", "2", "--plugin", plugin, "--account", "880001", "--trade", front});
  EXPECT_EQ(r.exit_code, 1u) << r.output;
  ExpectLinesInOrder(r.output, {"COM_Connect -18 FAILED (timed out)",
                                "  broker front " + front + ": the connection was refused: nothing listens on that port",
                                "COM_GetState 0", "result FAILED"});
}

// A TLS mistake is named as one: no --ca, or a --ca the server's
// certificate does not chain to, each with what the TLS layer logged.
TEST_F(TradeMgr, ATlsMistakeIsNamed) {
  yz::sim::TradeServer server;
  const uint16_t port = server.Start(Script(kTradeScript));
  ASSERT_NE(port, 0);
  struct Case {
    std::vector<std::string> tls;
    std::string named;
  };
  const Case cases[] = {
      {{}, "a server answered, but not as a trade server over TLS: without --ca the library makes no TLS "
           "connection, which a trade server's connection goes on over after the connect exchange (give --ca "
           "with the CA its certificate chains to), or it is not a trade server\n"},
      {{"--ca", certs_.ForeignCa()}, "a server answered, but not as a trade server over TLS: its certificate "
                                     "does not chain to --ca " + certs_.ForeignCa() +
                                         " (\"certificate verify failed\" above)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--trade", Ep(port), "--timeout", std::to_string(yz::test::Scaled(5000))};
    args.insert(args.end(), c.tls.begin(), c.tls.end());
    const RunResult r = RunTradeMgr(args);
    EXPECT_EQ(r.exit_code, 1u) << r.output;
    EXPECT_NE(r.output.find("COM_Connect -7 FAILED (no server of the wanted kind, or a bad argument)\n"
                            "  the library logged: "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  trade server " + Ep(port) + ": " + c.named), std::string::npos) << r.output;
  }
  // A CA file that is not there is named before anything runs.
  const RunResult missing = RunTradeMgr({"--trade", Ep(port), "--ca", certs_.Path("none.pem")});
  EXPECT_EQ(missing.exit_code, 2u) << missing.output;
  EXPECT_NE(missing.output.find("trademgr: --ca " + certs_.Path("none.pem") + ": cannot read"), std::string::npos)
      << missing.output;
  EXPECT_EQ(missing.output.find("COM_Startup"), std::string::npos) << missing.output;
}

// A failed step is reported and makes the exit code 1: no server answers.
TEST_F(TradeMgr, FailedConnectGivesExitCodeOne) {
  const RunResult r = RunTradeMgr({"--gateway", Ep(yz::test::UnusedLoopbackPort()), "--send", "140"});
  EXPECT_EQ(r.exit_code, 1u) << r.output;
  // The number's meaning.
  EXPECT_NE(r.output.find("\nCOM_Connect -8 FAILED (no server answered: a TCP connect, a connect exchange or a "
                          "TLS handshake failed)\n"),
            std::string::npos)
      << r.output;
  // The cause: what the library logged, and what the server's port said.
  EXPECT_NE(r.output.find("\n  the library logged: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n  gateway server 127.0.0.1:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(": the connection was refused: nothing listens on that port\n"), std::string::npos)
      << r.output;
  ExpectLinesInOrder(r.output, {"COM_GetState 0", "COM_Cleanup 1", "result FAILED"});
  const RunResult usage = RunTradeMgr({"--send", "nonsense"});
  EXPECT_EQ(usage.exit_code, 2u) << usage.output;
}

}  // namespace
