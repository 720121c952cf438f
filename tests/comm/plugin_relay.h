// What the relay tests of the real plug-ins share: the road of each plug-in
// (its setup, the broker's world, the login and the steps before orders, an
// order that rests and a funds query), and the relay front of the test's
// own between the plug-in's stand-in and the simulated broker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "peer_echo.h"
#include "yz/platform/socket.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace yz::test {

struct Step {
  int func;
  yz::sim::PluginFields fields;
};

struct Road {
  yz::sim::PluginSetup plugin;
  std::string scenario;
  yz::sim::PluginAccount account;
  yz::sim::PluginFields login;
  std::vector<Step> before;  // what the plug-in needs before it places orders
  Step order;                // an order that rests
  Step funds;
  bool pushes = true;  // repeats of an order's return reach the host (Kingstar passes only an order's first)
};

inline yz::sim::PluginFields FuturesLogin(const yz::sim::PluginAccount& a) {
  return {{"BROKER", a.broker},       {"Account", a.account},   {"TradePwd", a.password},
          {"ProductInfo", a.product}, {"AuthCode", a.authCode}, {"AppID", a.appId}};
}

// Below the bid, so the order rests.
inline const yz::sim::PluginFields kFuturesRest = {
    {"ContractCode", "cu2601"}, {"ExchangeNum", "97"},    {"BSType", "1"},           {"OCType", "1"},
    {"HedgeType", "1"},         {"MarketOrderType", "0"}, {"EntrustPrice", "74000"}, {"EntrustAmount", "1"}};

inline Road CtpRoad() {
  Road r{yz::sim::CtpPlugin(), {}, {}, {}, {{12305, {}}}, {12291, kFuturesRest}, {12296, {}}};
  r.scenario = yz::sim::ScenarioFor(r.plugin, yz::sim::broker::Core::default_scenario());
  r.login = FuturesLogin(r.account);
  return r;
}

inline Road KsftRoad() {
  Road r{yz::sim::KsftPlugin(), {}, {}, {}, {}, {4099, kFuturesRest}, {4103, {}}, false};
  r.scenario = yz::sim::ScenarioFor(r.plugin, yz::sim::broker::Core::default_scenario());
  r.login = FuturesLogin(r.account);
  return r;
}

inline Road XSpeedRoad() {
  Road r{yz::sim::XSpeedPlugin(),
         yz::sim::broker::Core::default_securities_scenario(),
         yz::sim::XSpeedAccount(0),
         {},
         {{304, {{"ExchangeNum", "1"}}}},
         {768,
          {{"ExchangeNum", "1"},
           {"StockCode", "600000"},
           {"EntrustPrice", "9.50"},
           {"EntrustAmount", "100"},
           {"BSType", "1"},
           {"MarketOrderType", "0"}}},
         {1282, {{"ExchangeNum", "1"}}}};
  r.login = {{"Account", r.account.account}, {"TradePwd", r.account.password}};
  return r;
}

// The case name of a road by its index in (CtpRoad, KsftRoad, XSpeedRoad).
inline std::string RoadName(std::size_t index) { return index == 0 ? "Ctp" : index == 1 ? "Ksft" : "XSpeed"; }

// A relay front: accepts the stand-in's connections one after another and
// joins each to a connection of its own to the broker's front.  The bytes
// from the stand-in are shown to Up and passed on as they come; what goes
// the other way is the derived relay's (Down).  Cut closes the joined
// connection, and every later one as soon as it is accepted, so the
// stand-in never finds its front again.
//
// The derived relay calls Start at the end of its constructor and Stop at
// the start of its destructor, so that the relay's thread sees it whole.
class FrontRelay {
 public:
  explicit FrontRelay(std::uint16_t brokerPort) : broker_port_(brokerPort) { StartSockets(); }
  virtual ~FrontRelay() { Stop(); }
  FrontRelay(const FrontRelay&) = delete;
  FrontRelay& operator=(const FrontRelay&) = delete;

  bool ok() const { return listener_.ok(); }
  std::uint16_t port() const { return listener_.port(); }
  int Connections() const { return connections_.load(); }
  // Whether a connection of the stand-in is joined to the broker now.
  bool Joined() const { return joined_.load(); }
  void Cut() { cut_ = true; }

 protected:
  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ending(const std::atomic<bool>& done) const { return stop_ || cut_ || done; }

  // A new connection of the stand-in is joined.
  virtual void Linked() {}
  // Bytes from the stand-in, before they are passed on.
  virtual void Up(const char* data, std::size_t size) {
    (void)data;
    (void)size;
  }
  // Broker to stand-in, until the link ends (Ending) or a socket fails.
  virtual void Down(yz::plat::SOCKET client, yz::plat::SOCKET broker, std::atomic<bool>& done) = 0;

  // All of the bytes; a send that times out (the stand-in reads nothing)
  // is tried again until the link ends.
  bool SendAll(yz::plat::SOCKET s, const char* data, std::size_t size, const std::atomic<bool>& done) {
    namespace plat = yz::plat;
    std::size_t sent = 0;
    while (sent < size) {
      const int n = plat::send(s, data + sent, static_cast<int>(size - sent), 0);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && plat::WSAGetLastError() == plat::wsa::timed_out && !Ending(done)) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  void Run() {
    namespace plat = yz::plat;
    while (!stop_) {
      const plat::SOCKET client = listener_.Accept(20);
      if (client == plat::INVALID_SOCKET) continue;
      ++connections_;
      if (!cut_) {
        const plat::SOCKET broker = ConnectLoopback(broker_port_);
        if (broker != plat::INVALID_SOCKET) {
          joined_ = true;
          Serve(client, broker);
          plat::closesocket(broker);
        }
      }
      plat::closesocket(client);
      joined_ = false;
    }
  }

  void Serve(yz::plat::SOCKET client, yz::plat::SOCKET broker) {
    namespace plat = yz::plat;
    for (plat::SOCKET s : {client, broker}) {
      plat::setsockopt(s, plat::SockOpt::sndtimeo, 50);
      plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1);
    }
    // A small send buffer of its own toward the stand-in, so what waits
    // ahead of an answer is mostly what the stand-in and the plug-in hold.
    plat::setsockopt(client, plat::SockOpt::sndbuf, 64 * 1024);
    Linked();
    std::atomic<bool> done{false};
    std::thread up([&] {
      char buf[16384];
      while (!Ending(done)) {
        if (!WaitReadable(client, 20)) continue;
        const int n = plat::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        Up(buf, static_cast<std::size_t>(n));
        if (!SendAll(broker, buf, static_cast<std::size_t>(n), done)) break;
      }
      done = true;
    });
    Down(client, broker, done);
    done = true;
    up.join();
  }

  const std::uint16_t broker_port_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> joined_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace yz::test
