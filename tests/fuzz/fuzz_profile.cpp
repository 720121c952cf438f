// The private-profile readers of the platform layer on arbitrary ini files
// (GBK, or UTF-16LE after FF FE), narrow and wide: name lists, sections,
// strings, integers and structures read into buffers of small sizes stay
// within them, end as the rules say, and a string written reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/profile.h"
#include "yz/platform/temp_dir.h"

namespace {

// A read of size units must leave its result below size and the byte after
// the buffer untouched.
template <typename Char>
void CheckRead(std::uint32_t result, const std::vector<Char>& buffer, std::uint32_t size) {
  if (result >= size && size > 0) __builtin_trap();
  if (size > 0 && buffer[result] != Char(0)) __builtin_trap();
  if (buffer[size] != Char('#')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace plat = yz::plat;
  if (size > (1u << 16)) return 0;
  static const std::string file = plat::create_temp_dir("yzfuzz") + "/fuzz.ini";
  static const std::u16string wide_file(file.begin(), file.end());
  plat::write_file(std::string_view(file), data, size);
  for (std::uint32_t room : {1u, 2u, 3u, 16u, 512u}) {
    std::vector<char> narrow(room + 1, '#');
    CheckRead(plat::get_private_profile_section_names(narrow.data(), room, file.c_str()), narrow, room);
    narrow.assign(room + 1, '#');
    CheckRead(plat::get_private_profile_string("a", nullptr, "d", narrow.data(), room, file.c_str()), narrow, room);
    narrow.assign(room + 1, '#');
    CheckRead(plat::get_private_profile_string("a", "b", "default", narrow.data(), room, file.c_str()), narrow,
              room);
    narrow.assign(room + 1, '#');
    CheckRead(plat::get_private_profile_section("a", narrow.data(), room, file.c_str()), narrow, room);

    std::vector<char16_t> wide(room + 1, u'#');
    CheckRead(plat::get_private_profile_section_names(wide.data(), room, wide_file.c_str()), wide, room);
    wide.assign(room + 1, u'#');
    CheckRead(plat::get_private_profile_string(u"a", u"b", u"default", wide.data(), room, wide_file.c_str()),
              wide, room);
    wide.assign(room + 1, u'#');
    CheckRead(plat::get_private_profile_section(u"a", wide.data(), room, wide_file.c_str()), wide, room);
  }
  plat::get_private_profile_int("a", "b", 7, file.c_str());
  plat::get_private_profile_int(u"a", u"n", -7, wide_file.c_str());
  unsigned char record[8];
  plat::get_private_profile_struct("a", "s", record, sizeof record, file.c_str());
  // A string written reads back, whatever else the file holds.
  if (!plat::write_private_profile_string("fuzz", "key", "value", file.c_str())) __builtin_trap();
  char back[16];
  if (plat::get_private_profile_string("fuzz", "key", "", back, sizeof back, file.c_str()) != 5 ||
      std::string(back) != "value") {
    __builtin_trap();
  }
  return 0;
}
