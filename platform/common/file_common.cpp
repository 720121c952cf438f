// The OS-independent members of File: those built only on its other members.
#include <yz/platform/file.h>

namespace yz::plat {

std::int64_t File::read_full(void* data, std::size_t size, std::error_code* ec) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t n = read(p + done, size - done, ec);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (ec) ec->clear();
  return static_cast<std::int64_t>(done);
}

std::int64_t File::tell(std::error_code* ec) { return seek(0, SeekFrom::current, ec); }

}  // namespace yz::plat
