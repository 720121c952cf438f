// The package frame on a 1,000-record answer pack (10 fields): GetPackages
// (split, frame, LZW-8192 where it pays) and the reader (GetPackageInfo and
// UnPackageSafe per package, and ReadPackage), each timed next to a memcpy of
// the same bytes in the same loop.  Counters: our_ns and memcpy_ns per
// iteration, vs_memcpy = our_ns / memcpy_ns, packages, and wire/text = the
// share of the pack text that goes on the wire.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

namespace {

using Clock = std::chrono::steady_clock;
using yz::pack::hub::CPackage;
using yz::pack::hub::CSendPackage;

void FillPack(CSendPackage& p) {
  static const char* const names[] = {"StockCode",    "StockName",     "EntrustNo",  "BSType",      "EntrustPrice",
                                      "EntrustAmount", "BusinessAmount", "EntrustTime", "EntrustStatus", "Market"};
  p.SetHead(1046, 17, 3);
  char v[64];
  for (int i = 0; i < 1000; ++i) {
    p.NewRecord();
    std::snprintf(v, sizeof v, "%06d", 600000 + (i * 37) % 900);
    p.SetFieldValue(names[0], v);
    p.SetFieldValue(names[1], i % 3 ? "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0" : "\xCD\xF2\xBF\xC6" "A");
    p.SetFieldInt(names[2], 20260000 + i * 13);
    p.SetFieldInt(names[3], i % 2);
    p.SetFieldDouble(names[4], 5 + (i * 7) % 40 + ((i * 31) % 100) / 100.0, 2);
    p.SetFieldInt(names[5], 100 * (1 + i % 10));
    p.SetFieldInt(names[6], 100 * (i % 3));
    std::snprintf(v, sizeof v, "%02d%02d%02d", 9 + i % 6, (i * 7) % 60, (i * 13) % 60);
    p.SetFieldValue(names[7], v);
    p.SetFieldInt(names[8], i % 9);
    p.SetFieldInt(names[9], 1 + i % 2);
    p.AddRecord();
  }
}

int TextLength(CSendPackage& p) {
  const auto* d = p.GetData();
  return d->m_StartLine.GetLength() + d->m_FieldLine.GetLength() + d->m_RecordLines.GetLength() + 3;
}

struct Timing {
  double ours = 0;
  double copy = 0;
  void Report(benchmark::State& state) {
    const double n = static_cast<double>(state.iterations());
    state.counters["our_ns"] = ours / n;
    state.counters["memcpy_ns"] = copy / n;
    state.counters["vs_memcpy"] = copy > 0 ? ours / copy : 0;
  }
};

double Ns(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

void BM_GetPackages(benchmark::State& state) {
  CSendPackage pack;
  FillPack(pack);
  int length = 0;
  pack.GetPackages(length);
  const int text = TextLength(pack);
  // memcpy of the pack text the splitter reads.
  std::string src(static_cast<size_t>(text), 'x');
  std::vector<char> dst(src.size());
  Timing t;
  for (auto _ : state) {
    pack.GetPackageBuffer().Clear();
    const auto a = Clock::now();
    char* out = pack.GetPackages(length);
    benchmark::DoNotOptimize(out);
    const auto b = Clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
    const auto c = Clock::now();
    t.ours += Ns(a, b);
    t.copy += Ns(b, c);
  }
  t.Report(state);
  int packages = 0;
  for (int at = 0; at < length;) {
    yz::pack::PackageInfo info;
    yz::pack::hub::GetPackageInfo(pack.GetPackageBuffer().Data() + at, length - at, &info);
    at += info.Total;
    ++packages;
  }
  state.counters["packages"] = packages;
  state.counters["wire/text"] = static_cast<double>(length) / text;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text);
}

std::string Stream() {
  CSendPackage pack;
  FillPack(pack);
  int length = 0;
  const char* out = pack.GetPackages(length);
  return std::string(out, static_cast<size_t>(length));
}

void BM_UnPackage(benchmark::State& state) {
  const std::string stream = Stream();
  const int n = static_cast<int>(stream.size());
  std::vector<char> dst(stream.size());
  CPackage pack;
  Timing t;
  int records = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    records = 0;
    for (int at = 0; at < n;) {
      yz::pack::PackageInfo info;
      if (yz::pack::hub::GetPackageInfo(stream.data() + at, n - at, &info) != 1) break;
      yz::pack::hub::UnPackageSafe(stream.data() + at, n - at, &info, &pack);
      records += pack.GetRecordCount();
      at += info.Total;
    }
    benchmark::DoNotOptimize(records);
    const auto b = Clock::now();
    std::memcpy(dst.data(), stream.data(), stream.size());
    benchmark::ClobberMemory();
    const auto c = Clock::now();
    t.ours += Ns(a, b);
    t.copy += Ns(b, c);
  }
  t.Report(state);
  if (records != 1000) state.SkipWithError("records lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ReadPackage(benchmark::State& state) {
  const std::string stream = Stream();
  const int n = static_cast<int>(stream.size());
  std::vector<char> dst(stream.size());
  CSendPackage reader;
  Timing t;
  long long bytes = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    bytes = 0;
    for (int at = 0; at < n;) {
      yz::pack::PackageInfo info;
      if (reader.ReadPackage(stream.data() + at, n - at, &info) != 1) break;
      bytes += reader.GetPackageBuffer().GetCount();
      at += info.Total;
    }
    benchmark::DoNotOptimize(bytes);
    const auto b = Clock::now();
    std::memcpy(dst.data(), stream.data(), stream.size());
    benchmark::ClobberMemory();
    const auto c = Clock::now();
    t.ours += Ns(a, b);
    t.copy += Ns(b, c);
  }
  t.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

}  // namespace

BENCHMARK(BM_GetPackages);
BENCHMARK(BM_UnPackage);
BENCHMARK(BM_ReadPackage);
BENCHMARK_MAIN();
