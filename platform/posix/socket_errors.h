// Private to the POSIX socket implementation: errno and resolver codes
// translated to the wsa:: numbers of socket.h.
#pragma once

namespace yz::plat::detail {

// A getaddrinfo result (EAI_*) as Winsock's getaddrinfo reports it; EAI_SYSTEM
// takes the translated errno.
int wsa_error_from_eai(int eai, int err) noexcept;

}  // namespace yz::plat::detail
