// LZW-8192 on a typical answer pack body, next to zlib level 1 and memcpy of
// the same bytes.  Counters: bytes_per_second (input), and "ratio" = output
// bytes / input bytes.
//
// zlib reference: BM_ZlibLevel1Compress keeps one deflate stream and calls
// deflateReset per body, as a caller that cares about speed would, and as our
// codec object keeps its tables.  compress2 allocates and frees about 270 KB
// of deflate state per call; glibc hands that memory back to the system on
// free, so every call pays for fresh pages, which costs milliseconds on some
// hosts.  BM_ZlibCompress2FreshState shows that figure for what it is.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "yz/base/lzw.h"

namespace {

// About 8 KB of pack text: a start line, field names, and records of
// "Name=Value|" fields with codes, prices, amounts and times.
const std::string& PackText() {
  static const std::string text = [] {
    std::string s = "FuncID=1046|ReqNum=17|TotalRECN=60|CurrRECN=60|PushDataFlag=0|\n";
    s += "StockCode|StockName|EntrustNo|BSType|EntrustPrice|EntrustAmount|BusinessAmount|EntrustTime|EntrustStatus|\n";
    char line[256];
    for (int i = 0; s.size() < 8000; ++i) {
      std::snprintf(line, sizeof line,
                    "StockCode=%06d|EntrustNo=%d|BSType=%d|EntrustPrice=%d.%02d|EntrustAmount=%d|"
                    "BusinessAmount=%d|EntrustTime=%02d%02d%02d|EntrustStatus=%d|\n",
                    600000 + (i * 37) % 900, 20260000 + i * 13, i % 2, 5 + (i * 7) % 40, (i * 31) % 100,
                    100 * (1 + i % 10), 100 * (i % 3), 9 + i % 6, (i * 7) % 60, (i * 13) % 60, i % 9);
      s += line;
    }
    s.resize(8000);
    return s;
  }();
  return text;
}

void BM_Lzw8192Compress(benchmark::State& state) {
  const std::string& in = PackText();
  std::vector<unsigned char> out(9215);
  auto codec = std::make_unique<PackageMLZW8192>();
  int n = 0;
  for (auto _ : state) {
    n = codec->Compress(in.data(), in.size(), out.data(), out.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_Lzw8192CompressFreshObject(benchmark::State& state) {
  // As the frame code uses it: one codec object per call.
  const std::string& in = PackText();
  std::vector<unsigned char> out(9215);
  int n = 0;
  for (auto _ : state) {
    PackageMLZW8192 codec;
    n = codec.Compress(in.data(), in.size(), out.data(), out.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_Lzw8192Decompress(benchmark::State& state) {
  const std::string& in = PackText();
  std::vector<unsigned char> packed(9215), out(9214);
  auto codec = std::make_unique<PackageMLZW8192>();
  const int n = codec->Compress(in.data(), in.size(), packed.data(), packed.size());
  if (n <= 0) {
    state.SkipWithError("compress failed");
    return;
  }
  for (auto _ : state) {
    const int m = codec->Decompress(packed.data(), static_cast<std::size_t>(n), out.data(), out.size());
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_ZlibLevel1Compress(benchmark::State& state) {
  const std::string& in = PackText();
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) {
    state.SkipWithError("deflateInit failed");
    return;
  }
  std::vector<Bytef> out(deflateBound(&z, static_cast<uLong>(in.size())));
  uLong n = 0;
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    if (r != Z_STREAM_END) {
      state.SkipWithError("deflate did not finish");
      break;
    }
    n = z.total_out;
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  deflateEnd(&z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_ZlibCompress2FreshState(benchmark::State& state) {
  const std::string& in = PackText();
  std::vector<Bytef> out(compressBound(static_cast<uLong>(in.size())));
  uLongf n = 0;
  for (auto _ : state) {
    n = static_cast<uLongf>(out.size());
    const int r = compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()), 1);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_ZlibUncompress(benchmark::State& state) {
  const std::string& in = PackText();
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(in.size()))), out(in.size());
  uLongf n = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()), 1);
  for (auto _ : state) {
    uLongf m = static_cast<uLongf>(out.size());
    const int r = uncompress(out.data(), &m, packed.data(), n);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& in = PackText();
  std::vector<char> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = 1.0;
}

BENCHMARK(BM_Lzw8192Compress);
BENCHMARK(BM_Lzw8192CompressFreshObject);
BENCHMARK(BM_ZlibLevel1Compress);
BENCHMARK(BM_ZlibCompress2FreshState);
BENCHMARK(BM_Lzw8192Decompress);
BENCHMARK(BM_ZlibUncompress);
BENCHMARK(BM_Memcpy);

}  // namespace

BENCHMARK_MAIN();
