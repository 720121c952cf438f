#include <yz/platform/temp_dir.h>
#include <yz/platform/text.h>

#include <windows.h>

namespace yz::plat {

std::string temp_dir(std::error_code* ec) {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) {
    if (ec) *ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return {};
  }
  std::u16string dir(reinterpret_cast<const char16_t*>(buf), n);
  // GetTempPathW ends the path with a separator; keep one only at a root ("C:\").
  while (dir.size() > 3 && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
  auto gbk = utf16_to_gbk(dir);
  if (!gbk) {
    if (ec) *ec = std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
    return {};
  }
  if (ec) ec->clear();
  return *gbk;
}

}  // namespace yz::plat
