// A fuzzer's input read as vendor structures: bytes, and structures of
// arbitrary bytes (texts unterminated included), each on the heap in exactly
// its size so that AddressSanitizer sees a read past it; a structure the
// input ends inside is zero-filled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace yz::fuzz {

class StructInput {
 public:
  StructInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <typename T>
  std::unique_ptr<T> Next() {
    auto t = std::make_unique<T>();
    std::memset(static_cast<void*>(t.get()), 0, sizeof(T));
    const std::size_t n = std::min(sizeof(T), size_ - at_);
    std::memcpy(static_cast<void*>(t.get()), data_ + at_, n);
    at_ += n;
    return t;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A text field's text, as far as it is terminated within its array.
template <std::size_t N>
std::string Key(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace yz::fuzz
