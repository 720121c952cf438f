// MSocket: the base library's three socket helpers, on the platform layer's
// Winsock-shaped sockets.  Results: 1, or 0x80000000 | the socket error.
#pragma once

#include "yz/base/object.h"
#include "yz/platform/socket.h"

class MSocket : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSocket)

 public:
  ~MSocket() override;

  // Starts Winsock version 1.1.  Each successful call is one start; the
  // platform counts them as Winsock does.
  static int Startup() noexcept;
  static int SetNonBlocking(yz::plat::SOCKET socket) noexcept;
  static int SetBlocking(yz::plat::SOCKET socket) noexcept;
  // The calling thread's last socket error as a result code
  // (MErrorCode::SystemError).
  static int LastError() noexcept;
};
