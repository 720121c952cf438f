// The updater's printf-style formatter for wide texts.
//
// Formats are UTF-16 and every argument carries its type, so a mismatch is
// never undefined: a number given for %s, or a text for %d, is written as
// "(?)".  Conversions: %s (UTF-16 text), %c (one UTF-16 unit), %d %i %u %x
// %X (with optional flags '-' and '0', a width, and the length letters l, h
// or ll), %f (with a precision, default 6) and %%.  %ld and %lu take 32 bits
// on every build, as Windows' long does; %lld and %llu take 64.  A format
// that ends inside a conversion writes the rest as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace yz::upd {

class FormatArg {
 public:
  enum class Kind : std::uint8_t { signed_int, unsigned_int, floating, text };

  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char16_t>, int> = 0>
  FormatArg(T v) noexcept {  // NOLINT: implicit on purpose
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::signed_int;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::unsigned_int;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  FormatArg(bool v) noexcept : kind_(Kind::signed_int), i_(v ? 1 : 0) {}
  FormatArg(char16_t v) noexcept : kind_(Kind::unsigned_int), u_(v) {}
  FormatArg(double v) noexcept : kind_(Kind::floating), f_(v) {}
  FormatArg(std::u16string_view v) noexcept : kind_(Kind::text), s_(v) {}
  FormatArg(const std::u16string& v) noexcept : kind_(Kind::text), s_(v) {}
  // A null text is written as "(null)".
  FormatArg(const char16_t* v) noexcept
      : kind_(Kind::text), s_(v ? std::u16string_view(v) : std::u16string_view(u"(null)")) {}

  Kind kind() const noexcept { return kind_; }
  std::int64_t as_signed() const noexcept {
    return kind_ == Kind::unsigned_int ? static_cast<std::int64_t>(u_) : i_;
  }
  std::uint64_t as_unsigned() const noexcept {
    return kind_ == Kind::signed_int ? static_cast<std::uint64_t>(i_) : u_;
  }
  double as_double() const noexcept { return f_; }
  std::u16string_view as_text() const noexcept { return s_; }

 private:
  Kind kind_;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    double f_;
  };
  std::u16string_view s_;
};

// Appends the formatted text to out.
void FormatAppend(std::u16string& out, std::u16string_view format,
                  const FormatArg* args, std::size_t count);

inline void FormatAppendList(std::u16string& out, std::u16string_view format,
                             std::initializer_list<FormatArg> args) {
  FormatAppend(out, format, args.begin(), args.size());
}

template <class... Args>
std::u16string Format(std::u16string_view format, const Args&... args) {
  std::u16string out;
  FormatAppendList(out, format, {FormatArg(args)...});
  return out;
}

// An error's number as the log lines give it ("%lu").
inline std::u16string ErrorOf(const std::error_code& ec) {
  return Format(u"%lu", static_cast<unsigned long>(ec.value()));
}

}  // namespace yz::upd
