/*
 * Reads a file's whole version-information block through version.dll, whose two entry points are
 * looked up once, on the first call. The size call sets the buffer's length and the info call
 * fills it; a missing library or entry point, or a failed fill, yields failed, and a size of zero
 * yields no_resource.
 */
#include "yz/platform/version_resource.h"

#include <string>

#include <windows.h>

namespace yz::plat {
namespace {

// version.dll is bound at run time, so that no program that links the
// platform layer needs it on its link line.
using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);

struct VersionApi {
  SizeFn size = nullptr;
  InfoFn info = nullptr;
  VersionApi() {
    HMODULE lib = LoadLibraryW(L"version.dll");
    if (!lib) return;
    size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(lib, "GetFileVersionInfoSizeW")));
    info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(lib, "GetFileVersionInfoW")));
  }
};

}  // namespace

VersionRead read_version_resource(std::u16string_view path, std::vector<std::uint8_t>& block) {
  static const VersionApi api;
  if (!api.size || !api.info) return VersionRead::failed;
  // Forward slashes become backslashes before the path reaches the W functions.
  std::wstring w(path.begin(), path.end());
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  DWORD ignored = 0;
  DWORD size = api.size(w.c_str(), &ignored);
  if (size == 0) return VersionRead::no_resource;
  std::vector<std::uint8_t> data(size);
  if (!api.info(w.c_str(), 0, size, data.data())) return VersionRead::failed;
  // block changes only on success; every failure path leaves it as it was.
  block.swap(data);
  return VersionRead::ok;
}

bool has_version_resources() noexcept { return true; }

}  // namespace yz::plat
