// The update-server connection's six proxy handshakes over a loopback peer
// that answers with arbitrary bytes: SOCKS4, SOCKS4a, SOCKS5 (with or
// without its user and password step, and its bound address of any kind and
// length), HTTP CONNECT's status reader, the tunnel and the gateway proxy.
// Kinds 1-4 and 6 go through Connect with the proxy leg naming the peer; the
// gateway's handshake runs on a direct connection (its channel is the flow's
// own).
//
// Input: a flags byte (bits 0-2 the kind, 0-5: socks4, socks5, http,
// socks4a, gateway, tunnel, 6 and 7 as 0 and 1; bits 3 and 4: authenticate
// the proxy and the gateway leg; bit 5: the length fields as raw 32-bit
// values from the input), the target host (a
// length byte and its bytes; SOCKS4 picks a resolvable one by it), the
// target port (u16), user and password texts, the gateway's type byte and
// address text, then everything the peer sends.  The peer shuts its sending
// side after the bytes, so every read ends with data or end of stream.  On
// success the bytes behind the reply must still be there to read: a
// handshake never reads past its reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "yz/platform/socket.h"
#include "yz/upd/config.h"
#include "yz/upd/sync_net.h"

namespace plat = yz::plat;
namespace P = yz::upd::proxy_result;
using yz::upd::UpdateProxyConfig;

namespace {

struct Listener {
  plat::SOCKET socket = plat::INVALID_SOCKET;
  std::uint16_t port = 0;
  Listener() {
    yz::upd::StartNetwork();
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

class Input {
 public:
  Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t Byte() { return at_ < n_ ? d_[at_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Text() {
    const std::size_t len = std::min<std::size_t>(Byte(), n_ - at_);
    std::string s(reinterpret_cast<const char*>(d_ + at_), len);
    at_ += len;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(d_ + at_), n_ - at_);
    at_ = n_;
    return s;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// How many bytes of a reply a successful handshake of a kind took.
std::size_t ReplyLength(int kind, const std::string& r) {
  auto at = [&](std::size_t i) { return i < r.size() ? static_cast<std::uint8_t>(r[i]) : 0; };
  switch (kind) {
    case 1:
    case 4: return 8;
    case 2: {
      const std::size_t off = at(1) == 0x02 ? 4 : 2;
      const std::uint8_t type = at(off + 3);
      const std::size_t address = type == 0x01 ? 4 : type == 0x04 ? 16 : 1 + static_cast<std::size_t>(at(off + 4));
      return off + 4 + address + 2;
    }
    case 3: {
      const std::size_t end = r.find("\r\n\r\n");
      return end == std::string::npos ? r.size() + 1 : end + 4;
    }
    case 5: return 9;
    default: return 24;
  }
}

// Whether a reply may succeed: the checks any reader of the kind must make.
bool MaySucceed(int kind, const std::string& r) {
  auto at = [&](std::size_t i) { return i < r.size() ? static_cast<std::uint8_t>(r[i]) : 0xFF; };
  switch (kind) {
    case 1:
    case 4: return at(0) == 0 && at(1) == 0x5A;
    case 2: {
      // A method byte other than 02 (user and password) and FF (none
      // acceptable) goes straight on to the connect request.
      const std::size_t off = at(1) == 0x02 ? 4 : 2;
      if (at(0) != 0x05 || at(1) == 0xFF) return false;
      if (off == 4 && (at(2) != 0x01 || at(3) != 0x00)) return false;
      const std::uint8_t type = at(off + 3);
      return at(off) == 0x05 && at(off + 1) == 0x00 && (type == 0x01 || type == 0x03 || type == 0x04);
    }
    case 3: return r.compare(0, 5, "HTTP/") == 0 && r.find(" 2") != std::string::npos;
    case 5: return at(7) == 0;
    default: return at(10) == 0 && at(22) == 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  static constexpr int kKinds[] = {1, 2, 3, 4, 5, 6};
  const int kind = kKinds[(flags & 7) % 6];
  std::string host = in.Text();
  if (kind == 1) {
    static const char* const kResolvable[] = {"127.0.0.1", "::1", "", "localhost", "0.0.0.0"};
    host = kResolvable[host.size() % 5];
  }
  const std::uint16_t port = static_cast<std::uint16_t>(in.Byte() | in.Byte() << 8);
  UpdateProxyConfig proxy;
  const std::size_t leg = kind == 5 ? UpdateProxyConfig::kGateway : 0;
  proxy.setType(static_cast<std::uint8_t>(kind));
  proxy.setAddress("127.0.0.1");
  proxy.setPort(listener.port);
  proxy.setAuthenticate((flags & 8) != 0);
  proxy.setUser(in.Text(), leg);
  proxy.setPassword(in.Text(), leg);
  if (kind == 5) {
    proxy.setAuthenticate((flags & 16) != 0, leg);
    proxy.setType(in.Byte(), leg);
    proxy.setAddress(in.Text(), leg);
  }
  if ((flags & 32) != 0) {
    const std::uint32_t user = in.U32(), password = in.U32();
    std::memcpy(proxy.data() + leg + UpdateProxyConfig::kUserLength, &user, 4);
    std::memcpy(proxy.data() + leg + UpdateProxyConfig::kPasswordLength, &password, 4);
  }
  const std::string reply = in.Rest();

  // The peer: takes the connection, sends the reply, shuts its side and
  // reads until the handshake's side closes.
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
    char sink[4096];
    while (plat::recv(s, sink, sizeof sink, 0) > 0) {
    }
    plat::closesocket(s);
  });

  yz::upd::YZSyncNet net;
  int r;
  if (kind == 5) {
    if (!net.InitNetwork() || net.Connect("127.0.0.1", listener.port) <= 0) std::abort();
    net.SetProxy(proxy);
    r = net.GatewayProxy(host.c_str(), port);
    if (r != 1 && net.hasSocket()) std::abort();  // a failed handshake closes the socket
  } else {
    net.SetProxy(proxy);
    if (!net.InitNetwork()) std::abort();
    r = net.Connect(host.c_str(), port);
    if (r != 1 && r != yz::upd::sync_result::kProxyFailed && r != yz::upd::sync_result::kNoHost) std::abort();
  }
  if (r == 1) {
    if (!MaySucceed(kind, reply)) std::abort();
    // What follows the reply is the update server's: still there, whole.
    const std::size_t used = ReplyLength(kind, reply);
    if (used > reply.size()) std::abort();
    std::string rest;
    char buf[4096];
    int n;
    while ((n = net.RecvChunk(buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
    if (rest != reply.substr(used)) std::abort();
  }
  net.Close();
  if (r == yz::upd::sync_result::kNoHost) {
    // Nothing connected: the peer's accept gets a connection of its own.
    yz::upd::YZSyncNet other;
    if (!other.InitNetwork() || other.Connect("127.0.0.1", listener.port) <= 0) std::abort();
    other.Close();
  }
  peer.join();
  return 0;
}
