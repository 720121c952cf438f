// The package frame on 1,000-record answer packs (10 fields): the eight order
// data sets of bench_data.h, taken in turn, so no pack is framed or read
// twice in a row.  GetPackages (split, frame, LZW-8192 where it pays) and the
// readers (GetPackageInfo and UnPackageSafe per package, and ReadPackage),
// each timed next to a memcpy of the same bytes in the same loop.  Counters:
// our_ns and memcpy_ns per iteration (one pack), vs_memcpy = our_ns /
// memcpy_ns, packages a pack, and wire/text = the share of the pack text that
// goes on the wire.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

#include "bench_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using yz::pack::hub::CPackage;
using yz::pack::hub::CSendPackage;

// Sets the same head on every pack and then adds each order of the data set, so the eight packs
// differ only in the orders they carry.
void FillPack(CSendPackage& p, const bench::DataSet& set) {
  p.SetHead(1046, 17, 3);
  for (const bench::Order& o : set) bench::AddOrder(p, o);
}

// Sums the lengths of the start line, field line and record lines, plus a fixed 3. This length is
// used both as the size of the timed memcpy and as the denominator of wire/text.
int TextLength(CSendPackage& p) {
  const auto* d = p.GetData();
  return d->m_StartLine.GetLength() + d->m_FieldLine.GetLength() + d->m_RecordLines.GetLength() + 3;
}

// One filled pack per data set.
std::vector<std::unique_ptr<CSendPackage>> Packs() {
  std::vector<std::unique_ptr<CSendPackage>> packs;
  for (const bench::DataSet& set : bench::DataSets()) {
    packs.push_back(std::make_unique<CSendPackage>());
    FillPack(*packs.back(), set);
  }
  return packs;
}

// The packages of every data set's pack.
std::vector<std::string> Streams() {
  // Copies each framed stream into a string. The packs returned by Packs() are destroyed when the
  // loop ends, and their output buffers go with them.
  std::vector<std::string> streams;
  for (const auto& pack : Packs()) {
    int length = 0;
    const char* out = pack->GetPackages(length);
    streams.emplace_back(out, static_cast<size_t>(length));
  }
  return streams;
}

// Sizes the one shared memcpy destination so that every piece fits, whichever piece the
// round-robin picks.
size_t Longest(const std::vector<std::string>& pieces) {
  size_t n = 0;
  for (const std::string& s : pieces) n = s.size() > n ? s.size() : n;
  return n;
}

// Accumulates nanoseconds over every iteration. Report divides by the iteration count, so our_ns
// and memcpy_ns are per-iteration means. vs_memcpy is the ratio of the two totals, or 0 when no
// copy time was recorded.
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

// An untimed first pass frames each pack once, only to count wire bytes, text bytes and packages.
// The loop then times the framing again on the same packs.
void BM_GetPackages(benchmark::State& state) {
  const auto packs = Packs();
  // memcpy of the pack text the splitter reads.
  std::vector<std::string> texts;
  long long wire = 0, text = 0, packages = 0;
  for (const auto& pack : packs) {
    int length = 0;
    const char* bytes = pack->GetPackages(length);
    // Only the size matters for the memcpy, so the text is stood in by 'x' bytes of the pack's
    // text length.
    texts.emplace_back(static_cast<size_t>(TextLength(*pack)), 'x');
    wire += length;
    text += TextLength(*pack);
    // Walks the stream package by package, stepping by each header's Total, to count packages per
    // pack.
    for (int at = 0; at < length;) {
      yz::pack::PackageInfo info;
      yz::pack::hub::GetPackageInfo(bytes + at, length - at, &info);
      at += info.Total;
      ++packages;
    }
  }
  std::vector<char> dst(Longest(texts));
  Timing t;
  size_t next = 0;
  for (auto _ : state) {
    CSendPackage& pack = *packs[next];
    const std::string& src = texts[next];
    // Round-robin over the packs: with eight data sets, iteration 9 returns to the first pack.
    next = (next + 1) % packs.size();
    // Empties the buffer left by this pack's previous framing, so each timed GetPackages call
    // starts from an empty output buffer.
    pack.GetPackageBuffer().Clear();
    int length = 0;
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
  // packages and wire/text are averaged over all packs, not over iterations. The bytes processed
  // are the iteration count times the mean text length.
  const double n = static_cast<double>(packs.size());
  state.counters["packages"] = static_cast<double>(packages) / n;
  state.counters["wire/text"] = static_cast<double>(wire) / static_cast<double>(text);
  state.SetBytesProcessed(
      static_cast<int64_t>(static_cast<double>(state.iterations()) * static_cast<double>(text) / n));
}

// Reads each stream the way a receiver would, stopping at the first package whose header
// GetPackageInfo does not accept (a return other than 1). The records read from a stream must add
// up to kRecords.
void BM_UnPackage(benchmark::State& state) {
  const std::vector<std::string> streams = Streams();
  std::vector<char> dst(Longest(streams));
  CPackage pack;
  Timing t;
  size_t next = 0;
  long long bytes = 0;
  bool lost = false;
  for (auto _ : state) {
    const std::string& stream = streams[next];
    next = (next + 1) % streams.size();
    const int n = static_cast<int>(stream.size());
    const auto a = Clock::now();
    int records = 0;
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
    // Sticky, so one short stream on any iteration fails the whole run. The error is raised after
    // the counters are reported.
    lost |= records != bench::kRecords;
    bytes += n;
  }
  t.Report(state);
  if (lost) state.SkipWithError("records lost");
  state.SetBytesProcessed(bytes);
}

// One reader is reused for every package. The size of its package buffer after each ReadPackage is
// summed so the work cannot be dropped.
void BM_ReadPackage(benchmark::State& state) {
  const std::vector<std::string> streams = Streams();
  std::vector<char> dst(Longest(streams));
  CSendPackage reader;
  Timing t;
  size_t next = 0;
  long long total = 0;
  for (auto _ : state) {
    const std::string& stream = streams[next];
    next = (next + 1) % streams.size();
    const int n = static_cast<int>(stream.size());
    const auto a = Clock::now();
    long long bytes = 0;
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
    total += n;
  }
  t.Report(state);
  state.SetBytesProcessed(total);
}

}  // namespace

// BENCHMARK_MAIN supplies main, so these three benchmarks run under the usual benchmark flags.
BENCHMARK(BM_GetPackages);
BENCHMARK(BM_UnPackage);
BENCHMARK(BM_ReadPackage);
BENCHMARK_MAIN();
