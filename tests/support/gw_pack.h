// Packs of the plug-ins' edition as the host sends them: one record per
// entry, each a list of field names and values.
#pragma once

#include <yz/pack/package_gw.h>

#include <string>
#include <utility>
#include <vector>

namespace yz::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One record per entry; an empty list gives a pack without records.
inline std::string MakePack(const std::vector<Fields>& records, int reqNum = 0) {
  yz::pack::gw::CSendPackage pack;
  for (const Fields& r : records) {
    pack.NewRecord();
    for (const auto& [name, value] : r) pack.SetFieldValue(name.c_str(), value.c_str());
    pack.AddRecord();
  }
  pack.SetReqNum(static_cast<unsigned short>(reqNum));
  int length = 0;
  const char* bytes = pack.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace yz::test
