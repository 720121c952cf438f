/*
 * Runs a SOCKS5 UDP association through a proxy. Associate opens a TCP control connection,
 * negotiates either no authentication or user/password, and asks for a UDP relay; it then stores
 * the relay's host, port and address type. SendTo resolves that relay, records its address, and
 * wraps each payload in a header that names an IPv4 target. RecvFrom keeps only datagrams whose
 * sender matches the recorded relay, strips their header and reports the original source. Until a
 * SendTo succeeds, relayKnown_ stays false and RecvFrom ignores every datagram; Fail and each new
 * Associate clear all relay state.
 */
#include "yz/comm/sock5_udp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <yz/platform/bytes.h>
#include <yz/platform/time.h>

namespace yz::comm {

namespace {

// Copies at most room - 1 bytes and always writes the terminator, so room must be at least 1; a
// null src gives an empty string. With room 8 and len 20, seven bytes are copied and dst[7] is
// '\0'.
void CopyText(char* dst, std::size_t room, const char* src, std::size_t len) {
  std::size_t n = src ? std::min(len, room - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Dotted IPv4 text, else the first IPv4 address the resolver gives.
bool ResolveIpv4(const char* host, uint16_t port, plat::sockaddr_in* out) {
  if (!host || !*host) return false;
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_port = plat::htons(port);
  // inet_pton returns 1 only for valid dotted text; any other host text goes to the resolver.
  if (plat::inet_pton(plat::af_inet, host, &a.sin_addr) != 1) {
    plat::AddrHints hints;
    hints.family = plat::af_inet;
    std::vector<plat::AddrInfo> list;
    if (plat::getaddrinfo(host, port, &hints, &list) != 0 || list.empty()) return false;
    // Only the address bytes come from the first result; the port set above stays.
    std::memcpy(&a.sin_addr, &reinterpret_cast<const plat::sockaddr_in*>(&list.front().addr)->sin_addr, 4);
  }
  *out = a;
  return true;
}

}  // namespace

// Returns -1 on a bad reply, or else a byte count. A count no larger than n means the reply is
// complete, fills out and uses that many bytes; a larger count is how many bytes must be present.
// With n = 0 it returns 4. With type 3 and 4 bytes read it returns 5. Once p[4] is 9 it returns
// 16.
int ParseUdpAssociateReply(const uint8_t* p, std::size_t n, Socks5Relay* out) {
  if (n < 4) return 4;
  // p[1] is the proxy's status, and anything but 0 is a refusal; p[2] is not checked.
  if (p[0] != 0x05 || p[1] != 0x00) return -1;
  if (p[3] == 0x01) {
    if (n < 10) return 10;
    if (out) {
      char text[plat::inet_addrstrlen] = {};
      if (!plat::inet_ntop(plat::af_inet, p + 4, text, sizeof text)) return -1;
      out->host = text;
      // The port is stored in host order, because ResolveIpv4 applies htons to it later.
      out->port = plat::load_be16(p + 8);
      out->type = 1;
    }
    return 10;
  }
  if (p[3] == 0x03) {
    if (n < 5) return 5;
    // 7 counts four header bytes, the length byte and two port bytes around the name.
    const std::size_t need = 7 + static_cast<std::size_t>(p[4]);
    if (n < need) return static_cast<int>(need);
    if (out) {
      out->host.assign(reinterpret_cast<const char*>(p + 5), p[4]);
      out->port = plat::load_be16(p + 5 + p[4]);
      out->type = 3;
    }
    return static_cast<int>(need);
  }
  // Address types other than 1 and 3, IPv6 included, are rejected.
  return -1;
}

// Unlike the reply parser, this reports a short buffer only as false. It copies the port raw,
// still in network order, and sets payload to the data's offset; a name of 11 bytes gives 18.
// Bytes 0 to 2 are not checked.
bool ParseSocksUdpHeader(const uint8_t* p, std::size_t n, Socks5UdpSource* out) {
  if (n < 4) return false;
  if (p[3] == 0x01) {
    if (n < 10) return false;
    out->type = 1;
    std::memcpy(out->address, p + 4, 4);
    std::memcpy(&out->port, p + 8, 2);
    out->name.clear();
    out->payload = 10;
    return true;
  }
  if (p[3] == 0x03) {
    if (n < 5) return false;
    const std::size_t len = p[4];
    if (n < 7 + len) return false;
    out->type = 3;
    std::memset(out->address, 0, 4);
    out->name.assign(reinterpret_cast<const char*>(p + 5), len);
    std::memcpy(&out->port, p + 5 + len, 2);
    out->payload = 7 + len;
    return true;
  }
  return false;
}

CSock5Udp::CSock5Udp() : relayPort_(0), relayType_(-1), control_(plat::INVALID_SOCKET) {
  user_[0] = password_[0] = relayHost_[0] = '\0';
}

CSock5Udp::~CSock5Udp() {
  if (control_ != plat::INVALID_SOCKET) plat::closesocket(control_);
  plat::SecureWipe(password_, sizeof password_);
}

void CSock5Udp::SetUser(const char* user, std::size_t len) { CopyText(user_, sizeof user_, user, len); }

void CSock5Udp::SetPassword(const char* password, std::size_t len) {
  // The old password is wiped first so that a shorter new one leaves no tail behind.
  plat::SecureWipe(password_, sizeof password_);
  CopyText(password_, sizeof password_, password, len);
}

// Closes the control connection and forgets the relay. It returns -1 so that callers can write
// return Fail().
int CSock5Udp::Fail() {
  if (control_ != plat::INVALID_SOCKET) plat::closesocket(control_);
  control_ = plat::INVALID_SOCKET;
  relayHost_[0] = '\0';
  relayPort_ = 0;
  relayType_ = -1;
  relayKnown_ = false;
  return -1;
}

// Repeats partial sends; a send returning 0 or an error ends it with false.
bool CSock5Udp::SendAll(const void* data, int len) {
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < len) {
    int n = plat::send(control_, p + sent, len - sent, 0);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// The socket blocks with a receive time-out, so each recv is bounded; a
// reply must also be complete within the wait limit as a whole.
bool CSock5Udp::ReadExactly(uint8_t* buf, int len) {
  const uint32_t start = plat::tick_count();
  int got = 0;
  while (got < len) {
    // The limit is checked only between reads, so a slow reply can exceed it by one receive
    // time-out. With a limit of 5000 ms, a partial read at 4900 ms still starts another recv that
    // may wait up to 5000 ms more.
    if (plat::ticks_since(start) >= static_cast<uint32_t>(waitLimitMs_)) return false;
    int n = plat::recv(control_, reinterpret_cast<char*>(buf) + got, len - got, 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

int CSock5Udp::Associate(const char* proxyHost, int proxyPort, const plat::sockaddr_in& local) {
  // A second Associate drops the earlier association first.
  if (control_ != plat::INVALID_SOCKET) Fail();
  control_ = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  if (control_ == plat::INVALID_SOCKET) return -1;
  // The receive time-out is required because ReadExactly depends on it; the send time-out's result
  // is not checked.
  if (plat::setsockopt(control_, plat::SockOpt::rcvtimeo, waitLimitMs_) != 0) return Fail();
  plat::setsockopt(control_, plat::SockOpt::sndtimeo, waitLimitMs_);
  plat::sockaddr_in proxy{};
  if (!ResolveIpv4(proxyHost, static_cast<uint16_t>(proxyPort), &proxy)) return Fail();

  // The connect is bounded too: made without blocking, waited for, then the
  // socket goes back to blocking for the exchange.
  uint32_t on = 1, off = 0;
  if (plat::ioctlsocket(control_, plat::fionbio, &on) != 0) return Fail();
  if (plat::connect(control_, reinterpret_cast<const plat::sockaddr*>(&proxy), sizeof proxy) != 0) {
    int err = plat::WSAGetLastError();
    if (err != plat::wsa::would_block && err != plat::wsa::in_progress) return Fail();
    plat::fd_set wr, ex;
    plat::fd_zero(&wr);
    plat::fd_zero(&ex);
    plat::fd_add(control_, &wr);
    plat::fd_add(control_, &ex);
    // Splits milliseconds into seconds and microseconds: 2500 becomes {2, 500000}.
    const plat::timeval tv{waitLimitMs_ / 1000, (waitLimitMs_ % 1000) * 1000};
    if (plat::select(0, nullptr, &wr, &ex, &tv) <= 0 || !plat::fd_isset(control_, &wr)) return Fail();
    int pending = 0;
    // Writable only means the connect ended; the pending socket error tells success from refusal.
    if (plat::getsockopt(control_, plat::SockOpt::error, &pending) != 0 || pending != 0) return Fail();
  }
  if (plat::ioctlsocket(control_, plat::fionbio, &off) != 0) return Fail();

  // Offers both no authentication and user/password, even when no user was set.
  const uint8_t greeting[4] = {0x05, 0x02, 0x00, 0x02};
  if (!SendAll(greeting, sizeof greeting)) return Fail();
  uint8_t method[2];
  if (!ReadExactly(method, 2) || method[0] != 0x05) return Fail();
  if (method[1] == 0x02) {
    const std::size_t ulen = std::strlen(user_), plen = std::strlen(password_);
    // A length byte holds 255 at most; a longer text would wrap it.
    if (ulen > 255 || plen > 255) return Fail();
    // Version byte, two length bytes and two fields of at most 255 bytes each.
    uint8_t sub[3 + 255 + 255];
    std::size_t n = 0;
    sub[n++] = 0x01;
    sub[n++] = static_cast<uint8_t>(ulen);
    std::memcpy(sub + n, user_, ulen);
    n += ulen;
    sub[n++] = static_cast<uint8_t>(plen);
    std::memcpy(sub + n, password_, plen);
    n += plen;
    const bool sent = SendAll(sub, static_cast<int>(n));
    // The credentials are wiped whether or not the send worked.
    plat::SecureWipe(sub, n);
    if (!sent) return Fail();
    uint8_t status[2];
    if (!ReadExactly(status, 2) || status[0] != 0x01 || status[1] != 0x00) return Fail();
  } else if (method[1] != 0x00) {
    return Fail();
  }

  // Command 3 with address type 1 sends the local address and port from which datagrams will come,
  // copied in network order.
  uint8_t request[10] = {0x05, 0x03, 0x00, 0x01};
  std::memcpy(request + 4, &local.sin_addr, 4);
  std::memcpy(request + 8, &local.sin_port, 2);
  if (!SendAll(request, sizeof request)) return Fail();
  // Holds the longest domain-form reply: 7 bytes plus a 255-byte name.
  uint8_t reply[7 + 255];
  std::size_t have = 0;
  Socks5Relay relay;
  // Reads exactly the shortfall that the parser reports and never past the reply. For an IPv4
  // reply, need is 4, so 4 bytes are read; then need is 10, so 6 more are read; then need is 10
  // with have at 10, and the loop breaks.
  for (;;) {
    int need = ParseUdpAssociateReply(reply, have, &relay);
    if (need < 0) return Fail();
    if (static_cast<std::size_t>(need) <= have) break;
    if (!ReadExactly(reply + have, need - static_cast<int>(have))) return Fail();
    have = static_cast<std::size_t>(need);
  }
  CopyText(relayHost_, sizeof relayHost_, relay.host.data(), relay.host.size());
  relayPort_ = relay.port;
  relayType_ = relay.type;
  // Stays false until SendTo resolves the relay.
  relayKnown_ = false;
  return 0;
}

// Resolves on every call; no result is cached here.
bool CSock5Udp::ResolveRelay(plat::sockaddr_in* out) {
  return ResolveIpv4(relayHost_, static_cast<uint16_t>(relayPort_), out);
}

int CSock5Udp::SendTo(plat::SOCKET s, const void* data, int len, const plat::sockaddr_in& target) {
  if (len < 0 || len > kSock5MaxData || (len > 0 && !data)) return -1;
  plat::sockaddr_in relay{};
  // Resolved on each send; the stored address is what RecvFrom compares senders against.
  if (!ResolveRelay(&relay)) return -1;
  relayAddr_ = relay;
  relayKnown_ = true;
  // Reserved bytes, fragment 0 and address type 1, followed by the target's address and port in
  // network order.
  uint8_t datagram[kSock5UdpHeader + kSock5MaxData] = {0x00, 0x00, 0x00, 0x01};
  std::memcpy(datagram + 4, &target.sin_addr, 4);
  std::memcpy(datagram + 8, &target.sin_port, 2);
  if (len) std::memcpy(datagram + kSock5UdpHeader, data, static_cast<std::size_t>(len));
  // The count returned includes the header bytes.
  return plat::sendto(s, datagram, len + kSock5UdpHeader, 0, reinterpret_cast<const plat::sockaddr*>(&relay),
                      sizeof relay);
}

int CSock5Udp::RecvFrom(plat::SOCKET s, void* buf, int cap, plat::sockaddr_in* from) {
  uint8_t datagram[kSock5MaxDatagram];
  plat::sockaddr_in sender{};
  int senderLen = sizeof sender;
  // A receiver_ hook, when set, takes the place of recvfrom.
  int n = receiver_ ? receiver_(s, datagram, sizeof datagram, reinterpret_cast<plat::sockaddr*>(&sender), &senderLen)
                    : plat::recvfrom(s, datagram, sizeof datagram, 0, reinterpret_cast<plat::sockaddr*>(&sender),
                                     &senderLen);
  if (n < 0) {
    // A datagram longer than the buffer is no relay datagram of ours.
    return plat::WSAGetLastError() == plat::wsa::message_size ? kSock5Ignored : -1;
  }
  if (n == 0) return -1;
  // Only the relay speaks on this socket.  A relay named 0.0.0.0 answers
  // from one of the host's own addresses, so only its port is compared then.
  if (!relayKnown_ || sender.sin_family != plat::af_inet || sender.sin_port != relayAddr_.sin_port ||
      (relayAddr_.sin_addr.s_addr != 0 && sender.sin_addr.s_addr != relayAddr_.sin_addr.s_addr))
    return kSock5Ignored;
  Socks5UdpSource source;
  if (!ParseSocksUdpHeader(datagram, static_cast<std::size_t>(n), &source)) return kSock5Ignored;
  plat::sockaddr_in src{};
  src.sin_family = plat::af_inet;
  src.sin_port = source.port;
  if (source.type == 1) {
    std::memcpy(&src.sin_addr, source.address, 4);
  } else {
    plat::sockaddr_in named{};
    // A source given by name that cannot be resolved fails with -1 instead of being ignored.
    if (!ResolveIpv4(source.name.c_str(), 0, &named)) return -1;
    src.sin_addr = named.sin_addr;
  }
  if (from) *from = src;
  const int payload = n - static_cast<int>(source.payload);
  // Truncates to cap, and a negative cap copies nothing. With n of 100, a payload offset of 10 and
  // cap of 50, it returns 50, and the other 40 bytes are lost.
  const int copy = std::min(payload, std::max(cap, 0));
  if (copy > 0) std::memcpy(buf, datagram + source.payload, static_cast<std::size_t>(copy));
  return copy;
}

}  // namespace yz::comm
