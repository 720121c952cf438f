// The updater's ini cache (YIniMapMemory) on arbitrary UTF-16 text: reads
// of names taken from the input into buffers of small sizes stay within
// them and end in a zero, and a value written into the object reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "yz/upd/ini_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: how many of the text's units name the section and the key.
  const std::size_t section_units = data[0] & 7, key_units = data[0] >> 5;
  ++data;
  --size;
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  yz::upd::YIniMapMemory ini;
  ini.ParseText(text.data(), text.size());
  const std::u16string section = text.substr(0, section_units);
  const std::u16string key = text.substr(section_units < text.size() ? section_units : text.size(), key_units);
  for (std::uint32_t room : {1u, 2u, 3u, 8u, 300u}) {
    std::vector<char16_t> wide(room + 1, u'#');
    std::uint32_t length = 0;
    if (ini.ReadString(section, key, wide.data(), room, length) == 1 &&
        (length >= room || wide[length] != u'\0' || wide[room] != u'#')) {
      __builtin_trap();
    }
    std::vector<char> narrow(room + 1, '#');
    length = 0;
    const std::string s(section.begin(), section.end()), k(key.begin(), key.end());
    if (ini.ReadString(s.c_str(), k.c_str(), narrow.data(), room, length) == 1 &&
        (length >= room || narrow[length] != '\0' || narrow[room] != '#')) {
      __builtin_trap();
    }
  }
  int number = 0;
  ini.ReadInt(section, key, number);
  ini.HasSection(section);
  // The object has no file: a write is the object's alone and reads back.
  if (ini.WriteString(section, key, u"fuzz") != 1) __builtin_trap();
  char16_t back[8];
  std::uint32_t length = 0;
  if (ini.ReadString(section, key, back, 8, length) != 1 || length != 4 ||
      std::u16string_view(back, length) != u"fuzz") {
    __builtin_trap();
  }
  return 0;
}
