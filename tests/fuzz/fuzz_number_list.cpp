// YZUTIL_String2Numbers on arbitrary texts, separator and room from the
// first two bytes: it never writes past the room, and what it reads
// YZUTIL_Numbers2String writes back to a text that reads the same numbers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "YZTradeUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char separator = static_cast<char>(data[0]);
  const int capacity = data[1] % 48;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr int kGuard = 0x5A5A5A5A;
  std::vector<int> numbers(static_cast<std::size_t>(capacity) + 1, kGuard);
  const int n = YZUTIL_String2Numbers(text.c_str(), separator, numbers.data(), capacity);
  if (capacity == 0) {
    if (n != -1) __builtin_trap();
    return 0;
  }
  if (n < 0 || n > capacity || numbers[static_cast<std::size_t>(capacity)] != kGuard) __builtin_trap();
  // A separator that can be part of a number would join or split them.
  const bool plain = separator != '\0' && separator != '+' && separator != '-' &&
                     (separator < '0' || separator > '9');
  if (n == 0 || !plain) return 0;
  char written[48 * 12 + 1];
  if (YZUTIL_Numbers2String(numbers.data(), n, separator, written, sizeof written) != n) __builtin_trap();
  std::vector<int> again(static_cast<std::size_t>(n));
  if (YZUTIL_String2Numbers(written, separator, again.data(), n) != n) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    if (again[static_cast<std::size_t>(i)] != numbers[static_cast<std::size_t>(i)]) __builtin_trap();
  }
  return 0;
}
