// YZSyncNet::Receive over arbitrary bytes in arbitrary chunks, from a
// loopback peer.  Input: u8 chunk count (1-8), that many u8 chunk-size
// seeds, then the stream.  Each chunk is sent and received until the
// connection has nothing more; at the end the peer closes and Receive must
// report it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "yz/platform/socket.h"
#include "yz/upd/sync_net.h"

namespace plat = yz::plat;
namespace R = yz::upd::sync_result;

namespace {

plat::SOCKET Listener(std::uint16_t* port) {
  static plat::SOCKET l = [] {
    yz::upd::StartNetwork();
    plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    int len = sizeof a;
    if (plat::bind(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0 || plat::listen(s, 4) != 0 ||
        plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0)
      std::abort();
    return s;
  }();
  static std::uint16_t p = [] {
    plat::sockaddr_in a{};
    int len = sizeof a;
    plat::getsockname(l, reinterpret_cast<plat::sockaddr*>(&a), &len);
    return plat::ntohs(a.sin_port);
  }();
  *port = p;
  return l;
}

// Receives until the socket has no bytes left for now (or the end).
int Drain(yz::upd::YZSyncNet& net) {
  static std::uint8_t payload[8192];
  yz::upd::SyncPacketHeader h;
  for (int i = 0; i < 100000; ++i) {
    const int r = net.Receive(&h, payload, (i & 1) ? sizeof payload : 100);
    if (r >= 0) {
      if (static_cast<std::size_t>(r) > sizeof payload) std::abort();
      continue;
    }
    if (r == R::kWouldBlock || r == R::kBadPacket || r == R::kReplyTooLarge) continue;
    return r;  // time-out (nothing more now), closed, or an error
  }
  std::abort();  // no progress
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunks = 1 + data[0] % 8;
  if (size < 1 + chunks) return 0;
  const std::uint8_t* seeds = data + 1;
  const std::uint8_t* stream = data + 1 + chunks;
  std::size_t left = size - 1 - chunks;
  if (left > 40000) left = 40000;

  std::uint16_t port = 0;
  const plat::SOCKET listener = Listener(&port);
  yz::upd::YZSyncNet net;
  if (!net.InitNetwork() || net.Connect("127.0.0.1", port) != 1) std::abort();
  plat::SOCKET peer = plat::accept(listener, nullptr, nullptr);
  if (peer == plat::INVALID_SOCKET) std::abort();
  net.SetRecvTimeout(1);
  for (std::size_t c = 0; c < chunks && left > 0; ++c) {
    std::size_t n = c + 1 == chunks ? left : 1 + (static_cast<std::size_t>(seeds[c]) * 37) % left;
    if (n > left) n = left;
    if (plat::send(peer, stream, static_cast<int>(n), 0) != static_cast<int>(n)) std::abort();
    stream += n;
    left -= n;
    const int r = Drain(net);
    if (r != R::kRecvTimeout) std::abort();
  }
  plat::shutdown(peer, plat::sd_send);
  int r;
  do {
    r = Drain(net);
  } while (r == R::kRecvTimeout);
  if (r != R::kServerClosed) std::abort();
  plat::closesocket(peer);
  net.Close();
  return 0;
}
