// Peer bytes into GetPackageInfo, CPackageBase::ReadPackage, UnpackBody and
// CheckPackage of both pack editions.  The first input byte chooses whether
// the header's checksum is first made to match the body, so the paths behind
// a good checksum are reached as often as those behind a bad one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/platform/bytes.h>

namespace {

template <class Send, class Info, class Body, class Check>
void Run(std::vector<char> bytes, Info info, Body body, Check check) {
  const char* p = bytes.empty() ? nullptr : bytes.data();
  const int n = static_cast<int>(bytes.size());
  yz::pack::PackageInfo got;
  const int r = info(p, n, &got);
  if (r < -2 || r > 1) std::abort();
  if (r >= 0 && (got.Total < 16 || got.Total > 16 + 8191)) std::abort();
  if (r == 1 && got.Total > n) std::abort();

  Send reader;
  yz::pack::PackageInfo read;
  const int rr = reader.ReadPackage(p, n, &read);
  if (rr < -1 || rr > 1) std::abort();
  if (rr == 1 && reader.GetPackageBuffer().GetCount() > yz::pack::kUnpackBuffer) std::abort();
  if (rr != 1 && reader.GetPackageBuffer().GetCount() != 0) std::abort();

  std::vector<char> out(512);
  int length = static_cast<int>(out.size());
  const int br = body(p, n, &read, out.data(), length);
  if (br < -2 || br > 1 || length < 0 || length > static_cast<int>(out.size())) std::abort();

  if (r >= 0) {
    const int cr = check(bytes.data(), n, &got);
    if (cr != r) std::abort();  // same bytes, same total: the same verdict
    if (cr == 1 && info(bytes.data(), n, nullptr) != 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 20000) return 0;
  std::vector<char> bytes(data + 1, data + size);
  if ((data[0] & 1) && bytes.size() >= 16) {
    const int length = yz::plat::load_le16(bytes.data() + 6) & 0x1FFF;
    if (static_cast<int>(bytes.size()) - 16 >= length)
      yz::plat::store_le16(bytes.data() + 2, yz::pack::PackageCheckSum(bytes.data() + 16, length));
  }
  Run<yz::pack::hub::CSendPackage>(bytes, yz::pack::hub::GetPackageInfo, yz::pack::hub::UnpackBody,
                                   yz::pack::hub::CheckPackage);
  Run<yz::pack::gw::CSendPackage>(bytes, yz::pack::gw::GetPackageInfo, yz::pack::gw::UnpackBody,
                                  yz::pack::gw::CheckPackage);
  return 0;
}
