// Sockets with Winsock 2 behaviour on every OS.
//
// The code above this layer was written against Winsock and tests its results:
// SOCKET_ERROR with WSAGetLastError() numbers (10035 would block, 10060 timed
// out, 10061 refused ...), family numbers of Windows (AF_INET6 is 23), a select
// whose sets are rewritten in place and that reports a refused non-blocking
// connect in the exception set.  On Windows every call passes straight through
// to ws2_32; on Linux the calls are built on the BSD socket API and poll, and
// errno is translated once into the WSA numbers below.
//
// Names: functions keep their Winsock names (socket, connect, select,
// WSAGetLastError ...).  Constants are lower case (af_inet, sd_both, fionbio)
// because the Winsock and POSIX spellings are preprocessor macros in the OS
// headers, with different values, and would collide inside this layer.
//
// Threads: every call may be made from any thread.  The last error is per
// thread, as in Winsock.  One socket may be closed by one thread while another
// waits for it in select; the waiter then sees its time-out (or, on Windows, an
// error) and must look at the socket again.  Nothing here allocates per call
// except getaddrinfo, whose result vector belongs to the caller.
//
// Sends never raise SIGPIPE: a send on a connection the peer has closed fails
// with connection_reset (or shut_down after a local shutdown), nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yz::plat {

// A socket handle: an unsigned integer the size of a pointer, as in Winsock.
using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

// Last-error numbers, named as asio names them; the values are Winsock's.
namespace wsa {
inline constexpr int no_memory = 8;                         // WSA_NOT_ENOUGH_MEMORY
inline constexpr int interrupted = 10004;                   // WSAEINTR
inline constexpr int bad_descriptor = 10009;                // WSAEBADF
inline constexpr int access_denied = 10013;                 // WSAEACCES
inline constexpr int fault = 10014;                         // WSAEFAULT
inline constexpr int invalid_argument = 10022;              // WSAEINVAL
inline constexpr int no_descriptors = 10024;                // WSAEMFILE
inline constexpr int would_block = 10035;                   // WSAEWOULDBLOCK
inline constexpr int in_progress = 10036;                   // WSAEINPROGRESS
inline constexpr int already_started = 10037;               // WSAEALREADY
inline constexpr int not_socket = 10038;                    // WSAENOTSOCK
inline constexpr int destination_address_required = 10039;  // WSAEDESTADDRREQ
inline constexpr int message_size = 10040;                  // WSAEMSGSIZE
inline constexpr int wrong_protocol_type = 10041;           // WSAEPROTOTYPE
inline constexpr int no_protocol_option = 10042;            // WSAENOPROTOOPT
inline constexpr int protocol_not_supported = 10043;        // WSAEPROTONOSUPPORT
inline constexpr int socket_type_not_supported = 10044;     // WSAESOCKTNOSUPPORT
inline constexpr int operation_not_supported = 10045;       // WSAEOPNOTSUPP
inline constexpr int protocol_family_not_supported = 10046; // WSAEPFNOSUPPORT
inline constexpr int address_family_not_supported = 10047;  // WSAEAFNOSUPPORT
inline constexpr int address_in_use = 10048;                // WSAEADDRINUSE
inline constexpr int address_not_available = 10049;         // WSAEADDRNOTAVAIL
inline constexpr int network_down = 10050;                  // WSAENETDOWN
inline constexpr int network_unreachable = 10051;           // WSAENETUNREACH
inline constexpr int network_reset = 10052;                 // WSAENETRESET
inline constexpr int connection_aborted = 10053;            // WSAECONNABORTED
inline constexpr int connection_reset = 10054;              // WSAECONNRESET
inline constexpr int no_buffer_space = 10055;               // WSAENOBUFS
inline constexpr int already_connected = 10056;             // WSAEISCONN
inline constexpr int not_connected = 10057;                 // WSAENOTCONN
inline constexpr int shut_down = 10058;                     // WSAESHUTDOWN
inline constexpr int timed_out = 10060;                     // WSAETIMEDOUT
inline constexpr int connection_refused = 10061;            // WSAECONNREFUSED
inline constexpr int loop = 10062;                          // WSAELOOP
inline constexpr int name_too_long = 10063;                 // WSAENAMETOOLONG
inline constexpr int host_down = 10064;                     // WSAEHOSTDOWN
inline constexpr int host_unreachable = 10065;              // WSAEHOSTUNREACH
inline constexpr int version_not_supported = 10092;         // WSAVERNOTSUPPORTED
inline constexpr int not_initialised = 10093;               // WSANOTINITIALISED
inline constexpr int service_not_found = 10109;             // WSATYPE_NOT_FOUND
inline constexpr int host_not_found = 11001;                // WSAHOST_NOT_FOUND
inline constexpr int host_not_found_try_again = 11002;      // WSATRY_AGAIN
inline constexpr int no_recovery = 11003;                   // WSANO_RECOVERY
inline constexpr int no_data = 11004;                       // WSANO_DATA
}  // namespace wsa

// Address families, socket types, protocols: the numbers of Windows.
inline constexpr int af_unspec = 0;
inline constexpr int af_inet = 2;
inline constexpr int af_inet6 = 23;
inline constexpr int sock_stream = 1;
inline constexpr int sock_dgram = 2;
inline constexpr int ipproto_tcp = 6;
inline constexpr int ipproto_udp = 17;

// shutdown() directions.
inline constexpr int sd_receive = 0;
inline constexpr int sd_send = 1;
inline constexpr int sd_both = 2;

// send/recv flags.
inline constexpr int msg_oob = 0x1;
inline constexpr int msg_peek = 0x2;
inline constexpr int msg_waitall = 0x8;

// ioctlsocket() commands.  fionbio: *arg non-zero makes the socket
// non-blocking, zero blocking.  fionread: *arg receives the bytes readable.
inline constexpr long fionbio = static_cast<long>(0x8004667EL);
inline constexpr long fionread = 0x4004667FL;

// getaddrinfo() hint flags.
inline constexpr int ai_passive = 0x1;      // no host: the any address, for bind
inline constexpr int ai_canonname = 0x2;    // fill AddrInfo::canonname of the first entry
inline constexpr int ai_numerichost = 0x4;  // the host must be address text, no lookup

// IPv4 addresses in host byte order; hand them through htonl.
inline constexpr std::uint32_t inaddr_any = 0x00000000u;
inline constexpr std::uint32_t inaddr_loopback = 0x7F000001u;
inline constexpr std::uint32_t inaddr_none = 0xFFFFFFFFu;

// Text buffer sizes for inet_ntop, NUL included (Windows' values).
inline constexpr std::size_t inet_addrstrlen = 22;
inline constexpr std::size_t inet6_addrstrlen = 65;

// Byte order.  All multi-byte fields of the address structures below are in
// network order except the family, which is in host order as in Winsock.
constexpr std::uint16_t htons(std::uint16_t v) noexcept {
  return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint16_t ntohs(std::uint16_t v) noexcept { return htons(v); }
constexpr std::uint32_t htonl(std::uint32_t v) noexcept {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr std::uint32_t ntohl(std::uint32_t v) noexcept { return htonl(v); }

// Socket addresses with the byte layout of Winsock's (and of Linux's, apart
// from the family number, which the Linux implementation maps).  Cast between
// them through sockaddr* as Winsock code does.
struct in_addr {
  std::uint32_t s_addr;  // network order
};
struct in6_addr {
  std::uint8_t s6_addr[16];
};
struct sockaddr {
  std::uint16_t sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  std::uint16_t sin_family;  // af_inet
  std::uint16_t sin_port;    // network order
  in_addr sin_addr;
  char sin_zero[8];
};
struct sockaddr_in6 {
  std::uint16_t sin6_family;  // af_inet6
  std::uint16_t sin6_port;    // network order
  std::uint32_t sin6_flowinfo;
  in6_addr sin6_addr;
  std::uint32_t sin6_scope_id;
};
struct alignas(8) sockaddr_storage {
  std::uint16_t ss_family;
  char ss_pad[126];
};
static_assert(sizeof(sockaddr) == 16);
static_assert(sizeof(sockaddr_in) == 16);
static_assert(sizeof(sockaddr_in6) == 28);
static_assert(sizeof(sockaddr_storage) == 128);

// Start and end the use of sockets.  WSAStartup returns 0 or an error number
// (not via WSAGetLastError) and fills *data when given; WSACleanup returns 0,
// or SOCKET_ERROR with not_initialised when no start is left to end.  Calls
// pair up and count, as in Winsock.  On Linux they touch no OS state; sockets
// work without them there.
struct WSAData {
  std::uint16_t wVersion;      // the version granted: the lower of asked and 2.2
  std::uint16_t wHighVersion;  // 2.2
};
int WSAStartup(std::uint16_t version, WSAData* data = nullptr);
int WSACleanup();

// The calling thread's last socket error: a wsa:: number.  Set by every call
// below that fails; a successful call leaves it as it was.
int WSAGetLastError();
void WSASetLastError(int error);

// socket: af_inet or af_inet6, sock_stream or sock_dgram, protocol 0 or the
// matching ipproto_*.  A new socket is blocking and is not inherited by child
// processes.  INVALID_SOCKET on failure.
SOCKET socket(int af, int type, int protocol);

// closesocket ends the socket at once; a socket another thread is waiting on
// in select may be closed.  0 or SOCKET_ERROR (not_socket for an unknown one).
// Every socket is closed through closesocket, never by another call on its
// handle: the Linux side keeps a per-socket state record (a pending or failed
// connect, local shutdowns) keyed by the handle and drops it here, and a
// record left behind would belong to the next socket given the same number.
int closesocket(SOCKET s);

// shutdown: sd_receive, sd_send or sd_both.  0 or SOCKET_ERROR.
int shutdown(SOCKET s, int how);

// Addresses are taken with their length: at least 16 bytes for af_inet and
// 28 for af_inet6, else fault.  Results: 0 or SOCKET_ERROR.
int bind(SOCKET s, const sockaddr* addr, int addrlen);
int listen(SOCKET s, int backlog);

// Lets a socket about to listen bind its port while connections of an
// earlier listener there still wait out TIME_WAIT, so a server restarted at
// once can listen again.  POSIX sets SO_REUSEADDR.  Winsock binds such a
// port without it, and its SO_REUSEADDR would let a second socket take a
// port in use, so on Windows this sets nothing.  Call before bind.  0 or
// SOCKET_ERROR.
int allow_listen_rebind(SOCKET s);

// connect on a blocking socket waits for the outcome (refused: connection_refused).
// On a non-blocking one it fails with would_block while the connection is being
// made; select then reports the socket writable once connected or in the
// exception set when the attempt failed, and getsockopt(SockOpt::error) gives
// the reason (connection_refused ...).  A second connect while one is pending
// gives already_started, on a connected socket already_connected.
int connect(SOCKET s, const sockaddr* addr, int addrlen);

// accept: addr/addrlen may both be null; else *addrlen is the room in addr on
// entry and the address length on return (fault when it is too small).  The
// new socket has the blocking mode of the listening socket, as in Winsock.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);

// send/recv/sendto/recvfrom return the byte count or SOCKET_ERROR.  recv
// returns 0 when the peer closed in order; a reset gives connection_reset.
// A blocking socket whose SockOpt::rcvtimeo / sndtimeo expires fails with
// timed_out; a non-blocking one that cannot go on fails with would_block.
// recvfrom on a datagram socket fails with message_size when the datagram was
// longer than len (its first len bytes are stored), and with connection_reset
// when an earlier datagram was refused by the peer's host.
int send(SOCKET s, const void* buf, int len, int flags);
int recv(SOCKET s, void* buf, int len, int flags);
int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen);

// ioctlsocket with fionbio or fionread.  0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long cmd, std::uint32_t* arg);

// getsockname/getpeername: *namelen as for accept.  0 or SOCKET_ERROR.
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);

// Socket options, each an int as Winsock takes it:
//   rcvtimeo, sndtimeo   time-out of blocking receives/sends in ms, 0 none
//   keepalive            0/1 (SO_KEEPALIVE); times through set_keepalive
//   tcp_nodelay          0/1
//   reuseaddr            0/1; note Winsock lets a second socket take a bound
//                        port with it, Linux only a port in TIME_WAIT
//   rcvbuf, sndbuf       buffer sizes in bytes (Linux reports double the size set)
//   error                get only: the pending error as a wsa:: number, 0 none;
//                        reading it clears it
enum class SockOpt { rcvtimeo, sndtimeo, keepalive, tcp_nodelay, reuseaddr, rcvbuf, sndbuf, error };
int setsockopt(SOCKET s, SockOpt opt, int value);
int getsockopt(SOCKET s, SockOpt opt, int* value);

// Keep-alive with times, as SIO_KEEPALIVE_VALS takes them: onoff, the idle
// time before the first probe and the interval between probes, both in ms.
// Linux counts whole seconds: each time is rounded up, at least 1 s.
struct tcp_keepalive {
  std::uint32_t onoff;
  std::uint32_t keepalivetime;
  std::uint32_t keepaliveinterval;
};
int set_keepalive(SOCKET s, const tcp_keepalive& values);

// select over sets shaped as Winsock's fd_set: at most fd_setsize sockets
// each.  The sets are rewritten to hold only the ready sockets; the result is
// their total, 0 on time-out, or SOCKET_ERROR (invalid_argument when no set
// holds a socket or a time-out is negative, not_socket for a handle that is no
// socket).  nfds is ignored.  A null time-out waits without end, {0, 0} polls.
//   read set:      data, a pending connection, or a closed or reset connection
//   write set:     a pending connect has succeeded, or data can be sent
//   exception set: a pending connect has failed (then SockOpt::error says why),
//                  or out-of-band data waits
inline constexpr std::uint32_t fd_setsize = 64;
struct fd_set {
  std::uint32_t fd_count;
  SOCKET fd_array[fd_setsize];
};
struct timeval {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

// The FD_ZERO / FD_SET / FD_CLR / FD_ISSET helpers.  fd_add ignores a socket
// already in the set and returns false when the set is full.
inline void fd_zero(fd_set* set) noexcept { set->fd_count = 0; }
inline bool fd_add(SOCKET s, fd_set* set) noexcept {
  for (std::uint32_t i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return true;
  }
  if (set->fd_count >= fd_setsize) return false;
  set->fd_array[set->fd_count++] = s;
  return true;
}
inline void fd_clr(SOCKET s, fd_set* set) noexcept {
  for (std::uint32_t i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) {
      set->fd_array[i] = set->fd_array[--set->fd_count];
      return;
    }
  }
}
inline bool fd_isset(SOCKET s, const fd_set* set) noexcept {
  for (std::uint32_t i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return true;
  }
  return false;
}

// Address text.  inet_pton: 1 converted into dst (4 or 16 bytes, network
// order), 0 the text is no address of that family, -1 unknown family
// (address_family_not_supported).  inet_ntop: dst, or nullptr when the family
// is unknown or size is too small (invalid_argument).
int inet_pton(int af, const char* src, void* dst);
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size);

// Name resolution, getaddrinfo-shaped.  host: a name or address text; null
// for the any (ai_passive) or loopback address.  Each result carries a
// complete socket address with the port in network order.  Without a
// socktype hint every address appears once, with socktype and protocol 0, as
// Winsock gives them; the order is the resolver's.  Returns 0, or a wsa::
// number (host_not_found, host_not_found_try_again, no_recovery, no_data,
// address_family_not_supported ...), which is also the thread's last error.
struct AddrHints {
  int flags = 0;     // ai_* flags
  int family = af_unspec;
  int socktype = 0;  // 0 any, sock_stream, sock_dgram
  int protocol = 0;
};
struct AddrInfo {
  int family = af_unspec;
  int socktype = 0;
  int protocol = 0;
  int addrlen = 0;  // 16 or 28: the length to pass with addr
  sockaddr_storage addr{};
  std::string canonname;  // first entry only, with ai_canonname
};
int getaddrinfo(const char* host, std::uint16_t port, const AddrHints* hints,
                std::vector<AddrInfo>* out);

// The translation from the OS's errno numbers to wsa:: numbers that the Linux
// implementation applies; errno values it does not know pass unchanged.  On
// Windows the OS gives wsa:: numbers itself, so this is the identity and
// socket_errors_translated() is false.
int wsa_error_from_errno(int err) noexcept;
bool socket_errors_translated() noexcept;

// A readable text for a last socket error (a wsa:: number): the OS's message
// (GBK on Windows; on Linux the text of the errno or resolver code the number
// stands for), or "socket error N" when the OS has none.
std::string socket_error_text(int error);

}  // namespace yz::plat
