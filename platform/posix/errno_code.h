// errno values as the platform layer's error codes (the system category).
#pragma once

#include <system_error>

namespace yz::plat::detail {

inline std::error_code Errno(int e) noexcept { return std::error_code(e, std::system_category()); }

inline void set_errno(std::error_code* ec, int e) noexcept {
  if (ec) *ec = Errno(e);
}

}  // namespace yz::plat::detail
