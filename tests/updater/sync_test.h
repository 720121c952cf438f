// Test helpers of the update-server connection: the update server simulator,
// proxy blocks, keep-alive round trips.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "peer_echo.h"
#include "yz/platform/thread.h"
#include "peer_process.h"
#include "yz/sim/update_server.h"
#include "yz/upd/config.h"
#include "yz/upd/sync_net.h"
#include "yz_test.h"

namespace yz::test {

// sim/update_server in this process, with a scenario of one version.
class SimServer {
 public:
  // Empty when it listens, else why not.
  std::string Start(const std::string& scenario = "version=1:10001\nversion=7:20002\n") {
    if (!folder_.ok()) return "no temporary folder";
    const std::string path = folder_.Write("scenario.txt", scenario);
    return server_.Start(path) != 0 ? std::string() : "the update server simulator does not listen";
  }
  std::uint16_t port() const { return server_.port(); }
  yz::sim::UpdateServerSim& server() { return server_; }

 private:
  TempFolder folder_;
  yz::sim::UpdateServerSim server_;
};

inline yz::upd::UpdateProxyConfig ProxyBlock(std::uint8_t kind, const std::string& address, int port,
                                             bool auth = false, const std::string& user = {},
                                             const std::string& password = {}) {
  yz::upd::UpdateProxyConfig p;
  p.setType(kind);
  p.setAddress(address);
  p.setPort(port);
  p.setAuthenticate(auth);
  p.setUser(user);
  p.setPassword(password);
  return p;
}

// Receive until something other than "more bytes needed".
inline int ReceiveWhole(yz::upd::YZSyncNet& net, yz::upd::SyncPacketHeader* h, void* payload, std::uint32_t cap) {
  int r;
  do {
    r = net.Receive(h, payload, cap);
  } while (r == yz::upd::sync_result::kWouldBlock);
  return r;
}

// Keep-alive out, the server's keep-alive answer back: 0, or why not.
inline std::string KeepAliveRoundTrip(yz::upd::YZSyncNet& net) {
  if (int n = net.SendKeepAlive(); n != 11) return "SendKeepAlive gave " + std::to_string(n);
  yz::upd::SyncPacketHeader h;
  char payload[64];
  const int r = ReceiveWhole(net, &h, payload, sizeof payload);
  if (r != 0) return "Receive gave " + std::to_string(r);
  if (h.cls() != 0 || h.requestId() != 0 || h.length() != 0) return "answer " + Hex(h.bytes, 11);
  return {};
}

}  // namespace yz::test
