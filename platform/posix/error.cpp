// errno and strerror_r.
#include <errno.h>
#include <string.h>

#include "yz/platform/error.h"

namespace yz::plat {

uint32_t last_error() noexcept { return static_cast<uint32_t>(errno); }

void set_last_error(uint32_t code) noexcept { errno = static_cast<int>(code); }

std::string system_error_text(uint32_t code, bool) {
  // glibc makes up "Unknown error N" for numbers it does not know; callers
  // want to know that there is no text, so ask for the name first.
  if (code > 0x7FFFFFFFu || strerrorname_np(static_cast<int>(code)) == nullptr) return {};
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

uint32_t error_invalid_handle() noexcept { return EBADF; }
uint32_t error_invalid_parameter() noexcept { return EINVAL; }
uint32_t error_too_many_posts() noexcept { return EOVERFLOW; }
uint32_t error_access_denied() noexcept { return EACCES; }

}  // namespace yz::plat
