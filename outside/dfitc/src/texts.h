// Texts of the interface's structures: read only as far as they are
// terminated within their array, written with the stand-ins' shared writer
// (cut to fit with a terminator, never inside a two-byte GBK character).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "yz/broker/standin.h"

namespace yzdfitc {

// The text of a field of size bytes; terminated tells whether a NUL ends it
// within the field (a request text that runs to its end is refused).
inline std::string_view field_text(const char* field, std::size_t size, bool* terminated = nullptr) noexcept {
  const std::size_t n = ::strnlen(field, size);
  if (terminated) *terminated = n < size;
  return std::string_view(field, n);
}

inline void put_text(char* field, std::size_t size, std::string_view text) noexcept {
  yz::broker::set_text(field, size, text);
}

}  // namespace yzdfitc
