// srlgen: writes a server-list file srl.yz from key=value text.
//
//   srlgen [--key KEY] INPUT OUTPUT
//
// INPUT holds key=value lines (TRADECOUNT=2, TRADESERVER1=...); "-" reads
// standard input.  Every line is written ending with CR LF, as the readers of
// the list expect; blank lines are dropped.  The key defaults to
// YZ_SRL_KEY, else the built-in key of YZTradePub.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "yz/outside/srl_format.h"

namespace srl = yz::outside::srl;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: srlgen [--key KEY] INPUT OUTPUT\n");
  return 2;
}

std::string Lines(const std::string& raw) {
  std::string text;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) text += line + "\r\n";
    start = end + 1;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv(srl::kKeyVariable);
  std::string key = env && *env ? env : srl::kDefaultKey;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--key") == 0) {
    if (i + 1 >= argc) return Usage();
    key = argv[i + 1];
    i += 2;
  }
  if (argc - i != 2) return Usage();
  if (key.empty() || key.size() > 64) {
    std::fprintf(stderr, "srlgen: the key must have 1 to 64 bytes\n");
    return 2;
  }
  std::string raw;
  if (std::strcmp(argv[i], "-") == 0) {
    raw.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "srlgen: cannot read %s\n", argv[i]);
      return 1;
    }
    std::ostringstream s;
    s << in.rdbuf();
    raw = s.str();
  }
  const std::string file =
      srl::Encode(Lines(raw), reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "srlgen: cannot write %s\n", argv[i + 1]);
    return 1;
  }
  return 0;
}
