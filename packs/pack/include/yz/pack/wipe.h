// Wiping packs that held a password, in either edition: a request pack whose
// fields carry a password (TradePwd, BankPwd, FundPwd, OldPwd, NewPwd, the
// enciphered text included) is zeroed before it is cleared or freed, so no
// copy stays behind in freed memory.
#pragma once

#include <cstddef>
#include <cstring>

#include "yz/platform/bytes.h"

namespace yz::pack {

// True when a field name of the pack ends in "Pwd" (TradePwd, ProxyPwd,
// NewPwd ...), in any letter case.
template <class Pack>
bool HoldsPassword(const Pack& pack) {
  const int fields = pack.GetFieldCount();
  for (int i = 0; i < fields; ++i) {
    char name[64] = {};
    pack.GetFieldName(i, name, sizeof name);
    const std::size_t n = std::strlen(name);
    if (n >= 3 && (name[n - 3] | 0x20) == 'p' && (name[n - 2] | 0x20) == 'w' && (name[n - 1] | 0x20) == 'd') {
      return true;
    }
  }
  return false;
}

// Zeroes the record texts of a pack: every record and the copy of the
// current one.  The pack's records read empty until it is cleared.
template <class Pack>
void WipeRecords(Pack& pack) noexcept {
  auto& records = pack.GetData()->m_RecordLines;
  auto wipe = [](const auto& line) {
    if (line.GetCapacity() > 0) {
      yz::plat::SecureWipe(const_cast<char*>(line.GetText()), static_cast<std::size_t>(line.GetCapacity()));
    }
  };
  wipe(records);
  wipe(records.Current());
}

// WipeRecords when the pack holds a password.
template <class Pack>
void WipeIfSecret(Pack& pack) {
  if (pack.GetData() != nullptr && HoldsPassword(pack)) WipeRecords(pack);
}

}  // namespace yz::pack
