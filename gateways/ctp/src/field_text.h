// CTP's fixed-size text fields: filled from a terminated text, and read as
// one also when CTP filled the field to its end.
#pragma once

#include <cstddef>
#include <cstring>

namespace yz::ctp {

// Copies text into a field, cut to leave its terminator, the rest zeroed.
template <std::size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::memset(to, 0, N);
  if (from != nullptr) std::memcpy(to, from, strnlen(from, N - 1));
}

// A field as a terminated text.
template <std::size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) noexcept {
    std::memcpy(text, field, N);
    text[N] = '\0';
  }
  char text[N + 1];
};

}  // namespace yz::ctp
