/*
 * Formats printf-style directives into a UTF-16 string from an array of typed FormatArg values
 * instead of a va_list. FormatAppend scans the format, parses each directive's flags, width,
 * precision and l/h into a Directive, takes the next argument in order, renders the conversion to
 * a body and hands it to Pad for width and alignment. A missing argument, or one of a kind the
 * conversion can't use, prints "(?)" padded like text. An unknown conversion is copied as written
 * and leaves its argument for the next directive.
 */
#include "yz/upd/format.h"

#include <cmath>
#include <cstdio>

namespace yz::upd {
namespace {

// Only '-' and '0' are kept from the flags; '+', ' ' and '#' are read and dropped.
struct Directive {
  bool left = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was written; "%.s" gives 0.
  int precision = -1;
  int longs = 0;   // number of 'l'
  bool half = false;
};

// Width only pads and never cuts. '-' wins over '0', and zeros are used only for numeric bodies:
// "-42" at width 6 with '0' gives "-00042", without it "   -42".
void Pad(std::u16string& out, std::u16string_view body, const Directive& directive, bool numeric) {
  const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
  if (body.size() >= width) {
    out.append(body);
    return;
  }
  const std::size_t fill = width - body.size();
  if (directive.left) {
    out.append(body);
    out.append(fill, u' ');
  } else if (directive.zero && numeric) {
    // Zeros go after the sign.
    std::size_t sign = (!body.empty() && (body[0] == u'-' || body[0] == u'+')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(fill, u'0');
    out.append(body.substr(sign));
  } else {
    out.append(fill, u' ');
    out.append(body);
  }
}

// Digits are stored least significant first, then read back in reverse; 24 units hold the 20
// decimal digits of any 64-bit value. The do-while makes 0 give "0".
std::u16string Digits(std::uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char16_t buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char16_t>(set[v % base]);
    v /= base;
  } while (v != 0);
  std::u16string s;
  while (n > 0) s += buf[--n];
  return s;
}

}  // namespace

// Arguments are taken left to right, one per conversion; "%%" takes none.
void FormatAppend(std::u16string& out, std::u16string_view format, const FormatArg* args,
                  std::size_t count) {
  std::size_t next = 0;
  std::size_t i = 0;
  const std::u16string_view mismatch = u"(?)";
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    // The '%' position is kept so an unfinished or unknown directive can be copied as written.
    const std::size_t start = i++;
    Directive directive;
    while (i < format.size() && (format[i] == u'-' || format[i] == u'0' || format[i] == u'+' ||
                                 format[i] == u' ' || format[i] == u'#')) {
      if (format[i] == u'-') directive.left = true;
      if (format[i] == u'0') directive.zero = true;
      ++i;
    }
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
      // Stops growing at 10000, so the width stays below 100000 and can't overflow int.
      if (directive.width < 10000) directive.width = directive.width * 10 + (format[i] - u'0');
      ++i;
    }
    if (i < format.size() && format[i] == u'.') {
      ++i;
      directive.precision = 0;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        // Same bound for precision, which stays below 1000.
        if (directive.precision < 100) directive.precision = directive.precision * 10 + (format[i] - u'0');
        ++i;
      }
    }
    while (i < format.size() && (format[i] == u'l' || format[i] == u'h')) {
      if (format[i] == u'l') ++directive.longs; else directive.half = true;
      ++i;
    }
    // The format ended inside a directive: "50%" comes out as "50%".
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    const char16_t conv = format[i++];
    if (conv == u'%') {
      out += u'%';
      continue;
    }
    const FormatArg* arg = next < count ? &args[next++] : nullptr;
    switch (conv) {
      case u's':
        // A precision keeps at most that many units of the text, so "%.3s" of "abcdef" gives
        // "abc".
        if (!arg || arg->kind() != FormatArg::Kind::text) {
          Pad(out, mismatch, directive, false);
        } else {
          std::u16string_view s = arg->as_text();
          if (directive.precision >= 0 && s.size() > static_cast<std::size_t>(directive.precision))
            s = s.substr(0, static_cast<std::size_t>(directive.precision));
          Pad(out, s, directive, false);
        }
        break;
      case u'c':
        // Any integer kind is accepted; the low 16 bits of its unsigned value become one unit.
        if (!arg || arg->kind() == FormatArg::Kind::text || arg->kind() == FormatArg::Kind::floating) {
          Pad(out, mismatch, directive, false);
        } else {
          const char16_t unit = static_cast<char16_t>(arg->as_unsigned());
          Pad(out, std::u16string_view(&unit, 1), directive, false);
        }
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X': {
        if (!arg || arg->kind() == FormatArg::Kind::text || arg->kind() == FormatArg::Kind::floating) {
          Pad(out, mismatch, directive, false);
          break;
        }
        // int and long are 32 bits, as on Windows; ll is 64; h is 16.
        std::u16string body;
        if (conv == u'd' || conv == u'i') {
          std::int64_t v = arg->as_signed();
          // Without "ll", a value is cut to 32 bits, or 16 with 'h': %hd of 70000 gives 4464, and
          // %d of 4294967295 gives -1.
          if (directive.longs < 2) v = directive.half ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
          if (v < 0) {
            // Negating in unsigned arithmetic also handles the smallest 64-bit value.
            body = u"-" + Digits(0 - static_cast<std::uint64_t>(v), 10, false);
          } else {
            body = Digits(static_cast<std::uint64_t>(v), 10, false);
          }
        } else {
          std::uint64_t v = arg->as_unsigned();
          if (directive.longs < 2) v = directive.half ? static_cast<std::uint16_t>(v) : static_cast<std::uint32_t>(v);
          body = Digits(v, conv == u'u' ? 10 : 16, conv == u'X');
        }
        Pad(out, body, directive, true);
        break;
      }
      case u'f':
      case u'F': {
        if (!arg || arg->kind() == FormatArg::Kind::text) {
          Pad(out, mismatch, directive, false);
          break;
        }
        // Integer arguments are turned into double first.
        double v = arg->kind() == FormatArg::Kind::floating ? arg->as_double()
                   : arg->kind() == FormatArg::Kind::signed_int
                       ? static_cast<double>(arg->as_signed())
                       : static_cast<double>(arg->as_unsigned());
        char buf[400];
        int prec = directive.precision < 0 ? 6 : directive.precision;
        // Values that are not finite or are 1e300 or more in size use plain "%f" and ignore the
        // precision.
        int n = std::isfinite(v) && std::fabs(v) < 1e300
                    ? std::snprintf(buf, sizeof buf, "%.*f", prec, v)
                    : std::snprintf(buf, sizeof buf, "%f", v);
        std::u16string body;
        // The copy stops at the smaller of snprintf's reported length and buf's size; a negative
        // result copies nothing.
        for (int k = 0; k > -1 && k < n && k < static_cast<int>(sizeof buf); ++k)
          body += static_cast<char16_t>(static_cast<unsigned char>(buf[k]));
        Pad(out, body, directive, true);
        break;
      }
      default:
        // Not a conversion we know: the text stays as written.
        if (arg) --next;
        out.append(format.substr(start, i - start));
        break;
    }
  }
}

}  // namespace yz::upd
