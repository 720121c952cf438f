// The hub's connect exchange (UC_CHECK / CU_CHECKREPLY, UC_CONNECT /
// CU_CONNECTREPLY) through CYZTradeComm::ConnectUSB against a loopback peer
// that answers with arbitrary bytes and then shuts its side.  The TLS layer
// is a table of the fuzzer's own: its handshake takes what the exchange left
// on the socket, which must be exactly the bytes behind the two 12-byte
// replies.  What the peer was sent is checked against the replies: the
// check, then, only after a check reply that accepts, the connect built on
// that reply's header.
//
// Input: a byte picking the tunnel host, then everything the peer sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>

#include "yz/comm/tls.h"
#include "yz/comm/trade_comm.h"

namespace plat = yz::plat;
namespace tunnel = yz::comm::tunnel;

namespace {

struct Listener {
  plat::SOCKET socket = plat::INVALID_SOCKET;
  std::uint16_t port = 0;
  Listener() {
    plat::WSAStartup(0x0202);
    socket = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    int len = sizeof a;
    if (socket == plat::INVALID_SOCKET || plat::bind(socket, reinterpret_cast<plat::sockaddr*>(&a), len) != 0 ||
        plat::listen(socket, 8) != 0 || plat::getsockname(socket, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0)
      std::abort();
    port = plat::ntohs(a.sin_port);
  }
};

// The TLS table: the handshake reads the socket to its end into tail.
std::string tail;
uintptr_t tlsSocket = 0;
int handshakes = 0;
char sslObject;
void* NewSsl(void*) { return &sslObject; }
int SetSocket(void*, uintptr_t s) {
  tlsSocket = s;
  return 1;
}
int HandShake(void*) {
  ++handshakes;
  char buf[4096];
  int n;
  while ((n = plat::recv(static_cast<plat::SOCKET>(tlsSocket), buf, sizeof buf, 0)) > 0)
    tail.append(buf, static_cast<std::size_t>(n));
  return 1;
}
void FreeSsl(void*) {}
const yz::comm::TlsApi kTls = {nullptr, nullptr, NewSsl, SetSocket, HandShake, nullptr, nullptr, nullptr, FreeSsl};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Listener listener;
  static yz::comm::CYZTradeComm& session = *new yz::comm::CYZTradeComm();  // kept for every input
  static bool once = [] {
    yz::comm::SetTlsApi(&kTls);
    session.SetTimeOut(5000);
    return true;
  }();
  (void)once;
  static const char* const kTunnelHosts[] = {"127.0.0.1", "::1", "", "localhost"};
  const char* tunnelHost = kTunnelHosts[data[0] % 4];
  const std::uint16_t port2 = static_cast<std::uint16_t>(data[0] * 257u);
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string got;
  std::thread peer([&] {
    const plat::SOCKET s = plat::accept(listener.socket, nullptr, nullptr);
    if (s == plat::INVALID_SOCKET) std::abort();
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const int n = plat::send(s, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    plat::shutdown(s, plat::sd_send);
    char buf[256];
    int n;
    while ((n = plat::recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    plat::closesocket(s);
  });
  tail.clear();
  handshakes = 0;
  const int rc = session.ConnectUSB("127.0.0.1", listener.port, tunnelHost, port2, 5000, true);
  session.ComDisConnect();
  peer.join();

  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(reply[i]); };
  const bool checkAccepted = reply.size() >= tunnel::kReplySize && at(tunnel::kReplyResultOffset) == 0;
  const bool connectAccepted =
      checkAccepted && reply.size() >= 2 * tunnel::kReplySize && at(tunnel::kReplySize + tunnel::kReplyResultOffset) == 0;
  if ((rc == 0) != connectAccepted) std::abort();
  if ((handshakes == 1) != connectAccepted) std::abort();
  if (connectAccepted && tail != reply.substr(2 * tunnel::kReplySize)) std::abort();

  std::uint8_t check[tunnel::kCheckSize];
  tunnel::BuildCheck(check);
  std::string expected(reinterpret_cast<const char*>(check), sizeof check);
  if (checkAccepted) {
    std::uint8_t first[tunnel::kReplySize];
    std::memcpy(first, reply.data(), sizeof first);
    const std::uint32_t target = std::strcmp(tunnelHost, "127.0.0.1") == 0 ? plat::htonl(plat::inaddr_loopback) : 0;
    std::uint8_t connect[tunnel::kConnectSize];
    tunnel::BuildConnect(first, target, port2, connect);
    // Only the address of a host that is not a dotted IPv4 text may differ.
    if (got.size() != sizeof check + sizeof connect) std::abort();
    if (target != 0 || std::strcmp(tunnelHost, "::1") == 0 || tunnelHost[0] == '\0') {
      expected.append(reinterpret_cast<const char*>(connect), sizeof connect);
    } else {
      expected = got;  // "localhost" may resolve either way
      if (std::memcmp(got.data() + sizeof check, connect, 10) != 0) std::abort();
    }
  }
  if (got != expected) std::abort();
  return 0;
}
