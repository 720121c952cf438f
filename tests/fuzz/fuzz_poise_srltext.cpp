// The deciphered srl.yz text: its keys, counts and lists, and the grouping
// of the trade servers read from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "yz/comm/poise.h"
#include "yz/comm/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::comm;
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<SrlTradeItem> items;
  if (ParseTradeServers(text, size, &items) == 0) {
    CYZPoise poise;
    _tagServerItem out[100];
    GroupServers(poise, "0001", out, 100, items);
  }
  std::vector<_tagServerItem> update;
  ParseUpdateServers(text, size, &update);
  char value[kSrlValueMax + 1];
  GetKeyValue(text, size, "TRADESERVER1", value, sizeof value);
  char item[kSrlItemMax + 1];
  GetListItem(value, item, sizeof item, 1, 3);
  return 0;
}
