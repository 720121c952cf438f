// CYZPoise against real peers: dante-server relaying UDP queries (SOCKS5 UDP
// ASSOCIATE, with and without user and password) and carrying a TCP query,
// a scripted proxy that refuses every method, and a Python UDP dispatcher
// that checks our datagram and CRC with binascii.  Native only.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_process.h"
#include "peer_proxy_entry.h"
#include "peer_socks.h"
#include "yz/base/crc16.h"
#include "yz/comm/poise.h"
#include "yz/comm/random.h"
#include "yz/platform/bytes.h"
#include "yz/platform/time.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace YZ_TEST_UNIT {

using namespace yz::comm;
namespace plat = yz::plat;
using yz::sim::DispatcherSim;
using yz::test::Hex;
using yz::test::Unhex;

// dante with UDP ASSOCIATE and the replies it relays, method "none" or
// "username" (the tests' throw-away user).
class UdpDantePeer : public yz::test::PeerServer {
 public:
  std::string Start(bool userPassword) {
    std::string danted = yz::test::FindProgram("danted");
    if (danted.empty()) return "danted is not installed";
    if (userPassword) {
      if (std::string why = yz::test::EnsureSocksUser(); !why.empty()) return why;
    }
    std::string pid = folder_.File("danted.pid");
    std::string cfg =
        "logoutput: stderr\n"
        "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
        "external: 127.0.0.1\n"
        "socksmethod: " + std::string(userPassword ? "username" : "none") + "\n"
        "clientmethod: none\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 0.0.0.0/0 to: 127.0.0.0/8 command: bind connect udpassociate }\n"
        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpreply }\n";
    return Launch(danted, cfg, {"-f", "@cfg", "-N", "1", "-p", pid});
  }
};

std::unique_ptr<DispatcherSim> StartSim(const std::string& script) {
  yz::sim::DispatcherScript parsed;
  std::string error;
  EXPECT_TRUE(yz::sim::LoadDispatcherScript(yz::test::DataDir() + "/dispatcher/" + script, &parsed, &error)) << error;
  auto sim = std::make_unique<DispatcherSim>(std::move(parsed));
  EXPECT_TRUE(sim->Start());
  return sim;
}

_tagServerItem Item(uint16_t port) {
  _tagServerItem item;
  item.Clear();
  item.SetAddress("127.0.0.1");
  item.SetPort(port);
  return item;
}

ProxyEntry Entry(uint16_t port, bool auth, const std::string& user, const std::string& password, int type) {
  ProxyEntry e;
  auto bytes = yz::test::MakeProxyEntry("127.0.0.1", port, auth, user, password, static_cast<uint32_t>(type));
  std::memcpy(e.bytes, bytes.data(), sizeof e.bytes);
  return e;
}

// The 49-byte command 5 datagram for query value 0x01020304, code "8888",
// flag A 0x11, flag B 0x22, worked out by hand; the CRC is binascii.crc_hqx
// of the body.
std::string Command5Datagram() {
  const std::string body = Unhex(
      "e0 04 03 02 01 38 38 38 38 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 22 11");
  const uint16_t crc = MCRC16::GetCRC(body.data(), static_cast<uint16_t>(body.size()));
  EXPECT_EQ(crc, 0x8AE3);
  return Unhex("24 f0 05 01 00 00 00 1d 00 00 00 00 e3 8a 00 00 00 00 00 00") + body;
}

// A relayed query binds a random local port (30000-49999) and opens a fresh
// control connection to the relay; on a busy machine another program can hold
// that port, and the relay can drop a connection, both failing the query at
// once before anything reaches the dispatcher.  Such an attempt is shown with
// the relay's log and taken again, at most three times; an answer, or a
// failure after the dispatcher was asked, ends the attempts.
template <typename Query>
int QueryRelayed(const DispatcherSim& sim, const std::string& relayLog, Query query) {
  int result = -1;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::size_t asked = sim.RequestCount();
    result = query();
    if (result >= 0 || sim.RequestCount() > asked) break;
    std::printf("attempt %d failed before the dispatcher was asked; relay log:\n%s\n", attempt,
                yz::test::TempFolder::ReadText(relayLog).c_str());
  }
  return result;
}

class PoisePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    yz::test::StartSockets();
    poise.SetTimeout(yz::test::Scaled(3000));
    poise.SetQueryValue(0x01020304);
  }
  void TearDown() override {
    for (const std::string& line : log.Lines())
      EXPECT_EQ(line.find(yz::test::kSocksPassword), std::string::npos) << line;
  }
  yz::test::LogCapture log;
  CYZPoise poise;
};

TEST_F(PoisePeers, DanteRelaysTheUdpQuery) {
  for (bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "user and password" : "no authentication");
    UdpDantePeer dante;
    const std::string why = dante.Start(auth);
    YZ_REQUIRE_PEER(why.empty(), why);
    auto sim = StartSim("rows.txt");
    const _tagServerItem item = Item(sim->udpPort());
    poise.SetServers(&item, 1);
    const ProxyEntry entry = Entry(dante.port(), auth, auth ? yz::test::kSocksUser : "",
                                   auth ? yz::test::kSocksPassword : "", kProxySocks5);
    poise.SetProxyEntry(&entry);
    ASSERT_EQ(QueryRelayed(*sim, dante.log_path(),
                           [&] { return poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22); }),
              0)
        << "see " << dante.log_path();
    ASSERT_EQ(sim->RequestCount(), 1u);
    const auto req = sim->Requests()[0];
    EXPECT_TRUE(req.udp);
    EXPECT_EQ(Hex(req.bytes), Hex(Command5Datagram())) << "the relay passes the payload unchanged";
    ASSERT_EQ(poise.TradeRows().size(), 2u);
    EXPECT_EQ(Hex(poise.TradeRows()[0].row, 14), "00 00 0a 01 7f 00 00 01 41 1f 2a 00 00 00");
    _tagServerItem cur;
    ASSERT_EQ(poise.GetCurServer(&cur), 1);
    EXPECT_EQ(cur.Port(), sim->udpPort());

    uint8_t channels[4 * kChannelRowSize];
    EXPECT_EQ(poise.QueryChannel(PoiseForm::Udp, channels, 4), 2);
    EXPECT_EQ(Hex(sim->Requests().back().bytes), Hex(Unhex("24 f0 09") + std::string(17, '\0')));

    // Nothing answers behind the relay: -1 after three time-outs, not 0.
    auto silent = StartSim("silent.txt");
    const _tagServerItem quiet = Item(silent->udpPort());
    poise.SetServers(&quiet, 1);
    poise.SetTimeout(300);
    long long elapsed = 0;
    EXPECT_EQ(QueryRelayed(*silent, dante.log_path(),
                           [&] {
                             const auto start = yz::test::Clock::now();
                             const int r = poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22);
                             elapsed = yz::test::MsSince(start);
                             // The relay passes the datagram on without waiting
                             // for it; the sim may count it a moment later.
                             yz::test::WaitUntil([&] { return silent->RequestCount() > 0; }, 1000);
                             return r;
                           }),
              -1);
    EXPECT_GE(elapsed, 850);
    EXPECT_EQ(poise.GetCurServer(nullptr), -1);
    EXPECT_EQ(silent->RequestCount(), 1u);
    poise.SetTimeout(yz::test::Scaled(3000));
  }
}

// Also when the first port the relayed query draws for its datagram socket
// is held by another socket: the query draws again and still asks the proxy.
TEST_F(PoisePeers, ProxyRefusingEveryMethodFailsAndIsClosed) {
  for (bool firstPortHeld : {false, true}) {
    SCOPED_TRACE(firstPortHeld ? "the first drawn port held" : "the first drawn port free");
    constexpr std::uint64_t kTicks = 123456;
    std::optional<plat::ScopedFakeTime> time;
    plat::SOCKET holder = plat::INVALID_SOCKET;
    if (firstPortHeld) {
      time.emplace(kTicks);  // the query seeds its draws with the tick count
      Srand(static_cast<uint32_t>(kTicks));
      plat::sockaddr_in local{};
      local.sin_family = plat::af_inet;
      local.sin_addr.s_addr = plat::htonl(plat::inaddr_any);
      local.sin_port = plat::htons(static_cast<uint16_t>(30000 + Rand() % 20000));
      holder = plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp);
      ASSERT_NE(holder, plat::INVALID_SOCKET);
      // Held by this test, or by someone else already: held either way.
      if (plat::bind(holder, reinterpret_cast<const plat::sockaddr*>(&local), sizeof local) != 0) {
        ASSERT_EQ(plat::WSAGetLastError(), plat::wsa::address_in_use);
      }
    }
    bool closed = false;
    yz::test::ScriptedPeer proxy([&](plat::SOCKET s, yz::test::ScriptedPeer& p) {
      if (!p.Expect(s, Unhex("05 02 00 02"), "greeting")) return;
      yz::test::SendText(s, Unhex("05 ff"));
      closed = yz::test::ReadExactly(s, 1, 5000).empty();
    });
    ASSERT_TRUE(proxy.ok());
    auto sim = StartSim("rows.txt");
    const _tagServerItem item = Item(sim->udpPort());
    poise.SetServers(&item, 1);
    const ProxyEntry entry = Entry(proxy.port(), true, "u", "p", kProxySocks5);
    poise.SetProxyEntry(&entry);
    EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), -1);
    EXPECT_EQ(proxy.Finish(), "") << "the query reaches the proxy";
    EXPECT_TRUE(closed) << "the control connection is closed";
    EXPECT_EQ(sim->RequestCount(), 0u);
    if (holder != plat::INVALID_SOCKET) plat::closesocket(holder);
  }
}

TEST_F(PoisePeers, TcpThroughDanteTakesTheSequentialForm) {
  yz::test::DantePeer dante;
  const std::string why = dante.Start();
  YZ_REQUIRE_PEER(why.empty(), why);
  auto first = StartSim("rows.txt");
  auto second = StartSim("rows.txt");
  const _tagServerItem items[] = {Item(first->tcpPort()), Item(second->tcpPort())};
  poise.SetServers(items, 2);
  const ProxyEntry entry = Entry(dante.port(), false, "", "", kProxySocks5);
  poise.SetProxyEntry(&entry);
  EXPECT_EQ(poise.QueryServer(PoiseForm::Parallel, "8888", 0x11, 0x22), 0);
  ASSERT_EQ(first->RequestCount(), 1u);
  const std::string sent = first->Requests()[0].bytes;
  ASSERT_EQ(sent.size(), 49u);
  EXPECT_EQ(Hex(sent.substr(20)), Hex(Command5Datagram().substr(20)));
  EXPECT_EQ(second->ConnectionCount(), 0) << "the parallel form would have probed the second dispatcher";
  uint8_t groups[4 * kGroupRowSize];
  EXPECT_EQ(poise.QueryGroup(PoiseForm::Parallel, groups, 4), 2);
  EXPECT_EQ(second->ConnectionCount(), 0);

  // Type 0 clears the proxy: the parallel form probes every dispatcher again.
  const ProxyEntry none = Entry(0, false, "", "", 0);
  poise.SetProxyEntry(&none);
  EXPECT_EQ(poise.GetProxyKind(), kProxyNone);
  EXPECT_EQ(poise.QueryServer(PoiseForm::Parallel, "8888", 0x11, 0x22), 0);
  EXPECT_TRUE(yz::test::WaitUntil([&] { return second->ConnectionCount() == 1; }));
}

TEST_F(PoisePeers, PythonDispatcherChecksTheDatagramAndCrc) {
  const std::string python = yz::test::FindPython("binascii, struct");
  YZ_REQUIRE_PEER(!python.empty(), "python3 is not installed");
  yz::test::TempFolder folder("yz-udp-peer-");
  ASSERT_TRUE(folder.ok());
  const std::string log = folder.File("peer.txt");
  yz::test::PeerProcess peer;
  ASSERT_TRUE(peer.Start({python, yz::test::SourceDir() + "/comm/udp_dispatcher_peer.py", "0x01020304", "8888",
                          "0x11", "0x22"},
                         log));
  // The peer prints its port on the first line, its verdict on the second.
  std::string out;
  ASSERT_TRUE(yz::test::WaitUntil(
      [&] {
        out = yz::test::TempFolder::ReadText(log);
        return out.find('\n') != std::string::npos || !peer.Running();
      },
      yz::test::kPeerStartMs))
      << out;
  ASSERT_NE(out.find('\n'), std::string::npos) << out;
  const _tagServerItem item = Item(static_cast<uint16_t>(std::atoi(out.c_str())));
  poise.SetServers(&item, 1);
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22), 0);
  ASSERT_TRUE(peer.process().wait(yz::test::Scaled(yz::test::kWaitMs)));
  EXPECT_EQ(peer.process().exit_code().value_or(1), 0u);
  out = yz::test::TempFolder::ReadText(log);
  EXPECT_EQ(out.substr(out.find('\n') + 1), "ok\n");
  ASSERT_EQ(poise.TradeRows().size(), 2u);
  EXPECT_EQ(Hex(poise.TradeRows()[1].row, 14), "00 00 55 02 7f 00 00 02 42 1f 0c 00 00 00");
  ASSERT_EQ(poise.UpdateRows().size(), 3u);
  EXPECT_EQ(poise.UpdateRows()[0].item.Address(), "127.0.0.9");
  EXPECT_EQ(poise.UpdateRows()[0].item.Port(), 7009);
}

}  // namespace
