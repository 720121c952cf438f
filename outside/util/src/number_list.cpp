#include <cstdint>
#include <cstring>

#include "YZTradeUtil.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses [begin, end) as one item; false for anything but a whole int32.
bool ParseItem(const char* begin, const char* end, int& value) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  bool negative = false;
  if (begin < end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  if (begin == end) return false;
  // The magnitude is bounded while it is read, so no item can overflow it.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// Decimal digits of v, with its sign, into out (room for 11); returns length.
int FormatInt(int v, char* out) {
  char digits[11];
  int n = 0;
  // Work on the unsigned magnitude so that INT32_MIN has one.
  std::uint32_t m = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  int len = 0;
  if (v < 0) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  return len;
}

}  // namespace

extern "C" int YZ_CDECL YZUTIL_String2Numbers(const char* text, char separator, int* numbers,
                                              int capacity) {
  if (text == nullptr || numbers == nullptr || capacity <= 0) return -1;
  int written = 0;
  const char* p = text;
  while (written < capacity && *p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != separator) ++end;
    int value;
    if (end > p && ParseItem(p, end, value)) numbers[written++] = value;
    if (*end == '\0') break;
    p = end + 1;
  }
  return written;
}

extern "C" int YZ_CDECL YZUTIL_Numbers2String(const int* numbers, int count, char separator,
                                              char* text, int size) {
  if (text == nullptr || size <= 0) return -1;
  text[0] = '\0';
  if (count <= 0) return 0;
  if (numbers == nullptr || separator == '\0') return -1;
  const std::size_t room = static_cast<std::size_t>(size) - 1;  // one byte kept for the NUL
  std::size_t used = 0;
  int written = 0;
  for (; written < count; ++written) {
    char item[12];
    std::size_t len = 0;
    if (written > 0) item[len++] = separator;
    len += static_cast<std::size_t>(FormatInt(numbers[written], item + len));
    if (len > room - used) break;
    std::memcpy(text + used, item, len);
    used += len;
  }
  text[used] = '\0';
  return written;
}
