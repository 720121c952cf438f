/*
 * Thin wrappers over the platform socket layer for start-up, last-error lookup and switching a
 * socket between blocking and non-blocking mode; each returns 1 on success or a system error code
 * built by MErrorCode::SystemError.
 */
#include "yz/base/msocket.h"

#include "yz/base/error_code.h"

namespace {

int SetMode(yz::plat::SOCKET socket, std::uint32_t non_blocking) noexcept {
  // The flag is passed by address as the control argument: 1 turns non-blocking mode on, 0 turns
  // it off.
  if (yz::plat::ioctlsocket(socket, yz::plat::fionbio, &non_blocking) == yz::plat::SOCKET_ERROR) {
    return MSocket::LastError();
  }
  return 1;
}

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MSocket, MObject)

MSocket::~MSocket() = default;

int MSocket::Startup() noexcept {
  const int error = yz::plat::WSAStartup(0x0101);
  return error == 0 ? 1 : MErrorCode::SystemError(static_cast<std::uint32_t>(error));
}

int MSocket::LastError() noexcept {
  return MErrorCode::SystemError(static_cast<std::uint32_t>(yz::plat::WSAGetLastError()));
}

int MSocket::SetNonBlocking(yz::plat::SOCKET socket) noexcept { return SetMode(socket, 1); }

int MSocket::SetBlocking(yz::plat::SOCKET socket) noexcept { return SetMode(socket, 0); }
