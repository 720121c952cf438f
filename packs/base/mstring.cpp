/*
 * Implements a character string that keeps its text in an inline buffer until it outgrows it, then
 * in a heap buffer sized in 256-byte steps; text_ points at whichever buffer is in use and
 * capacity_ is that buffer's size. Assign and Append carry out all growth: they reuse the current
 * buffer when the text and its terminator fit, otherwise allocate without throwing, and on
 * allocation failure they keep a truncated text instead of failing. The C-string entry points
 * treat a null pointer as empty.
 */
#include "yz/base/mstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "yz/base/error_code.h"

namespace {

constexpr std::size_t kInline = MString::kInlineSize;
// Keeps capacities within int, the type GetCapacity reports.
constexpr std::size_t kMaxText = 0x7FFFFE00u;

// Always a multiple of 256 and above `length`: length 0 gives 256, 255 gives 512, 300 gives 512.
std::size_t HeapSizeFor(std::size_t length) noexcept { return ((length + 1) & ~std::size_t{0xFF}) + 256; }

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsGbkLead(unsigned char c) noexcept { return c >= 0x81 && c <= 0xFE; }

const char* OrEmpty(const char* text) noexcept { return text ? text : ""; }

}  // namespace

// The zeroed inline buffer is what makes a new string empty; the single-character constructors
// rely on it for their terminator.
MString::MString() noexcept : text_(inline_), capacity_(static_cast<int>(kInline)) {
  std::memset(inline_, 0, sizeof inline_);
}

MString::MString(const char* text) : MString() {
  text = OrEmpty(text);
  Assign(text, std::strlen(text));
}

MString::MString(const MString& other) : MString() { Assign(other.text_, std::strlen(other.text_)); }

MString::MString(char c) : MString() { inline_[0] = c; }

MString::MString(unsigned char c) : MString() { inline_[0] = static_cast<char>(c); }

MString::MString(char c, std::uint16_t count) : MString() {
  std::size_t n = count;
  // If the heap buffer cannot be had, the run is cut to what the inline buffer can hold.
  if (n + 1 >= kInline) {
    const std::size_t size = HeapSizeFor(n);
    char* heap = new (std::nothrow) char[size]();
    if (heap) {
      text_ = heap;
      capacity_ = static_cast<int>(size);
    } else {
      n = kInline - 1;
    }
  }
  std::memset(text_, c, n);
  text_[n] = '\0';
}

// Numbers are formatted straight into the inline buffer, so its size bounds the digits kept.
MString::MString(short value) : MString() { FormatNumber("%d", value); }
MString::MString(unsigned short value) : MString() { FormatNumber("%u", static_cast<unsigned>(value)); }
MString::MString(int value) : MString() { FormatNumber("%d", value); }
MString::MString(unsigned int value) : MString() { FormatNumber("%u", value); }
MString::MString(long value) : MString() { FormatNumber("%ld", value); }
MString::MString(unsigned long value) : MString() { FormatNumber("%lu", value); }

MString::~MString() {
  if (IsHeap()) delete[] text_;
}

MString& MString::operator=(const MString& other) {
  if (this != &other) Assign(other.text_, std::strlen(other.text_));
  return *this;
}

MString& MString::operator=(const char* text) {
  text = OrEmpty(text);
  Assign(text, std::strlen(text));
  return *this;
}

MString& MString::operator+=(const MString& other) {
  Append(other.text_, std::strlen(other.text_));
  return *this;
}

MString& MString::operator+=(const char* text) {
  text = OrEmpty(text);
  Append(text, std::strlen(text));
  return *this;
}

MString operator+(const MString& a, const MString& b) {
  MString joined(a);
  joined += b;
  return joined;
}

MString operator+(const MString& a, const char* b) {
  MString joined(a);
  joined += b;
  return joined;
}

MString operator+(const char* a, const MString& b) {
  MString joined(a);
  joined += b;
  return joined;
}

bool operator==(const MString& a, const MString& b) noexcept { return std::strcmp(a.text_, b.text_) == 0; }
bool operator==(const MString& a, const char* b) noexcept { return std::strcmp(a.text_, OrEmpty(b)) == 0; }
int Compare(const MString& a, const MString& b) noexcept { return std::strcmp(a.text_, b.text_); }
int Compare(const MString& a, const char* b) noexcept { return std::strcmp(a.text_, OrEmpty(b)); }
int Compare(const char* a, const MString& b) noexcept { return std::strcmp(OrEmpty(a), b.text_); }

char MString::GetAt(std::uint16_t position) const noexcept {
  // Positions at or past the buffer size read as '\0', not out of bounds.
  return position < capacity_ ? text_[position] : '\0';
}

int MString::SetAt(std::uint16_t position, char c) noexcept {
  // The last slot is kept for a terminator: with capacity 256, positions 0 to 254 are accepted.
  if (position >= capacity_ - 1) return MErrorCode::kStringBadOffset;
  text_[position] = c;
  return 1;
}

int MString::Find(const MString& text) const noexcept { return Find(text.text_); }

int MString::Find(const char* text) const noexcept {
  const char* hit = std::strstr(text_, OrEmpty(text));
  // Returns the byte offset of the first match; an empty or null needle matches at 0.
  return hit ? static_cast<int>(hit - text_) : MErrorCode::kStringNoMatch;
}

int MString::Format(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  // Formatting never grows the buffer: at most capacity_ - 1 characters are kept, and a truncated
  // result returns -1 with the cut prefix left in place.
  const int written = std::vsnprintf(text_, static_cast<std::size_t>(capacity_), OrEmpty(format), args);
  va_end(args);
  if (written < 0) {
    text_[0] = '\0';
    return -1;
  }
  return written < capacity_ ? written : -1;
}

void MString::FormatNumber(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vsnprintf(inline_, sizeof inline_, format, args);
  va_end(args);
}

int MString::GetLength() const noexcept { return static_cast<int>(std::strlen(text_)); }

void MString::MakeLower() noexcept {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text_); *p; ++p) {
    // Checking p[1] keeps a lead byte at the very end from making the loop skip the terminator.
    if (IsGbkLead(*p) && p[1] != 0) {
      ++p;
    } else if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<unsigned char>(*p + ('a' - 'A'));
    }
  }
}

void MString::MakeUpper() noexcept {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text_); *p; ++p) {
    if (IsGbkLead(*p) && p[1] != 0) {
      ++p;
    } else if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<unsigned char>(*p - ('a' - 'A'));
    }
  }
}

void MString::TrimLeft() noexcept { TrimLeft(text_); }
void MString::TrimRight() noexcept { TrimRight(text_); }

char* MString::TrimLeft(char* text) noexcept {
  if (text == nullptr) return nullptr;
  std::size_t skip = 0;
  while (IsBlank(text[skip])) ++skip;
  // The ranges overlap, so memmove is needed; the +1 carries the terminator along.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* MString::TrimRight(char* text) noexcept {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

void MString::Assign(const char* text, std::size_t length) {
  // With capacity 256 a 254-byte text is reused in place, while 255 bytes move to a new 512-byte
  // buffer. memmove copes with a source that lies inside this string's own buffer.
  if (length + 1 < static_cast<std::size_t>(capacity_)) {
    std::memmove(text_, text, length);
    text_[length] = '\0';
    return;
  }
  // The source may lie in our own heap buffer: copy before releasing it.
  char* heap = length <= kMaxText ? new (std::nothrow) char[HeapSizeFor(length)]() : nullptr;
  if (heap == nullptr) {
    // With no new buffer, the first kInline - 1 bytes are kept inline; they are copied before any
    // heap buffer is freed, since the source may lie in it.
    const std::size_t kept = length < kInline - 1 ? length : kInline - 1;
    std::memmove(inline_, text, kept);
    inline_[kept] = '\0';
    if (IsHeap()) delete[] text_;
    text_ = inline_;
    capacity_ = static_cast<int>(kInline);
    return;
  }
  std::memcpy(heap, text, length);
  if (IsHeap()) delete[] text_;
  text_ = heap;
  capacity_ = static_cast<int>(HeapSizeFor(length));
}

void MString::Append(const char* text, std::size_t length) {
  const std::size_t current = std::strlen(text_);
  const std::size_t joined = current + length;
  // memmove handles appending a string to itself; on the heap path both copies finish before the
  // old buffer is deleted for the same reason.
  if (joined + 1 < static_cast<std::size_t>(capacity_)) {
    std::memmove(text_ + current, text, length);
    text_[joined] = '\0';
    return;
  }
  char* heap = joined <= kMaxText ? new (std::nothrow) char[HeapSizeFor(joined)]() : nullptr;
  if (heap == nullptr) {
    // Out of memory: keep what fits in the buffer in use.
    const std::size_t room = static_cast<std::size_t>(capacity_) - 1 - current;
    std::memmove(text_ + current, text, room < length ? room : length);
    text_[current + (room < length ? room : length)] = '\0';
    return;
  }
  std::memcpy(heap, text_, current);
  std::memcpy(heap + current, text, length);
  if (IsHeap()) delete[] text_;
  text_ = heap;
  capacity_ = static_cast<int>(HeapSizeFor(joined));
}
