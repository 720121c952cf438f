// Fixed-size text fields of the vendor structures, written and read in
// tests: written cut to fit with a terminator, read only within the array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace yz::test {

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}
template <std::size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace yz::test
