// GBK bytes of UTF-8 texts as iconv gives them, so that a test compares the
// code's GBK literals with a converter of its own rather than with more
// literals of the same compiler.  One iconv run for all texts (one a line);
// empty when iconv is missing or fails (the caller requires the peer).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "peer_process.h"

namespace yz::test {

inline std::map<std::string, std::string> GbkByIconv(const std::set<std::string>& utf8) {
  std::map<std::string, std::string> gbk;
  const std::string iconv = FindProgram("iconv");
  if (iconv.empty()) return gbk;
  const std::vector<std::string> texts(utf8.begin(), utf8.end());
  std::string joined;
  for (const std::string& t : texts) joined += t + "\n";
  TempFolder tmp("yz-iconv-");
  const RunResult r = RunProgram(iconv, {"-f", "UTF-8", "-t", "GBK", tmp.Write("texts.txt", joined)});
  if (!r.ok()) return gbk;
  std::size_t at = 0;
  for (const std::string& t : texts) {
    const std::size_t end = r.output.find('\n', at);
    if (end == std::string::npos) return {};
    gbk[t] = r.output.substr(at, end - at);
    at = end + 1;
  }
  return gbk;
}

}  // namespace yz::test
