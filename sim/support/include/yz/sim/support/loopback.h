// Sockets of the simulators on 127.0.0.1, with what went wrong in words.
#pragma once

#include <cstdint>
#include <string>

#include <yz/platform/socket.h>

namespace yz::sim {

// A socket of type (plat::sock_stream or plat::sock_dgram) bound to
// 127.0.0.1:port (0: a port from the OS), listening with backlog when it is a
// stream socket; the port it got in *bound.  INVALID_SOCKET on failure, with
// the reason in *why when given ("cannot listen on 127.0.0.1:80: Permission
// denied").
plat::SOCKET BindLoopback(int type, std::uint16_t port, int backlog, std::uint16_t* bound, std::string* why);

}  // namespace yz::sim
