// MString: a NUL-terminated byte text (GBK in this library) with a 256-byte
// inline buffer that moves to the heap when it grows.
//
// Capacity rule: a text of n bytes stays inline while n + 1 < 256; otherwise
// it takes a heap buffer of ((n + 1) & ~0xFF) + 256 bytes, so 255 bytes need
// 512 and 511 need 768.  A buffer never shrinks on assignment.  When memory
// is exhausted the text is kept inline, cut to 255 bytes.  Every buffer is
// zero-filled when taken, so GetAt below the capacity reads defined bytes.
// Not thread-safe; not an MObject.
#pragma once

#include <cstddef>
#include <cstdint>

class MString {
 public:
  static constexpr int kInlineSize = 256;

  MString() noexcept;
  MString(const char* text);  // null is taken as ""
  MString(const MString& other);
  explicit MString(char c);
  explicit MString(unsigned char c);
  // c repeated count times.
  MString(char c, std::uint16_t count);
  explicit MString(short value);
  explicit MString(unsigned short value);
  explicit MString(int value);
  explicit MString(unsigned int value);
  explicit MString(long value);
  explicit MString(unsigned long value);
  virtual ~MString();

  MString& operator=(const MString& other);
  MString& operator=(const char* text);
  MString& operator+=(const MString& other);
  MString& operator+=(const char* text);

  friend MString operator+(const MString& a, const MString& b);
  friend MString operator+(const MString& a, const char* b);
  friend MString operator+(const char* a, const MString& b);

  // Byte-wise, case-sensitive (strcmp order).
  friend bool operator==(const MString& a, const MString& b) noexcept;
  friend bool operator==(const MString& a, const char* b) noexcept;
  friend int Compare(const MString& a, const MString& b) noexcept;
  friend int Compare(const MString& a, const char* b) noexcept;
  friend int Compare(const char* a, const MString& b) noexcept;

  // The byte at `position`, or 0 when the position is not below the capacity.
  char GetAt(std::uint16_t position) const noexcept;
  // Stores `c` and returns 1, or returns 0xA0000001 when the position is not
  // below capacity - 1: the last byte of the buffer always stays the NUL.
  int SetAt(std::uint16_t position, char c) noexcept;

  // Byte offset of the first occurrence, or 0xA0000000.
  int Find(const MString& text) const noexcept;
  int Find(const char* text) const noexcept;

  // printf into the buffer in use, never growing it: the number of bytes
  // written, or -1 when the output was cut to capacity - 1 bytes.
  int Format(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

  int GetLength() const noexcept;
  const char* GetBuffer() const noexcept { return text_; }
  char* GetBuffer() noexcept { return text_; }
  int GetCapacity() const noexcept { return capacity_; }

  // ASCII letters only; the two bytes of a GBK character are left alone.
  void MakeLower() noexcept;
  void MakeUpper() noexcept;

  // Remove leading / trailing tab, line feed, carriage return and space.
  void TrimLeft() noexcept;
  void TrimRight() noexcept;
  static char* TrimLeft(char* text) noexcept;
  static char* TrimRight(char* text) noexcept;

 private:
  void Assign(const char* text, std::size_t length);
  void Append(const char* text, std::size_t length);
  void FormatNumber(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
  bool IsHeap() const noexcept { return text_ != inline_; }

  char* text_;
  char inline_[kInlineSize];
  int capacity_;
};

inline bool operator!=(const MString& a, const MString& b) noexcept { return !(a == b); }
inline bool operator!=(const MString& a, const char* b) noexcept { return !(a == b); }
inline bool operator==(const char* a, const MString& b) noexcept { return b == a; }
inline bool operator!=(const char* a, const MString& b) noexcept { return !(b == a); }
inline bool operator<(const MString& a, const MString& b) noexcept { return Compare(a, b) < 0; }
inline bool operator<=(const MString& a, const MString& b) noexcept { return Compare(a, b) <= 0; }
inline bool operator>(const MString& a, const MString& b) noexcept { return Compare(a, b) > 0; }
inline bool operator>=(const MString& a, const MString& b) noexcept { return Compare(a, b) >= 0; }
inline bool operator<(const MString& a, const char* b) noexcept { return Compare(a, b) < 0; }
inline bool operator<=(const MString& a, const char* b) noexcept { return Compare(a, b) <= 0; }
inline bool operator>(const MString& a, const char* b) noexcept { return Compare(a, b) > 0; }
inline bool operator>=(const MString& a, const char* b) noexcept { return Compare(a, b) >= 0; }
inline bool operator<(const char* a, const MString& b) noexcept { return Compare(a, b) < 0; }
inline bool operator<=(const char* a, const MString& b) noexcept { return Compare(a, b) <= 0; }
inline bool operator>(const char* a, const MString& b) noexcept { return Compare(a, b) > 0; }
inline bool operator>=(const char* a, const MString& b) noexcept { return Compare(a, b) >= 0; }
