// Both pack editions as type parameters, so one suite runs over each and the
// differences between them are rows of the same tables.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <yz/pack/package.h>

namespace packtest {

struct Hub {
  using Traits = yz::pack::hub::EditionTraits;
  static constexpr bool kGw = Traits::kGateway;
  using Package = yz::pack::hub::CPackage;
  using SendPackage = yz::pack::hub::CSendPackage;
  using LineBase = yz::pack::hub::CLineBase;
  using StartLine = yz::pack::hub::CStartLine;
  using FieldLine = yz::pack::hub::CPackFieldLine;
  using PlainFieldLine = yz::pack::hub::CFieldLine;
  using RecordLines = yz::pack::hub::CRecordLines;
  using BlockArray = yz::pack::hub::CBlockArray;
  static int Escape(const char* t, char* o, int n) { return yz::pack::hub::EscapeText(t, o, n); }
};

struct Gw {
  using Traits = yz::pack::gw::EditionTraits;
  static constexpr bool kGw = Traits::kGateway;
  using Package = yz::pack::gw::CPackage;
  using SendPackage = yz::pack::gw::CSendPackage;
  using LineBase = yz::pack::gw::CLineBase;
  using StartLine = yz::pack::gw::CStartLine;
  using FieldLine = yz::pack::gw::CPackFieldLine;
  using PlainFieldLine = yz::pack::gw::CFieldLine;
  using RecordLines = yz::pack::gw::CRecordLines;
  using BlockArray = yz::pack::gw::CBlockArray;
  static int Escape(const char* t, char* o, int n) { return yz::pack::gw::EscapeText(t, o, n); }
};

using Editions = ::testing::Types<Hub, Gw>;

inline std::string Bytes(const char* p, int n) { return std::string(p, static_cast<size_t>(n)); }

template <class Line>
std::string TextOf(const Line& line) {
  return Bytes(line.GetText(), line.GetLength());
}

// The whole pack text as one piece carries it: start line, field-name line,
// records and the empty line that ends them.
template <class Package>
std::string PackText(const Package& p) {
  const auto* d = p.GetData();
  std::string s = TextOf(d->m_StartLine);
  s += '\n';
  s += TextOf(d->m_FieldLine);
  s += '\n';
  s += TextOf(d->m_RecordLines);
  s += '\n';
  return s;
}

// Printable form of bytes for failure messages.
inline std::string Show(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace packtest
