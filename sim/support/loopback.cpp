#include "yz/sim/support/loopback.h"

namespace yz::sim {

plat::SOCKET BindLoopback(int type, std::uint16_t port, int backlog, std::uint16_t* bound, std::string* why) {
  const bool stream = type == plat::sock_stream;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  auto fail = [&](plat::SOCKET s, const std::string& what) {
    // The error is taken before closesocket, which sets its own.
    if (why) *why = what + ": " + plat::socket_error_text(plat::WSAGetLastError());
    if (s != plat::INVALID_SOCKET) plat::closesocket(s);
    return plat::INVALID_SOCKET;
  };
  const plat::SOCKET s = plat::socket(plat::af_inet, type, stream ? plat::ipproto_tcp : plat::ipproto_udp);
  if (s == plat::INVALID_SOCKET) return fail(s, "cannot open a socket");
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  a.sin_port = plat::htons(port);
  if (plat::bind(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0)
    return fail(s, stream ? "cannot listen on " + where : "cannot bind UDP " + where);
  if (stream && plat::listen(s, backlog) != 0) return fail(s, "cannot listen on " + where);
  int len = sizeof a;
  // The address is read back because port 0 lets the OS choose. For example, a request for 0
  // returns the assigned port in *bound.
  if (plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0)
    return fail(s, "cannot read the address of " + where);
  *bound = plat::ntohs(a.sin_port);
  return s;
}

}  // namespace yz::sim
