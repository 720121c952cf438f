// 10,000 string and integer reads of one ini file through the cached ini
// layer (YIniGetPrivateProfile*W), next to the same reads through the
// platform's profile functions, which read the file for every call (on
// Linux our engine, on Windows the system).  Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/profile.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/text.h"
#include "yz/upd/ini.h"
#include "yz/upd/util.h"

#include "ratio_reporter.h"

namespace {

constexpr int kReads = 10000;
constexpr int kSections = 8;
constexpr int kKeys = 24;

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
        if (s == 0) keys.push_back(u"Key" + Num(k));
        text += keys[k] + u" = " + Num(s * 1000 + k) + u"\r\n";
      }
    }
    std::string bytes("\xFF\xFE", 2);
    yz::upd::AppendUtf16Le(bytes, text);
    yz::plat::write_file(std::u16string_view(file), bytes.data(), bytes.size());
  }
  ~Fixture() { yz::plat::remove_tree(folder); }

  static std::u16string Num(int n) {
    std::u16string s;
    do {
      s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
      n /= 10;
    } while (n);
    return s;
  }
};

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
    if (i & 1) {
      sum += int_read(s.c_str(), k.c_str(), f.file.c_str());
    } else {
      sum += string_read(s.c_str(), k.c_str(), buf, f.file.c_str());
    }
  }
  return sum;
}

void BM_CachedReads(benchmark::State& state) {
  yz::upd::YIniDropCacheW(Data().file.c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Reads(
        [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
          return yz::upd::YIniGetPrivateProfileStringW(s, k, u"", buf, 64, file);
        },
        [](const char16_t* s, const char16_t* k, const char16_t* file) {
          return yz::upd::YIniGetPrivateProfileIntW(s, k, -1, file);
        }));
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_ProfileReads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Reads(
        [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
          return yz::plat::get_private_profile_string(s, k, u"", buf, 64, file);
        },
        [](const char16_t* s, const char16_t* k, const char16_t* file) {
          return yz::plat::get_private_profile_int(s, k, -1, file);
        }));
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

BENCHMARK(BM_CachedReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProfileReads)->Unit(benchmark::kMicrosecond);

using yz::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The same answers both ways, or the comparison means nothing.
  const auto cached = Reads(
      [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
        return yz::upd::YIniGetPrivateProfileStringW(s, k, u"", buf, 64, file);
      },
      [](const char16_t* s, const char16_t* k, const char16_t* file) {
        return yz::upd::YIniGetPrivateProfileIntW(s, k, -1, file);
      });
  const auto direct = Reads(
      [](const char16_t* s, const char16_t* k, char16_t* buf, const char16_t* file) {
        return yz::plat::get_private_profile_string(s, k, u"", buf, 64, file);
      },
      [](const char16_t* s, const char16_t* k, const char16_t* file) {
        return yz::plat::get_private_profile_int(s, k, -1, file);
      });
  if (cached != direct) {
    std::fprintf(stderr, "the two read paths disagree (%llu, %llu)\n",
                 static_cast<unsigned long long>(cached), static_cast<unsigned long long>(direct));
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double c = reporter.Time("BM_CachedReads"), p = reporter.Time("BM_ProfileReads");
  if (c > 0 && p > 0) {
    std::printf("10000 reads: cached %.1f us, profile functions %.1f us, ratio %.1fx\n", c, p,
                p / c);
  }
  benchmark::Shutdown();
  return 0;
}
