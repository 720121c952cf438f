// Peer bytes into UnPackage of both pack editions and UnPackageSafe of the
// hub's: bounded reads, no crash, results within the documented set.  A pack
// that loads is written out again and every package written must read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <yz/pack/frame.h>

namespace {

template <class Send, class ReadInfo>
void Rewrite(Send& pack, ReadInfo readInfo) {
  int length = 0;
  const char* out = pack.GetPackages(length);
  if (!out) return;  // refused (a piece too large or too many): reported, nothing sent
  int at = 0;
  while (at < length) {
    yz::pack::PackageInfo info;
    if (readInfo(out + at, length - at, &info) != 1 || info.Total - 16 > 8191) std::abort();
    at += info.Total;
  }
  if (at != length) std::abort();
}

void CheckResult(int r, const yz::pack::PackageInfo& info, std::size_t size) {
  if (r < -2 || r > 1) std::abort();
  if (r == 1 && (info.Total < 16 || static_cast<std::size_t>(info.Total) > size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  // A copy of exactly size bytes, so the sanitizer sees any read past them.
  std::vector<char> bytes(data, data + size);
  const char* p = bytes.empty() ? nullptr : bytes.data();
  const int n = static_cast<int>(size);
  yz::pack::PackageInfo info;

  {
    yz::pack::hub::CSendPackage pack;
    int r = -1;
    try {
      r = yz::pack::hub::UnPackage(p, n, &info, &pack);
    } catch (const yz::pack::CPackException&) {
      r = -1;  // the hub's documented exception; UnPackageSafe turns it into -1
    }
    CheckResult(r, info, size);
    yz::pack::hub::CSendPackage safe;
    const int s = yz::pack::hub::UnPackageSafe(p, n, &info, &safe);
    CheckResult(s, info, size);
    if (s != r) std::abort();
    if (s == 1) {
      try {
        Rewrite(safe, yz::pack::hub::GetPackageInfo);
      } catch (const yz::pack::CPackException&) {
      }
    }
  }
  {
    yz::pack::gw::CSendPackage pack;
    const int r = yz::pack::gw::UnPackage(p, n, &info, &pack);
    CheckResult(r, info, size);
    if (r == 1) Rewrite(pack, yz::pack::gw::GetPackageInfo);
  }
  return 0;
}
