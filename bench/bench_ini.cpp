// 10,000 string and integer reads of one ini file through the cached ini
// layer (YIniGetPrivateProfile*W), next to the same reads through the
// platform layer's profile functions without a cache: they read the file
// for every call (on Linux the project's own profile engine, on Windows the
// system's).  The two are taken in turn within one loop; prints the medians
// and the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/process.h"
#include "yz/platform/profile.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/text.h"
#include "yz/upd/ini.h"
#include "yz/upd/util.h"

#include "ratio_reporter.h"

namespace {

// Reads picks section i % 8 and key (i / 8) % 24, so every 192 reads cover each section and key
// pair once.
constexpr int kReads = 10000;
constexpr int kSections = 8;
constexpr int kKeys = 24;

// Writes one UTF-16LE ini file with a byte order mark into a temporary folder, and keeps the
// section and key names for Reads to look up.
struct Fixture {
  std::string folder;
  std::u16string file;
  std::vector<std::u16string> sections, keys;

  Fixture() {
    folder = yz::plat::create_temp_dir("yz-bench-ini-");
    file = *yz::plat::gbk_to_utf16(folder + "/bench.ini");
    std::u16string text;
    for (int s = 0; s < kSections; ++s) {
      sections.push_back(u"Section" + Num(s));
      text += u"[" + sections.back() + u"]\r\n";
      for (int k = 0; k < kKeys; ++k) {
        // Key names are collected only while writing the first section; later sections reuse them.
        // Values are s * 1000 + k, so Section3's Key5 holds 3005.
        if (s == 0) keys.push_back(u"Key" + Num(k));
        text += keys[k] + u" = " + Num(s * 1000 + k) + u"\r\n";
      }
    }
    // FF FE is the UTF-16 little-endian byte order mark, written before the text.
    std::string bytes("\xFF\xFE", 2);
    yz::upd::AppendUtf16Le(bytes, text);
    yz::plat::write_file(std::u16string_view(file), bytes.data(), bytes.size());
  }
  ~Fixture() { yz::plat::remove_tree(folder); }

  // Builds decimal digits from the right. The do-while makes 0 give "0"; 305 gives "5", then "05",
  // then "305".
  static std::u16string Num(int n) {
    std::u16string s;
    do {
      s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
      n /= 10;
    } while (n);
    return s;
  }
};

// Function-local static: built on the first call (main's check), then shared by both read paths
// until exit.
Fixture& Data() {
  static Fixture f;
  return f;
}

// Half string reads, half integer reads, walking every section and key.
template <class StringRead, class IntRead>
std::uint64_t Reads(StringRead&& string_read, IntRead&& int_read) {
  const Fixture& f = Data();
  char16_t buf[64];
  std::uint64_t sum = 0;
  for (int i = 0; i < kReads; ++i) {
    const std::u16string& s = f.sections[static_cast<std::size_t>(i % kSections)];
    const std::u16string& k = f.keys[static_cast<std::size_t>((i / kSections) % kKeys)];
    // Odd reads are integer reads and even reads are string reads. For example, i = 9 reads
    // Section1 and Key1 as an integer. The string read adds its return value to the sum.
    if (i & 1) {
      sum += int_read(s.c_str(), k.c_str(), f.file.c_str());
    } else {
      sum += string_read(s.c_str(), k.c_str(), buf, f.file.c_str());
    }
  }
  return sum;
}

std::uint64_t CachedReads() {
  return Reads(
      [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
        // The length 64 matches buf in Reads. Both paths use the same defaults, u"" and -1, so
        // their sums can be compared.
        return yz::upd::YIniGetPrivateProfileStringW(s, k, u"", buf, 64, file);
      },
      [](const char16_t* s, const char16_t* k, const char16_t* file) {
        return yz::upd::YIniGetPrivateProfileIntW(s, k, -1, file);
      });
}

std::uint64_t UncachedReads() {
  return Reads(
      [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
        return yz::plat::get_private_profile_string(s, k, u"", buf, 64, file);
      },
      [](const char16_t* s, const char16_t* k, const char16_t* file) {
        return yz::plat::get_private_profile_int(s, k, -1, file);
      });
}

const char* const kUncached = std::string_view(yz::plat::system_name()) == "Windows"
                                  ? "the system's profile functions (no cache)"
                                  : "the project's profile engine without a cache";

// Filled by the benchmark and read by main for the printed medians.
yz::bench::InTurn g_turn;

void BM_CachedAndUncachedReads(benchmark::State& state) {
  // Drops the cache that main's agreement check left behind, so the cached side does not start
  // from a warm cache inside the run.
  yz::upd::YIniDropCacheW(Data().file.c_str());
  for (auto _ : state) {
    g_turn.Run([] { benchmark::DoNotOptimize(CachedReads()); },
               [] { benchmark::DoNotOptimize(UncachedReads()); });
  }
  g_turn.Count(state, "us");
  // Each iteration runs both paths, kReads reads each.
  state.SetItemsProcessed(state.iterations() * 2 * kReads);
}

BENCHMARK(BM_CachedAndUncachedReads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The same answers both ways, or the comparison means nothing.
  const auto cached = CachedReads();
  const auto direct = UncachedReads();
  if (cached != direct) {
    std::fprintf(stderr, "the two read paths disagree (%llu, %llu)\n",
                 static_cast<unsigned long long>(cached), static_cast<unsigned long long>(direct));
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Ratio stays 0 when nothing ran. Ours and Reference are scaled by 1e-3 for the printed
  // microseconds, and 1 / Ratio is printed as uncached over cached.
  if (g_turn.Ratio() > 0) {
    std::printf(
        "%d reads, taken in turn, medians: cached ini layer %.1f us, %s %.1f us, uncached / cached %.1fx\n",
        kReads, g_turn.Ours() * 1e-3, kUncached, g_turn.Reference() * 1e-3, 1 / g_turn.Ratio());
  }
  benchmark::Shutdown();
  return 0;
}
