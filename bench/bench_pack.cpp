// Building a 1,000-record pack of 10 fields and serialising it into framed
// packages, and reading every field of its text back, each next to a memcpy
// of the same bytes in the same run.  The counter "x_memcpy" is our time
// divided by the memcpy time.
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <yz/pack/package_hub.h>

namespace {

using yz::pack::hub::CPackage;
using yz::pack::hub::CSendPackage;

constexpr int kRecords = 1000;
constexpr int kFields = 10;
const char* const kNames[kFields] = {"StockCode", "StockName", "ExchangeNum", "BSType", "EntrustPrice",
                                     "EntrustAmount", "EntrustNo", "OrderID", "FrontID", "SessionID"};

void Fill(CPackage& p) {
  p.SetHeadInt("FuncNo", 1296);
  for (int r = 0; r < kRecords; ++r) {
    p.NewRecord();
    p.SetFieldValue(kNames[0], "600000");
    p.SetFieldValue(kNames[1], "Bank of Pudong");
    p.SetFieldInt(kNames[2], 1);
    p.SetFieldValue(kNames[3], "B");
    p.SetFieldDouble(kNames[4], 10.5 + r, 2);
    p.SetFieldInt(kNames[5], 100 * r);
    p.SetFieldInt(kNames[6], 500000 + r);
    p.SetFieldValue(kNames[7], "ORD0001234");
    p.SetFieldInt(kNames[8], 3);
    p.SetFieldInt(kNames[9], 123456789);
    p.AddRecord();
  }
}

// The pack text as one piece: start line, names, records, empty line.
void TextOf(const CPackage& p, std::string& text) {
  const auto* d = p.GetData();
  text.assign(d->m_StartLine.GetText(), static_cast<size_t>(d->m_StartLine.GetLength()));
  text += '\n';
  text.append(d->m_FieldLine.GetText(), static_cast<size_t>(d->m_FieldLine.GetLength()));
  text += '\n';
  text.append(d->m_RecordLines.GetText(), static_cast<size_t>(d->m_RecordLines.GetLength()));
  text += '\n';
}

// Builds the pack and writes it as packages; returns the packages' bytes.
std::string_view BuildAndPackage(CSendPackage& p, int threshold) {
  p.Clear();  // the pack and its package buffer
  p.SetCompressThreshold(threshold);
  Fill(p);
  p.SetHead(1296, 1, 0);
  int length = 0;
  const char* bytes = p.GetPackages(length);
  return std::string_view(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
}

double MemcpyNs(std::string_view bytes, std::vector<char>& dst) {
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), bytes.data(), bytes.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Argument 0: no compression, the pack and frame code alone; 1: bodies over
// 256 bytes offered to LZW, as a sender does (memcpy then copies the
// smaller, compressed bytes).
void BM_BuildAndSerialise(benchmark::State& state) {
  const int threshold = state.range(0) ? 256 : INT_MAX;
  CSendPackage p;
  std::string_view bytes = BuildAndPackage(p, threshold);
  std::vector<char> dst(bytes.size() + 64);
  double ours = 0, ref = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = BuildAndPackage(p, threshold);
    benchmark::DoNotOptimize(bytes.data());
    ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    ref += MemcpyNs(bytes, dst);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["memcpy_ns"] = ref / static_cast<double>(state.iterations());
  state.counters["x_memcpy"] = ours / ref;
}

void BM_ReadEveryField(benchmark::State& state) {
  CPackage src;
  std::string text;
  Fill(src);
  TextOf(src, text);
  CPackage p;
  std::vector<char> dst(text.size() + 64);
  double ours = 0, ref = 0;
  char value[64];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    p.SetText(text.c_str(), static_cast<int>(text.size()));
    size_t sum = 0;
    for (int r = p.MoveFirst(); r >= 0; r = p.MoveNext())
      for (const char* name : kNames) sum += std::strlen(p.GetFieldValue(name, value, sizeof(value)));
    benchmark::DoNotOptimize(sum);
    ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    ref += MemcpyNs(text, dst);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["memcpy_ns"] = ref / static_cast<double>(state.iterations());
  state.counters["x_memcpy"] = ours / ref;
}

BENCHMARK(BM_BuildAndSerialise)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadEveryField);

}  // namespace

BENCHMARK_MAIN();
