// The one translation from errno (and the resolver's EAI_* codes) to the
// Winsock numbers the code above tests.  One row a line; the table test in
// tests/platform checks it row by row against numbers written out by hand.
// Our header comes first: several of its names are macros in the OS headers.
#include "yz/platform/socket.h"

#include <netdb.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>

#include "yz/platform/error.h"

#include "posix/socket_errors.h"

namespace yz::plat {
namespace {

struct ErrnoRow {
  int err;
  int wsa;
};

constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, wsa::interrupted},
    // ENOTSOCK first: socket_error_text takes the first errno of a number.
    {ENOTSOCK, wsa::not_socket},
    {EBADF, wsa::not_socket},  // Winsock names any non-socket handle so
    {EACCES, wsa::access_denied},
    {EPERM, wsa::access_denied},
    {EFAULT, wsa::fault},
    {EINVAL, wsa::invalid_argument},
    {EMFILE, wsa::no_descriptors},
    {ENFILE, wsa::no_descriptors},
    {EWOULDBLOCK, wsa::would_block},
#if EAGAIN != EWOULDBLOCK
    {EAGAIN, wsa::would_block},
#endif
    {EINPROGRESS, wsa::in_progress},
    {EALREADY, wsa::already_started},
    {EDESTADDRREQ, wsa::destination_address_required},
    {EMSGSIZE, wsa::message_size},
    {EPROTOTYPE, wsa::wrong_protocol_type},
    {ENOPROTOOPT, wsa::no_protocol_option},
    {EPROTONOSUPPORT, wsa::protocol_not_supported},
    {ESOCKTNOSUPPORT, wsa::socket_type_not_supported},
    {EOPNOTSUPP, wsa::operation_not_supported},
    {EPFNOSUPPORT, wsa::protocol_family_not_supported},
    {EAFNOSUPPORT, wsa::address_family_not_supported},
    {EADDRINUSE, wsa::address_in_use},
    {EADDRNOTAVAIL, wsa::address_not_available},
    {ENETDOWN, wsa::network_down},
    {ENETUNREACH, wsa::network_unreachable},
    {ENETRESET, wsa::network_reset},
    {ECONNABORTED, wsa::connection_aborted},
    {ECONNRESET, wsa::connection_reset},
    {ENOBUFS, wsa::no_buffer_space},
    {ENOMEM, wsa::no_buffer_space},  // Winsock reports lack of memory so
    {EISCONN, wsa::already_connected},
    {ENOTCONN, wsa::not_connected},
    {ESHUTDOWN, wsa::shut_down},
    {EPIPE, wsa::shut_down},  // send() refines this by who shut the connection
    {ETIMEDOUT, wsa::timed_out},
    {ECONNREFUSED, wsa::connection_refused},
    {ELOOP, wsa::loop},
    {ENAMETOOLONG, wsa::name_too_long},
    {EHOSTDOWN, wsa::host_down},
    {EHOSTUNREACH, wsa::host_unreachable},
};

constexpr ErrnoRow kEaiTable[] = {
    {EAI_NONAME, wsa::host_not_found},
    {EAI_AGAIN, wsa::host_not_found_try_again},
    {EAI_FAIL, wsa::no_recovery},
    {EAI_NODATA, wsa::no_data},
    {EAI_ADDRFAMILY, wsa::no_data},
    {EAI_FAMILY, wsa::address_family_not_supported},
    {EAI_SOCKTYPE, wsa::socket_type_not_supported},
    {EAI_SERVICE, wsa::service_not_found},
    {EAI_BADFLAGS, wsa::invalid_argument},
    {EAI_MEMORY, wsa::no_memory},
    {EAI_OVERFLOW, wsa::invalid_argument},
};

constexpr bool unique_keys(const ErrnoRow* rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (rows[i].err == rows[j].err) return false;
    }
  }
  return true;
}
static_assert(unique_keys(kErrnoTable, std::size(kErrnoTable)), "an errno appears twice");
static_assert(unique_keys(kEaiTable, std::size(kEaiTable)), "an EAI code appears twice");

}  // namespace

int wsa_error_from_errno(int err) noexcept {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return row.wsa;
  }
  return err;
}

bool socket_errors_translated() noexcept { return true; }

std::string socket_error_text(int error) {
  if (error == 0) return "no error";
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.wsa == error) return system_error_text(static_cast<uint32_t>(row.err));
  }
  for (const ErrnoRow& row : kEaiTable) {
    if (row.wsa == error) return gai_strerror(row.err);
  }
  // Below Winsock's range a number is an errno the translation passed through.
  if (error > 0 && error < 10000) {
    std::string text = system_error_text(static_cast<uint32_t>(error));
    if (!text.empty()) return text;
  }
  return "socket error " + std::to_string(error);
}

namespace detail {

int wsa_error_from_eai(int eai, int err) noexcept {
  if (eai == EAI_SYSTEM) return wsa_error_from_errno(err);
  for (const ErrnoRow& row : kEaiTable) {
    if (row.err == eai) return row.wsa;
  }
  return wsa::no_recovery;
}

}  // namespace detail
}  // namespace yz::plat
