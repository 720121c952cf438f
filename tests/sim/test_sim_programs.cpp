// The simulator programs and the trade manager as a user starts them: --help,
// bad command lines and files they cannot use (each named in the message), a
// port already taken, and how they end (standard input, or a signal with
// --until-signal).  Also the trade server's connection threads, which it
// joins as connections end, the requests it keeps, and the answers to
// requests that came together.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

#include "peer_echo.h"
#include "peer_process.h"
#include "yz/platform/dynlib.h"
#include "yz/platform/file.h"
#include "yz/platform/process.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/tradesrv.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;
using yz::test::RunProgram;
using yz::test::TempFolder;

std::string Bin(const std::string& program) { return yz::test::BinDir() + "/" + program; }

struct Files {
  TempFolder dir{"yz-simcli-"};
  std::string tradeScript = dir.Write("trade.txt", "mode gateway\n");
  std::string badTrade = dir.Write("bad-trade.txt", "mode gateway\ntoken 11 zz 33 44\n");
  std::string dispatcherScript = dir.Write("dispatcher.txt", "answer 7\nrow 1 2 127.0.0.1 7001 0\n");
  std::string badDispatcher = dir.Write("bad-dispatcher.txt", "answer 7\nrow 1\n");
  std::string scenario = dir.Write("scenario.txt", "version=1:100\n");
  std::string badUpdate = dir.Write("bad-update.txt", "# a release\nfile=a.txt|$\\a.txt|20240305\n");
  std::string badBroker = dir.Write("bad-broker.txt", "day 20261215\nfront udp\n");
  std::string srlInput = dir.Write("srl.txt", "UPDATECOUNT=1\nUPDATE1=h,1\n");
  std::string missing = dir.File("missing.txt");
  std::string folder = dir.path();
};

TEST(SimPrograms, HelpListsEveryOptionAndExitsZero) {
  struct Case {
    const char* program;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"trade_server_sim",
       {"SCRIPT", "--cert", "--key", "--client-ca", "--port", "--until-signal", "--help", "Exit codes"}},
      {"dispatcher_sim", {"SCRIPT", "--port", "--until-signal", "--help", "Exit codes"}},
      {"update_server_sim", {"SCENARIO", "--port", "--until-signal", "--help", "Exit codes"}},
      {"srlgen", {"INPUT", "OUTPUT", "--key", "--help", "Exit codes"}},
      {"broker_sim", {"SCENARIO", "--port", "--bind", "--until-signal", "--help", "Exit codes"}},
      {"trademgr",
       {"--lib",  "--trade", "--gateway", "--dispatcher", "--ca",    "--cert",  "--pass",           "--account",
        "--acc-att", "--mode", "--plugin", "--timeout",  "--data",  "--poise", "--no-login",       "--send",
        "--sync", "--post",  "--pushes",  "--wait",      "--exit-connected", "--broker", "--check", "--help",
        "YZ_LOG_DIR", "Exit codes", "3 the library"}},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(Bin(c.program), {"--help"});
    ASSERT_TRUE(run.started) << c.program;
    EXPECT_TRUE(run.ok()) << c.program << ": " << run.output;
    EXPECT_EQ(run.output.rfind(std::string("usage: ") + c.program, 0), 0u) << run.output;
    for (const std::string& o : c.options)
      EXPECT_NE(run.output.find(o), std::string::npos) << c.program << " " << o;
  }
}

TEST(SimPrograms, BadCommandLinesAreNamedAndEndWithTwo) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  const std::string out = f.dir.File("out.yz");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string named;  // the word or file the message must name
  };
  const Case cases[] = {
      {"trade_server_sim", {}, "SCRIPT"},
      {"trade_server_sim", {f.tradeScript, "--verbose"}, "--verbose"},
      {"trade_server_sim", {"-p", f.tradeScript}, "-p"},
      {"trade_server_sim", {f.missing}, f.missing},
      {"trade_server_sim", {f.folder}, f.folder},
      {"trade_server_sim", {f.badTrade}, f.badTrade + ": line 2"},
      {"trade_server_sim", {f.tradeScript, f.scenario}, f.scenario},
      {"trade_server_sim", {f.tradeScript, "--port", "99999"}, "99999"},
      {"trade_server_sim", {f.tradeScript, "--port", "-1"}, "-1"},
      {"trade_server_sim", {f.tradeScript, "--port", "80x"}, "80x"},
      {"trade_server_sim", {f.tradeScript, "--port", " 80"}, " 80"},
      {"trade_server_sim", {f.tradeScript, "--port"}, "--port"},
      {"trade_server_sim", {f.tradeScript, "--cert", f.missing, "--key", f.scenario}, f.missing},
      {"trade_server_sim", {f.tradeScript, "--cert", f.scenario}, "--key"},
      {"trade_server_sim", {f.tradeScript, "--client-ca", f.scenario}, "--cert"},
      {"dispatcher_sim", {}, "SCRIPT"},
      {"dispatcher_sim", {f.dispatcherScript, "--tcp"}, "--tcp"},
      {"dispatcher_sim", {f.missing}, f.missing},
      {"dispatcher_sim", {f.folder}, f.folder},
      {"dispatcher_sim", {f.badDispatcher}, f.badDispatcher + ": line 2"},
      {"dispatcher_sim", {f.dispatcherScript, "--port", "65536"}, "65536"},
      {"dispatcher_sim", {f.dispatcherScript, "--port", "0x10"}, "0x10"},
      {"update_server_sim", {}, "SCENARIO"},
      {"update_server_sim", {f.missing}, f.missing},
      {"update_server_sim", {f.folder}, f.folder},
      {"update_server_sim", {f.scenario, "--root", f.folder}, "--root"},
      {"update_server_sim", {f.scenario, f.tradeScript}, f.tradeScript},
      {"update_server_sim", {f.scenario, "--port", "99999"}, "99999"},
      {"update_server_sim", {f.scenario, "--port", ""}, "''"},
      // Only a scenario is served: another file is named with its line.
      {"update_server_sim", {f.tradeScript}, f.tradeScript + ": line 1: not a key=value line"},
      {"update_server_sim", {f.badUpdate}, f.badUpdate + ": line 2: file wants 7 fields"},
      {"srlgen", {}, "INPUT"},
      {"srlgen", {f.srlInput}, "OUTPUT"},
      {"srlgen", {f.missing, out}, f.missing},
      {"srlgen", {f.folder, out}, f.folder},
      {"srlgen", {"--force", f.srlInput, out}, "--force"},
      {"srlgen", {f.srlInput, out, f.scenario}, f.scenario},
      {"srlgen", {f.srlInput, out, "--key"}, "--key"},
      {"srlgen", {"--key", "", f.srlInput, out}, "the key"},
      {"broker_sim", {"--scenario", f.scenario}, "--scenario"},
      {"broker_sim", {f.missing}, f.missing},
      {"broker_sim", {f.folder}, f.folder},
      {"broker_sim", {f.badBroker}, f.badBroker + ": line 2"},
      {"broker_sim", {f.scenario, f.badBroker}, f.badBroker},
      {"broker_sim", {"--port", "70000"}, "70000"},
      {"broker_sim", {"--bind"}, "--bind"},
      {"broker_sim", {"--bind", "localhost"}, "--bind localhost: not a numeric address"},
      {"broker_sim", {"--world", "bonds"}, "--world takes futures or securities, not 'bonds'"},
      {"broker_sim", {f.scenario, "--world", "securities"}, "give one of them"},
      {"trademgr", {}, "nothing to do"},
      {"trademgr", {"127.0.0.1:7001"}, "'127.0.0.1:7001'"},
      {"trademgr", {"--trade", "localhost"}, "--trade localhost: expected host:port"},
      {"trademgr", {"--trade", "h:0"}, "h:0"},
      {"trademgr", {"--gateway", "h:80x"}, "h:80x"},
      {"trademgr", {"--trade", "h:1", "--send", "120:abc"}, "--send 120:abc"},
      {"trademgr", {"--trade", "h:1", "--sync", "x"}, "--sync x"},
      {"trademgr", {"--trade", "h:1", "--verbose"}, "unknown option --verbose"},
      {"trademgr", {"--trade", "h:1", "--timeout", "abc"}, "--timeout"},
      {"trademgr", {"--trade", "h:1", "--timeout", "0"}, "'0'"},
      {"trademgr", {"--trade", "h:1", "--wait"}, "--wait"},
      {"trademgr", {"--trade", "h:1", "--pushes", "-1"}, "'-1'"},
      {"trademgr", {"--trade", "h:1", "--cert", f.scenario}, "--cert needs --ca"},
      {"trademgr", {"--trade", "h:1", "--poise"}, "--poise needs --dispatcher"},
      {"trademgr", {"--mode", "2"}, "--mode 2 needs --plugin"},
      {"trademgr", {"--trade", "h:1", "--mode", "1", "--plugin", f.missing}, "--plugin needs --mode"},
      {"trademgr", {"--broker", "--trade", "h:1"}, "--trade is not an option of --broker"},
      {"trademgr", {"--broker", "--account", "10001"}, "--account"},
      {"trademgr", {"--broker", "--plugin", "YZNoSuchPlugin"}, "YZNoSuchPlugin"},
      {"trademgr", {"--broker", "--acc-att", "6"}, "--acc-att is not an option of --broker --plugin YZThostFtdc"},
      {"trademgr", {"--broker", "--plugin", "YZTradeKsft", "--acc-att", "0"}, "--plugin YZTradeKsft"},
      {"trademgr", {"--broker", "--plugin", "YZTradeXSpeedStock", "--acc-att", "3"}, "--acc-att 0 or 6, not 3"},
      // A repeated option does not win silently; the server and request
      // options add one each time.
      {"trademgr", {"--trade", "h:1", "--account", "1", "--account", "2"}, "--account is given twice"},
      {"trademgr", {"--trade", "h:1", "--timeout", "9", "--timeout", "9"}, "--timeout is given twice"},
      {"trademgr", {"--broker", "--wait", "1", "--wait", "2"}, "--wait is given twice"},
      // The TLS files are read before anything runs.
      {"trademgr", {"--trade", "h:1", "--ca", f.missing}, "--ca " + f.missing + ": cannot read"},
      {"trademgr", {"--trade", "h:1", "--ca", f.scenario, "--cert", f.missing}, "--cert " + f.missing},
  };
  for (const Case& c : cases) {
    std::string line = c.program;
    for (const std::string& a : c.args) line += " '" + a + "'";
    const auto run = RunProgram(Bin(c.program), c.args);
    ASSERT_TRUE(run.started) << line;
    EXPECT_TRUE(run.ended) << line;
    EXPECT_EQ(run.exit_code, 2u) << line << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(std::string(c.program) + ": ", 0), 0u) << line << "\n" << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << line << "\n" << run.output;
    // The output was not written on a bad command line.
    EXPECT_FALSE(plat::exists(out)) << line;
  }
}

// A port someone else holds: the server says so in words and ends with 1.
TEST(SimPrograms, APortInUseIsSaidInWords) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  yz::test::LoopbackListener taken;
  ASSERT_NE(taken.port(), 0);
  const std::string port = std::to_string(taken.port());
  struct Case {
    const char* program;
    std::string file;
  };
  const Case cases[] = {
      {"trade_server_sim", f.tradeScript}, {"dispatcher_sim", f.dispatcherScript},
      {"update_server_sim", f.scenario},   {"broker_sim", ""}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", port};
    if (!c.file.empty()) args.insert(args.begin(), c.file);
    const auto run = RunProgram(Bin(c.program), args);
    EXPECT_EQ(run.exit_code, 1u) << c.program << "\n" << run.output;
    EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + port + ": "), std::string::npos) << run.output;
    // The system's text, not a Winsock number in brackets.
    EXPECT_EQ(run.output.find('('), std::string::npos) << run.output;
    if (plat::socket_errors_translated()) {
      EXPECT_NE(run.output.find("Address already in use"), std::string::npos) << run.output;
    }
  }
}

// By default a server ends when its standard input ends (here at once: it
// has none), after saying where it listens.
TEST(SimPrograms, ServersEndWithTheirInput) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  struct Case {
    const char* program;
    std::string file;
    std::string says;
  };
  const Case cases[] = {{"trade_server_sim", f.tradeScript, "port "},
                        {"dispatcher_sim", f.dispatcherScript, "tcp "},
                        {"update_server_sim", f.scenario, ""},
                        {"broker_sim", "", "front 1 tcp://127.0.0.1:"}};
  for (const Case& c : cases) {
    const auto run = RunProgram(Bin(c.program), c.file.empty() ? std::vector<std::string>{} : std::vector{c.file});
    EXPECT_TRUE(run.ok()) << c.program << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.says, 0), 0u) << run.output;
  }
}

// With --until-signal a server outlives its (empty) input, serves, and ends
// cleanly on SIGTERM, as a script that started it in the background sends.
TEST(SimPrograms, UntilSignalServesInTheBackgroundAndEndsOnTerm) {
  const std::string kill = yz::test::FindProgram("kill");
  if (kill.empty() || !plat::socket_errors_translated()) GTEST_SKIP() << "needs kill(1)";
  Files f;
  ASSERT_TRUE(f.dir.ok());
  const std::string log = f.dir.File("trade_server_sim.out");
  plat::ProcessOptions o;
  o.in = plat::StdStream::Null();
  o.out = plat::StdStream::File(log);
  o.err = plat::StdStream::File(log);
  plat::Process p;
  ASSERT_TRUE(p.start(Bin("trade_server_sim"), {f.tradeScript, "--until-signal"}, o));
  unsigned port = 0;
  ASSERT_TRUE(yz::test::WaitUntil(
      [&] { return std::sscanf(TempFolder::ReadText(log).c_str(), "port %u", &port) == 1 || !p.running(); },
      yz::test::kPeerStartMs));
  ASSERT_NE(port, 0u) << TempFolder::ReadText(log);

  // It still serves: a gateway server echoes.
  const plat::SOCKET s = yz::test::ConnectLoopback(static_cast<uint16_t>(port));
  ASSERT_NE(s, plat::INVALID_SOCKET);
  ASSERT_TRUE(yz::test::SendText(s, "ping"));
  EXPECT_EQ(yz::test::ReadExactly(s, 4), "ping");
  plat::closesocket(s);
  EXPECT_TRUE(p.running());

  ASSERT_TRUE(RunProgram(kill, {"-TERM", std::to_string(p.id())}).ok());
  ASSERT_TRUE(p.wait(yz::test::Scaled(yz::test::kWaitMs)));
  EXPECT_EQ(p.exit_code().value_or(999), 0u) << TempFolder::ReadText(log);
}

// A --plugin that is no plug-in ends the program at once with exit code 3,
// named with the loader's reason or the exports it lacks; the session does
// not start.
TEST(SimPrograms, TradeManagerRefusesAFileThatIsNoPlugin) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  struct Case {
    std::string plugin;
    std::string named;
  };
  const Case cases[] = {
      {f.dir.File("YZNoSuchPlugin.dll"), "cannot be loaded: "},
      {f.scenario, "cannot be loaded: "},
      {Bin("YZTradeCOM") + plat::kLibrarySuffix, "not a plug-in: it lacks the plug-in exports COM_Initialize"},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(Bin("trademgr"), {"--plugin", c.plugin, "--trade", "127.0.0.1:1", "--send", "140"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 3u) << run.output;
    EXPECT_NE(run.output.find("trademgr: --plugin " + c.plugin + ": " + c.named), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("COM_Startup"), std::string::npos) << run.output;
  }
  // --check runs nothing: a good command line ends with 0 at once.
  EXPECT_TRUE(RunProgram(Bin("trademgr"), {"--check", "--plugin", cases[0].plugin}).ok());
}

// A plug-in session by hand, as a user types it: the plug-in named by a
// path relative to the current folder, the login a --send 256 with the
// password the plug-in deciphers.  The right password logs in; a wrong one
// is refused, a failed step.
TEST(SimPrograms, TradeManagerLogsInByHandThroughAPlugin) {
  yz::sim::broker::Broker broker(yz::sim::broker::BrokerOptions{});
  std::string why;
  ASSERT_TRUE(broker.start(&why)) << why;
  const std::string front = broker.front_addresses().at(0);
  const std::string server = front.substr(front.find("://") + 3);
  // The plug-in writes its flow files beside itself: it runs from a copy.
  Files f;
  ASSERT_TRUE(f.dir.ok());
  const std::string file = std::string("YZThostFtdc") + plat::kLibrarySuffix;
  ASSERT_TRUE(plat::create_dir(f.dir.File("plugin")));
  ASSERT_TRUE(plat::copy_file(Bin(file), f.dir.File("plugin") + "/" + file, true));
  struct Case {
    const char* password;
    uint32_t exit;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"123456", 0, {"answer req=1 func=256 records=1 (login)", "TradeLoginSucc=1", "result ok"}},
      {"654321", 1, {"answer req=1 func=256 error=", " (login) FAILED", "result FAILED"}},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(Bin("trademgr"),
                                {"--plugin", "plugin/" + file, "--trade", server, "--send",
                                 std::string("256:BROKER=9999,Account=00001,TradePwd=") + c.password +
                                     ",ProductInfo=YZSIM,AuthCode=0000000000000000,AppID=yz_app"},
                                f.folder);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, c.exit) << c.password << "\n" << run.output;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = run.output.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find(c.password), std::string::npos) << run.output;
  }
  broker.stop();
}

// A by-hand login for each vendor's plug-in against broker_sim as the
// README gives it: CTP on the default world, Kingstar with --no-auth (its
// plug-in makes no terminal authentication), XSpeed on --world securities;
// each logs in and its funds come.
TEST(SimPrograms, EachVendorLogsInByHandAgainstBrokerSim) {
  if (!plat::socket_errors_translated()) GTEST_SKIP() << "needs the native build";
  struct Case {
    std::vector<std::string> broker;
    const char* plugin;
    std::string login;
    const char* funds;
    std::string answered;
  };
  const std::string futures = "256:BROKER=9999,Account=00001,TradePwd=123456,ProductInfo=YZSIM";
  const Case cases[] = {
      {{}, "YZThostFtdc", futures + ",AuthCode=0000000000000000,AppID=yz_app", "12296",
       "answer req=2 func=12296 records=1 (funds)"},
      {{"--no-auth"}, "YZTradeKsft", futures, "4103", "answer req=2 func=4103 records=1 (funds)"},
      {{"--world", "securities"}, "YZTradeXSpeedStock", "256:Account=1001,TradePwd=111111", "1282",
       "answer req=2 func=1282 records=3 (funds)"},
  };
  for (const Case& c : cases) {
    Files f;
    ASSERT_TRUE(f.dir.ok());
    std::vector<std::string> argv = {Bin("broker_sim"), "--until-signal"};
    argv.insert(argv.end(), c.broker.begin(), c.broker.end());
    yz::test::PeerProcess broker;
    const std::string log = f.dir.File("broker.out");
    ASSERT_TRUE(broker.Start(argv, log)) << c.plugin;
    std::string server;
    ASSERT_TRUE(yz::test::WaitUntil(
        [&] {
          const std::string text = TempFolder::ReadText(log);
          const std::size_t at = text.find("front 1 tcp://");
          const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
          if (end != std::string::npos) server = text.substr(at + 14, end - at - 14);
          return !server.empty();
        },
        yz::test::kPeerStartMs))
        << TempFolder::ReadText(log);
    const std::string file = std::string(c.plugin) + plat::kLibrarySuffix;
    ASSERT_TRUE(plat::create_dir(f.dir.File("plugin")));
    ASSERT_TRUE(plat::copy_file(Bin(file), f.dir.File("plugin") + "/" + file, true));
    const auto run = RunProgram(Bin("trademgr"),
                                {"--plugin", "plugin/" + file, "--trade", server, "--send", c.login, "--send",
                                 c.funds, "--wait", std::to_string(yz::test::Scaled(10000))},
                                f.folder);
    EXPECT_EQ(run.exit_code, 0u) << c.plugin << "\n" << run.output;
    const std::size_t login = run.output.find("answer req=1 func=256 records=1 (login)");
    EXPECT_NE(login, std::string::npos) << c.plugin << "\n" << run.output;
    EXPECT_NE(run.output.find(c.answered, login), std::string::npos) << c.plugin << "\n" << run.output;
  }
}

// A direct connect that finds no server of the wanted kind says what it
// found at each server: nothing listening, a listener that stays silent, or
// a server of another kind.
TEST(SimPrograms, TradeManagerSaysWhyNoServerWasOfTheWantedKind) {
  yz::test::LoopbackListener silent;
  ASSERT_TRUE(silent.ok());
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\n", &script, &why)) << why;
  yz::sim::TradeServer gateway;
  const uint16_t gatewayPort = gateway.Start(script, &why);
  ASSERT_NE(gatewayPort, 0) << why;
  struct Case {
    uint16_t port;
    std::string named;
  };
  const Case cases[] = {
      {yz::test::UnusedLoopbackPort(), "the connection was refused: nothing listens on that port"},
      {silent.port(), "it accepted the connection but answered nothing within the time-out"},
      {gatewayPort, "a server answered, but not as a trade server"},
  };
  for (const Case& c : cases) {
    const std::string server = "127.0.0.1:" + std::to_string(c.port);
    const auto run = RunProgram(Bin("trademgr"),
                                {"--trade", server, "--timeout", std::to_string(yz::test::Scaled(500))});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_NE(run.output.find("connecting to " + server + " (up to "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\n  trade server " + server + ": " + c.named), std::string::npos) << run.output;
  }
  gateway.Stop();
}

// The session scripts run by bash, from the source tree, on this build.
class SessionScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bash.empty() || !plat::socket_errors_translated()) GTEST_SKIP() << "needs bash";
    ASSERT_TRUE(f.dir.ok());
  }
  const std::string bash = yz::test::FindProgram("bash");
  Files f;
  const std::string scripts = yz::test::SourceDir() + "/../scripts/";
  const std::string build = yz::test::BinDir() + "/..";
};

// The session scripts print their usage, refuse a first word that is not a
// build folder and a trade manager option that is wrong, before they start
// anything.
TEST_F(SessionScripts, CheckTheirArgumentsFirst) {
  for (const std::string script : {"trade-session.sh", "ctp-session.sh", "ksft-session.sh", "xspeed-session.sh"}) {
    const auto help = RunProgram(bash, {scripts + script, "--help"});
    EXPECT_TRUE(help.ok()) << script << "\n" << help.output;
    EXPECT_EQ(help.output.rfind("usage: scripts/" + script + " [BUILD] [TRADEMGR OPTION]...", 0), 0u) << help.output;
    struct Case {
      std::vector<std::string> args;
      std::string named;
    };
    std::vector<Case> cases = {{{f.folder}, "'" + f.folder + "' is not a build folder"},
                               {{"--wait", "100"}, "'--wait' is not a build folder"},
                               {{build, "--bogus"}, "unknown option --bogus"}};
    // A broker session script runs its own plug-in (and XSpeed both of its
    // accounts): an option that would change which is refused.
    if (script != "trade-session.sh")
      cases.push_back({{build, "--plugin", "YZThostFtdc"}, "--plugin is the script's own choice"});
    // The trade session is a direct one: an option of another kind of
    // session is named as the word the user typed.
    if (script == "trade-session.sh")
      cases.push_back({{build, "--broker"}, "trade-session: --broker makes another kind of session"});
    if (script == "xspeed-session.sh")
      cases.push_back({{build, "--wait", "100", "--acc-att", "6"}, "--acc-att is the script's own choice"});
    for (const Case& c : cases) {
      std::vector<std::string> args = {scripts + script};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto run = RunProgram(bash, args);
      EXPECT_EQ(run.exit_code, 2u) << script << " " << c.args[0] << "\n" << run.output;
      EXPECT_NE(run.output.find(c.named), std::string::npos) << script << "\n" << run.output;
    }
  }
}

// A broker session whose output is closed early (a pipe into head) ends
// and leaves nothing in the temporary folder.
TEST_F(SessionScripts, CleanUpWhenTheirOutputCloses) {
  const std::string tmp = f.dir.File("tmp");
  ASSERT_TRUE(plat::create_dir(tmp));
  for (const std::string script : {"ctp-session.sh", "ksft-session.sh", "xspeed-session.sh"}) {
    const auto run = RunProgram(bash, {"-c", "TMPDIR=\"$1\" bash \"$2\" \"$3\" | head -n 3", "session", tmp,
                                       scripts + script, build});
    ASSERT_TRUE(run.ended) << script << "\n" << run.output;
    EXPECT_NE(run.output.find("broker front 1 "), std::string::npos) << script << "\n" << run.output;
    std::vector<plat::DirEntry> left;
    ASSERT_TRUE(plat::list_dir(tmp, left));
    EXPECT_TRUE(left.empty()) << script << " left " << left.front().name << "\n" << run.output;
  }
}

// trademgr --broker run by itself, without a script around it, removes its
// plug-in folder however it is stopped: SIGTERM, SIGHUP, Ctrl-C (SIGINT, in
// a job of its own) or its output closed; the exit code is 128 + the
// signal's number.
TEST_F(SessionScripts, BrokerModeAloneLeavesNothingWhenStopped) {
  const std::string tmp = f.dir.File("tmp");
  ASSERT_TRUE(plat::create_dir(tmp));
  const std::string trademgr = Bin("trademgr");
  // Stopped as soon as the plug-in's copy is in its folder.
  const std::string stop =
      "set -m; TMPDIR=\"$1\" \"$2\" --broker > \"$1.out\" 2>&1 & p=$!\n"
      "until grep -q '^plug-in folder ' \"$1.out\" || ! kill -0 $p 2>/dev/null; do sleep 0.02; done\n"
      "kill -$3 $p; rc=0; wait $p || rc=$?; echo \"exit $rc\"";
  struct Case {
    std::string how;
    std::vector<std::string> args;
    std::string exit;
  };
  const Case cases[] = {
      {"SIGTERM", {"-c", stop, "stop", tmp, trademgr, "TERM"}, "exit 143"},
      {"SIGHUP", {"-c", stop, "stop", tmp, trademgr, "HUP"}, "exit 129"},
      {"SIGINT", {"-c", stop, "stop", tmp, trademgr, "INT"}, "exit 130"},
      {"a closed output",
       {"-c", "TMPDIR=\"$1\" \"$2\" --broker | head -n 3; echo \"exit ${PIPESTATUS[0]}\"", "pipe", tmp, trademgr},
       "exit 141"},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(bash, c.args);
    ASSERT_TRUE(run.ended) << c.how << "\n" << run.output;
    EXPECT_NE(run.output.find(c.exit + "\n"), std::string::npos) << c.how << "\n" << run.output;
    std::vector<plat::DirEntry> left;
    ASSERT_TRUE(plat::list_dir(tmp, left));
    EXPECT_TRUE(left.empty()) << c.how << ": left " << left.front().name << "\n" << run.output;
  }
}

// Each connection's thread is joined once the connection ends, so a long
// run holds the threads of its open connections only.
TEST(SimPrograms, TradeServerJoinsTheThreadsOfEndedConnections) {
  yz::test::StartSockets();
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\n", &script, &why)) << why;
  yz::sim::TradeServer server;
  server.KeepRequests(false);
  const uint16_t port = server.Start(script, &why);
  ASSERT_NE(port, 0) << why;
  constexpr int kConnections = 40;
  for (int i = 0; i < kConnections; ++i) {
    const plat::SOCKET s = yz::test::ConnectLoopback(port);
    ASSERT_NE(s, plat::INVALID_SOCKET);
    ASSERT_TRUE(yz::test::SendText(s, "x"));
    ASSERT_EQ(yz::test::ReadExactly(s, 1), "x");
    plat::closesocket(s);
  }
  EXPECT_TRUE(yz::test::WaitUntil([&] { return server.Accepted() == kConnections && server.Threads() == 0; }))
      << server.Threads() << " of " << server.Accepted() << " threads left";
  server.Stop();
}

// As the program runs it (KeepRequests(false)), a server of whole sessions
// holds nothing of the sessions that ended: no thread and no request.
TEST(SimPrograms, TradeServerHoldsNothingOfEndedSessions) {
  yz::test::StartSockets();
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\nserve packs\nconid 9\npack-key KEY\n", &script, &why)) << why;
  yz::sim::TradeServer server;
  server.KeepRequests(false);
  const uint16_t port = server.Start(script, &why);
  ASSERT_NE(port, 0) << why;
  constexpr int kSessions = 4;
  for (int i = 0; i < kSessions; ++i) {
    const auto run = RunProgram(Bin("trademgr"), {"--gateway", "127.0.0.1:" + std::to_string(port), "--send", "140",
                                                  "--sync", "141", "--wait", std::to_string(yz::test::Scaled(20000))});
    ASSERT_TRUE(run.ok()) << run.output;
  }
  EXPECT_TRUE(yz::test::WaitUntil([&] { return server.Accepted() == kSessions && server.Threads() == 0; }))
      << server.Threads() << " of " << server.Accepted() << " threads left";
  EXPECT_EQ(server.RequestCount(), 0);
  server.Stop();
}

namespace pack = yz::pack;

// One request package on connection 9.
std::string Request(int func, int reqNum) {
  const std::string body = "Seq|\n1|\n\n";
  pack::_tagPackHead h{};
  h.Magic = pack::kPackMagic;
  h.Pieces = 1 | pack::kPackLastPiece;
  h.CheckSum = pack::PackageCheckSum(body.data(), static_cast<int>(body.size()));
  h.FuncID = static_cast<uint16_t>(func);
  h.Length = static_cast<uint16_t>(body.size());
  h.ConID = 9;
  h.ReqNum = static_cast<uint16_t>(reqNum);
  std::string out(pack::kPackHeadSize, '\0');
  pack::StorePackHead(h, &out[0]);
  return out + body;
}

// The packages of one answer, up to the one marked last.
std::string ReadAnswer(plat::SOCKET s) {
  std::string out;
  for (;;) {
    const std::string head = yz::test::ReadExactly(s, pack::kPackHeadSize);
    out += head;
    if (head.size() != pack::kPackHeadSize) return out;
    const pack::_tagPackHead h = pack::LoadPackHead(head.data());
    out += yz::test::ReadExactly(s, h.Length & pack::kPackLengthMask);
    if (h.Pieces & pack::kPackLastPiece) return out;
  }
}

// Requests sent in one write get the bytes they get one at a time, in their
// order, whether their answers are plain, in pieces, cut, segmented or late.
TEST(SimPrograms, TradeServerAnswersRequestsSentTogetherAsOneAtATime) {
  yz::test::StartSockets();
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\nserve packs\nconid 9\n"
                                   "on 140 records=5 pieces=3\n"
                                   "on 141 records=1 cut=7,20 segment=16\n"
                                   "on 142 records=2 delay=30\n",
                                   &script, &why))
      << why;
  yz::sim::TradeServer server;
  server.KeepRequests(false);
  const uint16_t port = server.Start(script, &why);
  ASSERT_NE(port, 0) << why;
  const int funcs[] = {140, 140, 141, 143, 142, 140, 143, 141};
  std::string together;
  std::string expected;
  {
    const plat::SOCKET s = yz::test::ConnectLoopback(port);
    ASSERT_NE(s, plat::INVALID_SOCKET);
    int reqNum = 0;
    for (int func : funcs) {
      const std::string request = Request(func, ++reqNum);
      together += request;
      ASSERT_TRUE(yz::test::SendText(s, request));
      const std::string answer = ReadAnswer(s);
      ASSERT_GT(answer.size(), pack::kPackHeadSize) << "request " << reqNum;
      expected += answer;
    }
    plat::closesocket(s);
  }
  const plat::SOCKET s = yz::test::ConnectLoopback(port);
  ASSERT_NE(s, plat::INVALID_SOCKET);
  ASSERT_TRUE(yz::test::SendText(s, together));
  EXPECT_EQ(yz::test::ReadExactly(s, expected.size()), expected);
  plat::closesocket(s);
  server.Stop();
}

}  // namespace YZ_TEST_UNIT
