// Private to the platform layer: the per-OS halves of the socket calls whose
// arguments socket_common.cpp checks first.
#pragma once

#include "yz/platform/socket.h"

namespace yz::plat::detail {

// Sets the thread's last socket error and returns SOCKET_ERROR.
int socket_fail(int wsa_error) noexcept;

// select with checked sets (each non-null, fd_count <= fd_setsize, at least
// one socket in all) and a checked time-out: timeout_ms is -1 for no end,
// else 0 or more; tv is the caller's time-out (null for no end).
int select_os(fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* tv,
              int timeout_ms);

// getaddrinfo with checked hints (never null) and out (never null, empty).
int getaddrinfo_os(const char* host, std::uint16_t port, const AddrHints& hints,
                   std::vector<AddrInfo>& out);

}  // namespace yz::plat::detail
