// Texts of the interface's structures: read only as far as they are
// terminated within their array, written cut to fit with a terminator and
// never inside a two-byte GBK character.  (The same rules as the CTP
// stand-in's; one shared home in outside/broker can take both.)
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace yzdfitc {

// The text of a field of size bytes; terminated tells whether a NUL ends it
// within the field.
inline std::string_view field_text(const char* field, std::size_t size, bool* terminated = nullptr) noexcept {
  const std::size_t n = ::strnlen(field, size);
  if (terminated) *terminated = n < size;
  return std::string_view(field, n);
}

inline void put_text(char* field, std::size_t size, std::string_view text) noexcept {
  if (size == 0) return;
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t step = static_cast<unsigned char>(text[n]) >= 0x81 ? 2 : 1;
    if (n + step > size - 1 || n + step > text.size()) break;
    n += step;
  }
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

}  // namespace yzdfitc
