// Peer bytes into the proxy handshakes of CYzProxySock: the SOCKS4 and SOCKS5
// replies, the HTTP status line reader and the gateway proxy's reply.
//
// Input: byte 0 picks the proxy kind (low bits) and the authentication flag
// (bit 7); the rest is everything the proxy sends, written in one go into a
// loopback connection whose sending side is then shut, so every read ends
// with data or end of stream and nothing waits for a time-out.  Each result
// is checked against the outcome worked out here from the bytes alone, and
// after a success the bytes behind the reply must still be in the tunnel:
// a handshake never reads past its reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <yz/comm/proxy_sock.h>
#include <yz/platform/socket.h>

namespace {

namespace plat = yz::plat;
using yz::comm::CYzProxySock;
using yz::comm::ProxyResult;

constexpr int kKinds[] = {yz::comm::kProxySocks4, yz::comm::kProxySocks5, yz::comm::kProxyHttp,
                          yz::comm::kProxyGateway};

// A listener on a loopback port from the OS, made once per process.
struct Listener {
  plat::SOCKET socket = plat::INVALID_SOCKET;
  uint16_t port = 0;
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

bool SendAll(plat::SOCKET s, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = plat::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the handshake must return for this reply, and how many of its bytes
// belong to the reply (valid on success).
struct Expected {
  int result;
  std::size_t consumed;
};

Expected Socks4(std::string_view r) {
  if (r.size() < 8 || static_cast<uint8_t>(r[1]) != 0x5A) return {ProxyResult::kFailed, 0};
  return {ProxyResult::kOk, 8};
}

Expected Socks5(std::string_view r) {
  auto at = [&](std::size_t i) { return static_cast<uint8_t>(r[i]); };
  if (r.size() < 2 || at(0) != 0x05) return {ProxyResult::kFailed, 0};
  std::size_t off = 2;
  if (at(1) == 0x02) {
    if (r.size() < 4 || at(2) != 0x01 || at(3) != 0x00) return {ProxyResult::kFailed, 0};
    off = 4;
  } else if (at(1) != 0x00) {
    return {ProxyResult::kFailed, 0};
  }
  if (r.size() < off + 4 || at(off) != 0x05 || at(off + 1) != 0x00 || at(off + 3) != 0x01)
    return {ProxyResult::kFailed, 0};
  if (r.size() < off + 10) return {ProxyResult::kFailed, 0};
  return {ProxyResult::kOk, off + 10};
}

Expected Gateway(std::string_view r) {
  if (r.size() < 9 || r[7] != 0) return {ProxyResult::kFailed, 0};
  return {ProxyResult::kOk, 9};
}

Expected Http(std::string_view r) {
  // The header is read up to its blank line, at most 1023 bytes.
  std::string_view got = r.substr(0, 1023);
  const std::size_t end = got.find("\r\n\r\n");
  const bool complete = end != std::string_view::npos;
  if (complete) got = got.substr(0, end + 4);
  if (got.empty()) return {ProxyResult::kFailed, 0};
  const int check = CYzProxySock::CheckHttpReply(got.data(), static_cast<int>(got.size()));
  if (check == ProxyResult::kOk && !complete) return {ProxyResult::kFailed, 0};
  return {check, got.size()};
}

// CheckHttpReply alone, on any bytes: one of its three results, and a
// success only for an "HTTP/1." text whose status is 2xx.
void CheckHttpReplyAlone(std::string_view r) {
  const int c = CYzProxySock::CheckHttpReply(r.data(), static_cast<int>(r.size()));
  if (c != ProxyResult::kOk && c != ProxyResult::kFailed && c != ProxyResult::kUnauthorized) std::abort();
  if (c == ProxyResult::kOk) {
    if (r.substr(0, 7) != "HTTP/1.") std::abort();
    const std::size_t sp = r.find(' ');
    if (sp == std::string_view::npos || sp + 3 >= r.size() || r[sp + 1] != '2') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  static const Listener listener;
  const int kind = kKinds[data[0] & 3];
  const bool auth = (data[0] & 0x80) != 0;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckHttpReplyAlone(reply);

  // The proxy entry: user and password lengths within their fields.
  uint8_t entry[yz::comm::ProxyEntry::kSize] = {};
  std::memcpy(entry, "127.0.0.1", 9);
  entry[yz::comm::ProxyEntry::kAuthOffset] = auth ? 1 : 0;
  entry[yz::comm::ProxyEntry::kUserLenOffset] = 4;
  std::memcpy(entry + yz::comm::ProxyEntry::kUserOffset, "user", 4);
  entry[yz::comm::ProxyEntry::kPwdLenOffset] = 4;
  std::memcpy(entry + yz::comm::ProxyEntry::kPwdOffset, "pass", 4);

  CYzProxySock sock;
  sock.SetProxy(entry, kind);
  if (sock.Connect("127.0.0.1", listener.port, 5000) != yz::comm::kOk) std::abort();
  plat::SOCKET peer = plat::accept(listener.socket, nullptr, nullptr);
  if (peer == plat::INVALID_SOCKET) std::abort();
  // The request goes into the peer's receive buffer unread; the reply and
  // then the end of stream wait in ours.
  if (!SendAll(peer, reply) || plat::shutdown(peer, plat::sd_send) != 0) std::abort();

  const Expected want = kind == yz::comm::kProxySocks4   ? Socks4(reply)
                        : kind == yz::comm::kProxySocks5 ? Socks5(reply)
                        : kind == yz::comm::kProxyHttp   ? Http(reply)
                                                         : Gateway(reply);
  const int result = sock.ProxyHandshake("127.0.0.1", 443, (data[0] & 0x40) ? 8443 : 0, 5000);
  if (result != want.result) std::abort();
  if (result == ProxyResult::kOk) {
    std::string rest;
    char buf[4096];
    for (;;) {
      int n = plat::recv(sock.GetHandle(), buf, sizeof buf, 0);
      if (n <= 0) break;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    if (rest != reply.substr(want.consumed)) std::abort();
  }
  plat::closesocket(peer);
  return 0;
}
