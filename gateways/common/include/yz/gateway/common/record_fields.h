// Field writers of the gateways' reply records.  Every reply builder writes
// its fields through these, so the rules they share live here once: vendor
// texts read only up to their array's end, stored unescaped or escaped as
// the builder says, numbers as decimals with an explicit number of places
// and invalid values as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <yz/pack/package_gw.h>

namespace yz::gateway {

namespace gw = yz::pack::gw;

// A vendor text field, read up to its array's end when the vendor filled it.
void SetTextField(gw::CPackage* p, const char* name, const char* field, std::size_t size);
template <std::size_t N>
void SetText(gw::CPackage* p, const char* name, const char (&field)[N]) {
  SetTextField(p, name, field, N);
}
// A terminated text of our own (a name from a conversion).
inline void SetName(gw::CPackage* p, const char* name, const char* text) { p->SetFieldValue(name, text); }
// A vendor text field, escaped.
void SetEscapedField(gw::CPackage* p, const char* name, const char* field, std::size_t size);
template <std::size_t N>
void SetEscaped(gw::CPackage* p, const char* name, const char (&field)[N]) {
  SetEscapedField(p, name, field, N);
}
// One vendor character as a text (empty for 0).
void SetChar(gw::CPackage* p, const char* name, char c);
inline void SetInt(gw::CPackage* p, const char* name, int v) { p->SetFieldInt(name, v); }
inline void SetInt64(gw::CPackage* p, const char* name, std::int64_t v) {
  p->SetFieldInt64(name, static_cast<long long>(v));
}
// A 32-bit vendor integer as the text "%ld" and "%lu" make of it where long
// has 32 bits: made from the 32-bit value itself, so a negative number reads
// the same on every platform (and "%lu" gives its 32-bit pattern).
void SetInt32Text(gw::CPackage* p, const char* name, std::int32_t v);
void SetUInt32Text(gw::CPackage* p, const char* name, std::int32_t v);
// "%.*f" with places decimals; a value IsInvalidValue rejects is written as 0.
void SetDecimal(gw::CPackage* p, const char* name, double v, int places);
inline void SetMoney(gw::CPackage* p, const char* name, double v) { SetDecimal(p, name, v, 2); }
// The key of a table entry from a vendor text field.
template <std::size_t N>
std::string KeyOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// numerator / quantity, 0 (without the division) for a zero quantity.
inline double Average(double numerator, std::int64_t quantity) {
  return quantity == 0 ? 0.0 : numerator / static_cast<double>(quantity);
}

}  // namespace yz::gateway
