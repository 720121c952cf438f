#include <yz/platform/temp_dir.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>

#include <atomic>
#include <random>

namespace yz::plat {

std::string create_temp_dir(std::string_view prefix, std::error_code* ec) {
  std::string base = temp_dir(ec);
  if (base.empty()) return {};
  if (!is_path_sep(base.back())) base += kPathSep;
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::error_code e;
  // The id and a counter keep names of one machine apart; the random part
  // makes a name another user planted first unlikely to be hit, and an
  // existing name is never reused: create_dir fails on it and we try again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix) + std::to_string(current_process_id()) + "-" +
                       std::to_string(++counter) + "-" + std::to_string(rd() % 1000000u);
    if (create_dir(path, &e)) {
      if (ec) ec->clear();
      return path;
    }
    if (!error_is_exists(e)) break;
  }
  if (ec) *ec = e;
  return {};
}

}  // namespace yz::plat
