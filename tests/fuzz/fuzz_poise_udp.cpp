// The dispatcher client's UDP queries (commands 5, 7, 8 and 9), directly and
// through a SOCKS5 relay, answered by arbitrary datagrams: from the asked
// dispatcher or from a stranger, with the header's mark and command and a
// CRC made right or left as they come, through the relay with the header it
// puts in front or one of arbitrary bytes.  A peer of the fuzzer's plays the
// dispatcher (and the proxy with its relay); after the input's datagrams it
// sends an empty answer, so every query ends without waiting for its
// time-out.  Directly, and through the relay with headers of its own, the
// result must be what the datagrams make of it: the first that is the asked
// dispatcher's, long enough, of the right mark and command and with a right
// CRC where its header claims one decides.
//
// Input: a byte (bits 0-1 the command, bit 2 relayed), a capacity byte, then
// datagrams, each a flags byte (bit 0 from the stranger; bit 1 mark and
// command made right; bit 2 a CRC made right; bit 3 relayed: the relay
// header is the datagram's own first bytes; bit 4 relayed: the header names
// the source by a host name, picked by a byte), a u16 length and its bytes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <yz/base/crc16.h>
#include <yz/base/srvcomm_packet.h>
#include <yz/comm/poise.h>
#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>

namespace plat = yz::plat;
namespace comm = yz::comm;

namespace {

constexpr std::size_t kHead = yz::base::kSrvCommHeadSize;
constexpr std::uint8_t kCommands[] = {comm::kPoiseServer, comm::kPoiseTestSpeedAddr, comm::kPoiseGroup,
                                      comm::kPoiseChannel};

plat::SOCKET Bound(int type, std::uint16_t* port) {
  plat::SOCKET s = plat::socket(plat::af_inet, type, type == plat::sock_dgram ? plat::ipproto_udp : plat::ipproto_tcp);
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  int len = sizeof a;
  if (s == plat::INVALID_SOCKET || plat::bind(s, reinterpret_cast<plat::sockaddr*>(&a), len) != 0 ||
      plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0)
    std::abort();
  if (type == plat::sock_stream && plat::listen(s, 4) != 0) std::abort();
  *port = plat::ntohs(a.sin_port);
  return s;
}

struct Peers {
  plat::SOCKET dispatcher, stranger, relay, proxy;
  std::uint16_t dispatcherPort, strangerPort, relayPort, proxyPort;
  Peers() {
    plat::WSAStartup(0x0202);
    dispatcher = Bound(plat::sock_dgram, &dispatcherPort);
    stranger = Bound(plat::sock_dgram, &strangerPort);
    relay = Bound(plat::sock_dgram, &relayPort);
    proxy = Bound(plat::sock_stream, &proxyPort);
  }
};

struct Datagram {
  std::uint8_t flags;
  std::string bytes;  // the answer (relayed: behind the relay's header, unless bit 3)
  bool ends = false;  // its source cannot be resolved: the query ends
};

bool ReadExactly(plat::SOCKET s, std::uint8_t* out, int n) {
  for (int got = 0; got < n;) {
    const int r = plat::recv(s, out + got, n - got, 0);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

std::uint16_t Crc(const std::string& d) {
  return MCRC16::GetCRC(d.data() + kHead, d.size() - kHead);
}

// The result the datagrams must give: the first that is taken decides.
int Expected(std::uint8_t command, int capacity, const std::vector<Datagram>& list) {
  for (const Datagram& d : list) {
    if (d.ends) return -1;
    if ((d.flags & 1) != 0 || d.bytes.size() < kHead) continue;
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.bytes.data());
    if (b[1] != yz::base::kSrvCommMark || b[2] != command) continue;
    if ((b[9] & yz::base::kSrvCommCrcFlags) != 0 && Crc(d.bytes) != plat::load_le16(b + 12)) continue;
    const std::uint8_t* body = b + kHead;
    const std::size_t n = d.bytes.size() - kHead;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity) * comm::kChannelRowSize);
    int rows;
    switch (command) {
      case comm::kPoiseServer: {
        comm::PoiseServerAnswer a;
        rows = comm::ParseServerAnswer(body, n, &a);
        break;
      }
      case comm::kPoiseTestSpeedAddr: rows = comm::CopyTestSpeedRows(body, n, out.data(), capacity); break;
      case comm::kPoiseGroup: rows = comm::CopyGroupRows(body, n, out.data(), capacity); break;
      default: rows = comm::CopyChannelRows(body, n, out.data(), capacity); break;
    }
    if (rows == 0) return -1;  // the only pass ends without rows
    return command == comm::kPoiseServer ? 0 : rows;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static Peers peers;
  static const char* const kNames[] = {"127.0.0.1", "localhost", "0.0.0.0", "::1"};
  const std::uint8_t command = kCommands[data[0] & 3];
  const bool relayed = (data[0] & 4) != 0;
  const int capacity = 1 + data[1] % 64;
  std::vector<Datagram> list;
  bool ownHeaders = false;
  for (std::size_t at = 2; at + 3 <= size && list.size() < 8;) {
    Datagram d;
    d.flags = data[at];
    std::size_t n = plat::load_le16(data + at + 1) % (comm::kPoiseAnswerBody + 1);
    at += 3;
    n = std::min(n, size - at);
    d.bytes.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    std::string& b = d.bytes;
    if (relayed && (d.flags & 8) != 0) {
      ownHeaders = true;
      // A host name in the relay's header would be looked up: only names
      // that resolve here are kept.
      if (b.size() >= 4 && b[3] == 3) b[3] = 1;
    }
    if ((d.flags & 2) != 0 && b.size() >= kHead) {
      b[1] = static_cast<char>(yz::base::kSrvCommMark);
      b[2] = static_cast<char>(command);
    }
    if ((d.flags & 4) != 0 && b.size() >= kHead) {
      b[9] = static_cast<char>(static_cast<std::uint8_t>(b[9]) | yz::base::kSrvCommCrcFlags);
      const std::uint16_t crc = Crc(b);
      b[12] = static_cast<char>(crc & 0xFF);
      b[13] = static_cast<char>(crc >> 8);
    }
    list.push_back(std::move(d));
  }
  // The closing answer: the dispatcher's, right, without rows.
  Datagram last;
  last.flags = 0;
  last.bytes.assign(kHead, '\0');
  last.bytes[0] = '$';
  last.bytes[1] = static_cast<char>(yz::base::kSrvCommMark);
  last.bytes[2] = static_cast<char>(command);
  list.push_back(last);

  // What goes out: directly from the dispatcher or the stranger; relayed
  // from the relay (or the stranger) with the relay's header naming the
  // dispatcher (or, bit 4, a host name), unless the datagram brings its own.
  auto wrapped = [&](const Datagram& d) {
    if (!relayed || (d.flags & 8) != 0) return d.bytes;
    std::string h("\0\0\0", 3);
    if ((d.flags & 16) != 0) {
      const char* name = kNames[d.bytes.empty() ? 0 : static_cast<std::uint8_t>(d.bytes[0]) % 4];
      h += '\3';
      h += static_cast<char>(std::strlen(name));
      h += name;
    } else {
      h += '\1';
      h += std::string("\x7f\0\0\x01", 4);
    }
    h += static_cast<char>(peers.dispatcherPort >> 8);
    h += static_cast<char>(peers.dispatcherPort & 0xFF);
    return h + d.bytes;
  };

  std::atomic<bool> peerFailed{false};
  std::thread peer([&] {
    plat::SOCKET control = plat::INVALID_SOCKET;
    if (relayed) {
      // The proxy: no authentication, the association named by the relay.
      control = plat::accept(peers.proxy, nullptr, nullptr);
      std::uint8_t greeting[4], request[10];
      if (control == plat::INVALID_SOCKET || !ReadExactly(control, greeting, 4)) return peerFailed.store(true);
      const std::uint8_t method[] = {5, 0};
      plat::send(control, method, 2, 0);
      if (!ReadExactly(control, request, 10)) return peerFailed.store(true);
      std::uint8_t reply[10] = {5, 0, 0, 1, 127, 0, 0, 1};
      plat::store_be16(reply + 8, peers.relayPort);
      plat::send(control, reply, 10, 0);
    }
    // The query's datagram, at the dispatcher or the relay.
    std::uint8_t in[8192];
    plat::sockaddr_in client{};
    int len = sizeof client;
    const plat::SOCKET at = relayed ? peers.relay : peers.dispatcher;
    if (plat::recvfrom(at, in, sizeof in, 0, reinterpret_cast<plat::sockaddr*>(&client), &len) <= 0)
      return peerFailed.store(true);
    for (const Datagram& d : list) {
      const std::string out = wrapped(d);
      const plat::SOCKET from = (d.flags & 1) != 0 ? peers.stranger : at;
      plat::sendto(from, out.data(), static_cast<int>(out.size()), 0, reinterpret_cast<const plat::sockaddr*>(&client),
                   sizeof client);
    }
    if (control != plat::INVALID_SOCKET) {
      // The association lasts until the query closes the control connection.
      char sink[64];
      while (plat::recv(control, sink, sizeof sink, 0) > 0) {
      }
      plat::closesocket(control);
    }
  });

  comm::CYZPoise poise;
  poise.SetTimeout(5000);
  comm::_tagServerItem server;
  server.Clear();
  server.SetAddress("127.0.0.1");
  server.SetPort(peers.dispatcherPort);
  server.SetKind(0);
  poise.SetServers(&server, 1);
  if (relayed) {
    comm::ProxyEntry proxy{};
    std::memcpy(proxy.bytes, "127.0.0.1", 9);
    plat::store_le32(proxy.bytes + comm::ProxyEntry::kPortOffset, peers.proxyPort);
    plat::store_le32(proxy.bytes + comm::ProxyEntry::kTypeOffset, 2);
    poise.SetProxyEntry(&proxy);
  }
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(capacity) * comm::kChannelRowSize + 64, 0xA5);
  int r;
  switch (command) {
    case comm::kPoiseServer: r = poise.QueryServer(comm::PoiseForm::Udp, "0001", 0, 0); break;
    case comm::kPoiseTestSpeedAddr:
      r = poise.QueryTestSpeedAddr(comm::PoiseForm::Udp, "0001", 0, rows.data(), capacity);
      break;
    case comm::kPoiseGroup: r = poise.QueryGroup(comm::PoiseForm::Udp, rows.data(), capacity); break;
    default: r = poise.QueryChannel(comm::PoiseForm::Udp, rows.data(), capacity); break;
  }
  peer.join();
  if (peerFailed.load()) std::abort();
  // Nothing is written past the rows the capacity holds.
  const std::size_t rowSize = command == comm::kPoiseGroup     ? comm::kGroupRowSize
                              : command == comm::kPoiseChannel ? comm::kChannelRowSize
                                                               : comm::kDispatcherRowSize;
  for (std::size_t i = static_cast<std::size_t>(capacity) * rowSize; i < rows.size(); ++i)
    if (rows[i] != 0xA5) std::abort();
  if (r < -1 || r > capacity) std::abort();
  if (!relayed || !ownHeaders) {
    // Through the relay, the source a named header gives is the dispatcher
    // only for a name of this host with the dispatcher's port.
    std::vector<Datagram> seen = list;
    if (relayed)
      for (Datagram& d : seen)
        if ((d.flags & 16) != 0 && (d.flags & 1) == 0) {
          const int name = d.bytes.empty() ? 0 : static_cast<std::uint8_t>(d.bytes[0]) % 4;
          if (name == 2) d.flags |= 1;  // 0.0.0.0: no dispatcher asked
          if (name == 3) d.ends = true;  // no IPv4 address
        }
    if (r != Expected(command, capacity, seen)) std::abort();
  }
  return 0;
}
