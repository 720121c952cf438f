// YZUTIL_inet_ntop against python3's ipaddress on many generated addresses,
// so that a rule misread the same way in the code and in the hand-made table
// still shows. Runs natively (python3 is a Linux peer).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "YZTradeUtil.h"
#include "log_capture.h"
#include "peer_process.h"
#include "yz_test.h"

namespace {

using yz::test::Hex;

TEST(UtilInetNtopPeer, MatchesPythonIpaddress) {
  const std::string python = yz::test::FindPython("ipaddress");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with ipaddress");
  // Zero groups are frequent so that runs of every length and position occur.
  std::mt19937 rng(5952);
  std::vector<std::array<std::uint8_t, 16>> v6;
  for (int i = 0; i < 3000; ++i) {
    std::array<std::uint8_t, 16> a{};
    for (int g = 0; g < 8; ++g) {
      if (rng() % 2 == 0) continue;
      const unsigned v = (rng() % 3 == 0) ? rng() % 16 : rng() % 65536;
      a[2 * g] = static_cast<std::uint8_t>(v >> 8);
      a[2 * g + 1] = static_cast<std::uint8_t>(v);
    }
    // Python's form of mapped addresses differs between its versions; the
    // hand-made table covers them.
    const bool mapped = a[10] == 0xff && a[11] == 0xff &&
                        std::all_of(a.begin(), a.begin() + 10, [](auto x) { return x == 0; });
    if (!mapped) v6.push_back(a);
  }
  std::vector<std::array<std::uint8_t, 4>> v4;
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t r = rng();
    v4.push_back({static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
                  static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)});
  }

  yz::test::TempDir dir("yz-inet-peer");
  const auto in = dir.path() / "in.txt", out = dir.path() / "out.txt",
             script = dir.path() / "peer.py";
  {
    std::ofstream s(script);
    s << "import ipaddress, sys\n"
         "with open(sys.argv[1]) as f, open(sys.argv[2], 'w') as o:\n"
         "    for line in f:\n"
         "        b = bytes.fromhex(line.strip())\n"
         "        a = ipaddress.IPv4Address(b) if len(b) == 4 else ipaddress.IPv6Address(b)\n"
         "        o.write(a.compressed + '\\n')\n";
    std::ofstream f(in);
    for (const auto& a : v4) f << Hex(a.data(), 4) << "\n";
    for (const auto& a : v6) f << Hex(a.data(), 16) << "\n";
  }
  const auto run = yz::test::RunProgram(python, {script.string(), in.string(), out.string()});
  ASSERT_TRUE(run.ok()) << run.output;
  const std::vector<std::string> expected = yz::test::ReadLines(out);
  ASSERT_EQ(expected.size(), v4.size() + v6.size());

  std::size_t k = 0, mismatches = 0;
  auto check = [&](int family, const std::uint8_t* bytes) {
    char buf[46];
    const int n = YZUTIL_inet_ntop(family, bytes, buf, sizeof buf);
    if (n < 0 || buf != expected[k]) {
      if (++mismatches <= 10)
        ADD_FAILURE() << Hex(bytes, family == 2 ? 4 : 16) << ": got " << (n < 0 ? "-1" : buf)
                      << ", python " << expected[k];
    }
    ++k;
  };
  for (const auto& a : v4) check(2, a.data());
  for (const auto& a : v6) check(23, a.data());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
