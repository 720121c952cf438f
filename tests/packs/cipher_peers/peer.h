// Runs a real peer program (openssl, base64, md5sum, python3) natively from a
// test: the input goes through a temporary file, the output is read back
// through a pipe.  These programs are built only natively, never for wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace peer {

struct Result {
  int status = -1;  // the shell's exit status; -1 when it could not be started
  std::string out;  // everything the command wrote to stdout
};

// Runs `command < input-file`; stderr is discarded.
inline Result Run(const std::string& command, std::string_view input = {}) {
  namespace fs = std::filesystem;
  static std::mt19937_64 rng(std::random_device{}());
  const fs::path file = fs::temp_directory_path() / ("yz-cipher-peer-" + std::to_string(rng()));
  {
    std::ofstream f(file, std::ios::binary);
    f.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  Result r;
  const std::string cmd = command + " < '" + file.string() + "' 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
  }
  std::error_code ec;
  fs::remove(file, ec);
  return r;
}

// True when the probe command runs and exits 0.
inline bool Available(const std::string& probe) { return Run(probe).status == 0; }

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

inline std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

}  // namespace peer

// A missing peer fails the test under CI=true and skips it elsewhere.
#define REQUIRE_PEER(probe, what)                                     \
  do {                                                                \
    if (!peer::Available(probe)) {                                    \
      if (peer::UnderCi()) FAIL() << "peer missing: " << (what);      \
      GTEST_SKIP() << "peer missing: " << (what);                     \
    }                                                                 \
  } while (0)
