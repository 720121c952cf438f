// Argument checks shared by both socket implementations, so that bad input
// gives the same error on Linux and Windows before the OS sees it.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdint>

#include "common/socket_detail.h"

namespace yz::plat {

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout) {
  // Winsock refuses a select that waits for nothing; poll would just sleep.
  // Empty sets are passed on as null so that each OS half sees one form.
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  std::uint32_t total = 0;
  for (fd_set*& set : sets) {
    if (set == nullptr) continue;
    if (set->fd_count > fd_setsize) return detail::socket_fail(wsa::invalid_argument);
    total += set->fd_count;
    if (set->fd_count == 0) set = nullptr;
  }
  if (total == 0) return detail::socket_fail(wsa::invalid_argument);

  int timeout_ms = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      return detail::socket_fail(wsa::invalid_argument);
    }
    // Round a fraction of a millisecond up: a 1 us wait must not become a
    // busy poll loop in the caller.
    const std::int64_t ms = std::int64_t{timeout->tv_sec} * 1000 +
                            (std::int64_t{timeout->tv_usec} + 999) / 1000;
    timeout_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  return detail::select_os(sets[0], sets[1], sets[2], timeout, timeout_ms);
}

int getaddrinfo(const char* host, std::uint16_t port, const AddrHints* hints,
                std::vector<AddrInfo>* out) {
  if (out == nullptr) {
    detail::socket_fail(wsa::fault);
    return wsa::fault;
  }
  out->clear();
  const AddrHints h = hints != nullptr ? *hints : AddrHints{};
  int error = 0;
  if (h.family != af_unspec && h.family != af_inet && h.family != af_inet6) {
    error = wsa::address_family_not_supported;
  } else if (h.socktype != 0 && h.socktype != sock_stream && h.socktype != sock_dgram) {
    error = wsa::socket_type_not_supported;
  } else if ((h.flags & ~(ai_passive | ai_canonname | ai_numerichost)) != 0) {
    error = wsa::invalid_argument;
  }
  if (error != 0) {
    detail::socket_fail(error);
    return error;
  }
  const int rc = detail::getaddrinfo_os(host, port, h, *out);
  if (rc != 0 || h.socktype != 0) return rc;
  // Without a socket type asked for, resolvers may list an address once per
  // type (glibc does); the callers want each address once, as Winsock gives.
  std::vector<AddrInfo>& list = *out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].socktype = 0;
    list[i].protocol = 0;
    const bool seen = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept),
                                  [&](const AddrInfo& o) {
                                    return o.addrlen == list[i].addrlen &&
                                           std::memcmp(&o.addr, &list[i].addr,
                                                       static_cast<std::size_t>(o.addrlen)) == 0;
                                  });
    if (!seen) {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  list.resize(kept);
  return 0;
}

}  // namespace yz::plat
