/*
 * Turns vendor text fields, single characters and numbers into terminated text and stores each
 * under a name in a package; decimals go through SetFieldDouble, with values IsInvalidValue flags
 * written as 0.0.
 */
#include "yz/gateway/common/record_fields.h"

#include <charconv>
#include <cstring>

#include "yz/gateway/common/numbers.h"

namespace yz::gateway {

namespace {

// A vendor field as a terminated text without a copy when the vendor
// terminated it (nearly always); a field filled to its end is copied first.
template <typename Set>
void WithTerminated(const char* field, std::size_t size, Set set) {
  // A zero byte within size means the vendor already terminated the field, so it is passed in
  // place.
  if (std::memchr(field, 0, size) != nullptr) {
    set(field);
    return;
  }
  char text[512];
  // A field with no terminator is copied, at most 511 bytes; for example, size 8 copies 8 bytes
  // and puts the zero at text[8].
  const std::size_t n = size < sizeof text ? size : sizeof text - 1;
  std::memcpy(text, field, n);
  text[n] = '\0';
  set(text);
}

}  // namespace

void SetTextField(gw::CPackage* p, const char* name, const char* field, std::size_t size) {
  WithTerminated(field, size, [&](const char* t) { p->SetFieldValue(name, t); });
}

void SetEscapedField(gw::CPackage* p, const char* name, const char* field, std::size_t size) {
  WithTerminated(field, size, [&](const char* t) { p->SetFieldText(name, t); });
}

void SetChar(gw::CPackage* p, const char* name, char c) {
  const char text[2] = {c, '\0'};
  p->SetFieldValue(name, text);
}

void SetInt32Text(gw::CPackage* p, const char* name, std::int32_t v) {
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, v).ptr = '\0';
  p->SetFieldValue(name, text);
}

// The signed value is printed as unsigned, so -1 gives 4294967295.
void SetUInt32Text(gw::CPackage* p, const char* name, std::int32_t v) {
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, static_cast<std::uint32_t>(v)).ptr = '\0';
  p->SetFieldValue(name, text);
}

void SetDecimal(gw::CPackage* p, const char* name, double v, int places) {
  p->SetFieldDouble(name, IsInvalidValue(v) ? 0.0 : v, places);
}

}  // namespace yz::gateway
