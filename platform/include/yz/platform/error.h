// The calling thread's last OS error and the OS's text for an error number.
//
// On Windows the number is GetLastError's; on Linux it is errno.  The socket
// layer keeps its own WSA-shaped numbers (socket.h); this file does no
// mapping between the two worlds.
#pragma once

#include <cstdint>
#include <string>

namespace yz::plat {

// GetLastError() / errno of the calling thread.
uint32_t last_error() noexcept;
// SetLastError() / errno = code.
void set_last_error(uint32_t code) noexcept;

// The OS's message text for an error number, in GBK; empty when the OS has no
// text for it (callers supply their own fallback).  Windows: FormatMessageW
// from the system table, inserts ignored, default language, converted to code
// page 936; the text is taken as the system gives it, trailing "\r\n"
// included, unless trim_line_end is set.  Linux: strerror_r (ASCII), no line
// end; numbers glibc does not know give an empty text, not "Unknown error".
std::string system_error_text(uint32_t code, bool trim_line_end = false);

// Error numbers the platform layer itself reports through last_error(), in
// the calling OS's numbering (ERROR_INVALID_HANDLE / EBADF and so on).
uint32_t error_invalid_handle() noexcept;
uint32_t error_invalid_parameter() noexcept;
uint32_t error_too_many_posts() noexcept;  // semaphore over its maximum
uint32_t error_access_denied() noexcept;

}  // namespace yz::plat
