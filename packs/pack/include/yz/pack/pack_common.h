// What both pack editions share: the exception the pack code throws and the
// frame record the package readers fill.  Included once by each edition header.
#pragma once

#include <stdexcept>

namespace yz::pack {

// Thrown by the hub's pack code on exhausted memory, an over-long field name in
// a field-name line and the limits of merging packs; what() is the system's
// own text ("CLineBase::Alloc() Out of memory!", ...).  The plug-ins' edition
// throws none of these.
class CPackException : public std::runtime_error {
 public:
  explicit CPackException(const char* text) : std::runtime_error(text) {}
};

// What the package readers report of one package header; defined with the
// frame code.
struct PackageInfo;

}  // namespace yz::pack
