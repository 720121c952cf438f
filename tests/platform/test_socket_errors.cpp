// The errno -> WSA translation, row by row against Winsock's numbers written
// out by hand.  Windows reports WSA numbers itself, so there is nothing to check.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "yz/platform/socket.h"

namespace plat = yz::plat;

namespace YZ_TEST_UNIT {

TEST(SocketErrors, ErrnoTranslatesToWinsockNumbers) {
  if (!plat::socket_errors_translated()) GTEST_SKIP() << "the OS gives WSA numbers itself";
  struct Row {
    int err;
    int wsa;
  };
  const Row rows[] = {
      {EINTR, 10004},        {EBADF, 10038},         {EACCES, 10013},      {EFAULT, 10014},
      {EINVAL, 10022},       {EMFILE, 10024},        {EWOULDBLOCK, 10035}, {EAGAIN, 10035},
      {EINPROGRESS, 10036},  {EALREADY, 10037},      {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043},
      {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},     {ENETUNREACH, 10051},   {ENETRESET, 10052},   {ECONNABORTED, 10053},
      {ECONNRESET, 10054},   {ENOBUFS, 10055},       {EISCONN, 10056},     {ENOTCONN, 10057},
      {EPIPE, 10058},        {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061}, {ELOOP, 10062},
      {ENAMETOOLONG, 10063}, {EHOSTUNREACH, 10065},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(plat::wsa_error_from_errno(row.err), row.wsa) << "errno " << row.err;
  }
  // The names above the layer carry the same numbers.
  EXPECT_EQ(plat::wsa_error_from_errno(ECONNREFUSED), plat::wsa::connection_refused);
  EXPECT_EQ(plat::wsa_error_from_errno(EWOULDBLOCK), plat::wsa::would_block);
  EXPECT_EQ(plat::wsa_error_from_errno(ETIMEDOUT), plat::wsa::timed_out);
  EXPECT_EQ(plat::wsa_error_from_errno(ECONNRESET), plat::wsa::connection_reset);
}

TEST(SocketErrors, UnknownErrnoAndSuccessPassUnchanged) {
  if (!plat::socket_errors_translated()) GTEST_SKIP() << "the OS gives WSA numbers itself";
  EXPECT_EQ(plat::wsa_error_from_errno(0), 0);
  EXPECT_EQ(plat::wsa_error_from_errno(ENOENT), ENOENT);
  EXPECT_EQ(plat::wsa_error_from_errno(ERANGE), ERANGE);
}

// What a failed call reports reads as the OS's text, not as a Winsock number.
TEST(SocketErrors, TextsSayWhatWentWrong) {
  if (!plat::socket_errors_translated()) GTEST_SKIP() << "the texts are the system's own";
  struct Row {
    int error;
    const char* text;
  };
  const Row rows[] = {
      {plat::wsa::address_in_use, "Address already in use"},
      {plat::wsa::address_not_available, "Cannot assign requested address"},
      {plat::wsa::connection_refused, "Connection refused"},
      {plat::wsa::not_socket, "Socket operation on non-socket"},
      {plat::wsa::access_denied, "Permission denied"},
      {plat::wsa::host_not_found, "Name or service not known"},
      {ENOENT, "No such file or directory"},  // passed through untranslated
      {plat::wsa::not_initialised, "socket error 10093"},
  };
  for (const Row& row : rows) EXPECT_EQ(plat::socket_error_text(row.error), row.text) << row.error;
}

// A real failure, a second listener on a port in use, reads as the system's
// text.
TEST(SocketErrors, APortInUseReadsAsText) {
  plat::WSAStartup(0x0202);
  const plat::SOCKET a = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  const plat::SOCKET b = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  plat::sockaddr_in addr{};
  addr.sin_family = plat::af_inet;
  addr.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  int len = sizeof addr;
  ASSERT_EQ(plat::bind(a, reinterpret_cast<plat::sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(plat::listen(a, 1), 0);
  ASSERT_EQ(plat::getsockname(a, reinterpret_cast<plat::sockaddr*>(&addr), &len), 0);
  EXPECT_NE(plat::bind(b, reinterpret_cast<plat::sockaddr*>(&addr), sizeof addr), 0);
  const int error = plat::WSAGetLastError();
  EXPECT_EQ(error, plat::wsa::address_in_use);
  const std::string text = plat::socket_error_text(error);
  if (plat::socket_errors_translated()) {
    EXPECT_EQ(text, "Address already in use");
  } else {
    // Windows' message table has the text; wine's has none, and the number
    // stands in.
    EXPECT_FALSE(text.empty());
  }
  plat::closesocket(a);
  plat::closesocket(b);
}

TEST(SocketErrors, WindowsPassesNumbersThrough) {
  if (plat::socket_errors_translated()) GTEST_SKIP() << "errno is translated here";
  EXPECT_EQ(plat::wsa_error_from_errno(plat::wsa::connection_refused), plat::wsa::connection_refused);
}

}  // namespace
