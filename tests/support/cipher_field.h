// The enciphered field form of a password in a pack without a key, made by
// coreutils base64 rather than by the pack code under test: Base64 of the
// text zero-padded to a multiple of 8 plus 8 bytes.  Empty when base64 is
// missing (the caller requires the peer).
#pragma once

#include <cstddef>
#include <string>

#include "peer_process.h"

namespace yz::test {

inline std::string CipherField(const std::string& secret) {
  const std::string base64 = FindProgram("base64");
  if (base64.empty()) return {};
  TempFolder tmp("yz-b64-");
  std::string padded = secret;
  padded.resize(((secret.size() + 7) & ~std::size_t{7}) + 8, '\0');
  const std::string file = tmp.Write("plain.bin", padded);
  const RunResult r = RunProgram(base64, {"-w0", file});
  return r.ok() ? r.output : std::string();
}

}  // namespace yz::test
