#include <yz/platform/temp_dir.h>
#include <yz/platform/text.h>

#include <cstdlib>

namespace yz::plat {

std::string temp_dir(std::error_code* ec) {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && env[0] == '/' ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The file system's names are UTF-8; ours are GBK.
  auto gbk = utf8_to_gbk(dir);
  if (!gbk) {
    if (ec) *ec = std::make_error_code(std::errc::illegal_byte_sequence);
    return {};
  }
  if (ec) ec->clear();
  return *gbk;
}

}  // namespace yz::plat
