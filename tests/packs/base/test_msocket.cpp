/*
 * Opens a loopback TCP listener and checks that MSocket::SetNonBlocking makes accept fail at once
 * with would-block, that SetBlocking succeeds, and that SetNonBlocking on a closed handle returns
 * the socket error as a system error code.
 */
#include "yz/base/msocket.h"

#include <gtest/gtest.h>

#include "yz/base/error_code.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;

TEST(MSocket, StartupAndBlockingModes) {
  ASSERT_EQ(MSocket::Startup(), 1);
  plat::SOCKET listener = plat::socket(plat::af_inet, plat::sock_stream, 0);
  ASSERT_NE(listener, plat::INVALID_SOCKET);
  plat::sockaddr_in addr{};
  addr.sin_family = plat::af_inet;
  addr.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  // The zeroed sin_port lets the system pick any free port.
  ASSERT_EQ(plat::bind(listener, reinterpret_cast<plat::sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(plat::listen(listener, 1), 0);
  // Non-blocking: accept with nothing pending fails with would block at once.
  ASSERT_EQ(MSocket::SetNonBlocking(listener), 1);
  EXPECT_EQ(plat::accept(listener, nullptr, nullptr), plat::INVALID_SOCKET);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);
  EXPECT_EQ(MSocket::SetBlocking(listener), 1);
  plat::closesocket(listener);
  // A closed handle: 0x80000000 | the socket error.
  const int r = MSocket::SetNonBlocking(listener);
  EXPECT_TRUE(MErrorCode::IsSystemError(r));
  EXPECT_EQ(r, MErrorCode::SystemError(static_cast<std::uint32_t>(plat::wsa::not_socket)));
  // Pairs with the MSocket::Startup call at the top.
  plat::WSACleanup();
}

}  // namespace
