// The data-package reader: one 32 MB deflated entry extracted to memory
// (ExtractZipEntry kind 3 into one buffer: archive reads in 16 KB blocks,
// inflate, CRC-32) next to zlib's raw inflate of the same stream into the
// same buffer in one call, the two taken in turn within one loop.  Prints
// the medians of both and the ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/upd/zip_reader.h"

#include "ratio_reporter.h"

namespace {

// 32u << 20 is 33,554,432 bytes, the size of the plain entry, of the output buffer and of each
// extraction.
constexpr std::size_t kEntry = 32u << 20;

// The same bytes in three forms: the plain text, its raw deflate stream, and a one-entry archive
// holding that stream.
struct Fixture {
  std::vector<unsigned char> plain;
  std::vector<unsigned char> deflated;
  std::vector<unsigned char> archive;
};

// Text-like data: words from a small vocabulary, which deflates about 3:1.
const Fixture& Data() {
  // Built once, on the first call; main checks the reader against it and the benchmark reuses it.
  static const Fixture f = [] {
    Fixture x;
    static const char* const words[] = {"StockCode", "EntrustPrice", "EntrustAmount", "BSType", "600000",
                                        "10.25", "|", "\r\n", "Account", "000001", "ErrorMsg", "0"};
    // A fixed seed gives the same text, and so the same deflated size, on every run.
    std::mt19937 rng(12345);
    x.plain.reserve(kEntry);
    while (x.plain.size() < kEntry) {
      const char* w = words[rng() % std::size(words)];
      // The last word is cut so that plain ends at exactly kEntry bytes.
      const std::size_t n = std::min(std::strlen(w), kEntry - x.plain.size());
      x.plain.insert(x.plain.end(), w, w + n);
    }
    z_stream z{};
    // Negative window bits make a raw deflate stream with no zlib header or trailer, as a ZIP
    // entry stores it; the inflater at 367 opens it the same way.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for kEntry input, so the single Z_FINISH call below finishes
    // the stream; 306 then trims the vector to what was written.
    x.deflated.resize(deflateBound(&z, kEntry));
    z.next_in = x.plain.data();
    z.avail_in = static_cast<uInt>(kEntry);
    z.next_out = x.deflated.data();
    z.avail_out = static_cast<uInt>(x.deflated.size());
    deflate(&z, Z_FINISH);
    x.deflated.resize(z.total_out);
    deflateEnd(&z);

    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, x.plain.data(), static_cast<uInt>(kEntry)));
    const std::uint32_t comp = static_cast<std::uint32_t>(x.deflated.size());
    const char name[] = "entry.bin";
    // sizeof counts the terminating NUL, so "entry.bin" gives 9.
    const std::uint16_t name_len = sizeof name - 1;
    auto& a = x.archive;
    // Sized for the 46-byte central directory header; the local header written first uses only its
    // first 30 bytes.
    unsigned char h[46] = {};
    yz::plat::store_le32(h, 0x04034b50);
    yz::plat::store_le16(h + 4, 20);
    yz::plat::store_le16(h + 8, 8);
    yz::plat::store_le32(h + 14, crc);
    yz::plat::store_le32(h + 18, comp);
    yz::plat::store_le32(h + 22, static_cast<std::uint32_t>(kEntry));
    yz::plat::store_le16(h + 26, name_len);
    a.insert(a.end(), h, h + 30);
    a.insert(a.end(), name, name + name_len);
    a.insert(a.end(), x.deflated.begin(), x.deflated.end());
    // Local header, name and data come before this offset; the end record at 343 points here.
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(a.size());
    // Cleared so that no local-header field is left in the central directory header.
    std::memset(h, 0, sizeof h);
    yz::plat::store_le32(h, 0x02014b50);
    yz::plat::store_le16(h + 4, 0x031E);
    yz::plat::store_le16(h + 6, 20);
    yz::plat::store_le16(h + 10, 8);
    yz::plat::store_le32(h + 16, crc);
    yz::plat::store_le32(h + 20, comp);
    yz::plat::store_le32(h + 24, static_cast<std::uint32_t>(kEntry));
    yz::plat::store_le16(h + 28, name_len);
    yz::plat::store_le32(h + 38, 0x81A40000);
    a.insert(a.end(), h, h + 46);
    a.insert(a.end(), name, name + name_len);
    unsigned char end[22] = {};
    yz::plat::store_le32(end, 0x06054b50);
    // One entry on this disk and one in total.
    yz::plat::store_le16(end + 8, 1);
    yz::plat::store_le16(end + 10, 1);
    // The central directory's size: one 46-byte header plus the 9-byte name, 55 bytes.
    yz::plat::store_le32(end + 12, 46 + name_len);
    yz::plat::store_le32(end + 16, cd_offset);
    a.insert(a.end(), end, end + 22);
    return x;
  }();
  return f;
}

yz::bench::InTurn g_turn;

void BM_ReaderAndInflate(benchmark::State& state) {
  const Fixture& f = Data();
  yz::upd::ZipHandle h = yz::upd::OpenZipReader(f.archive.data(), static_cast<std::uint32_t>(f.archive.size()),
                                                yz::upd::kZipMemory);
  std::vector<unsigned char> out(kEntry);
  bool failed = false;
  const auto reader = [&] {
    // Over the same handle and buffer, a first call can answer kZipMore, as main checks at 395, so
    // a second call completes the extraction.
    int r = yz::upd::ExtractZipEntry(h, 0, out.data(), static_cast<std::uint32_t>(out.size()), yz::upd::kZipMemory);
    if (r == yz::upd::kZipMore)
      r = yz::upd::ExtractZipEntry(h, 0, out.data(), static_cast<std::uint32_t>(out.size()), yz::upd::kZipMemory);
    // Failures are collected across every iteration and reported once, after the loop, at 378.
    failed |= r != 0;
    benchmark::DoNotOptimize(out.data());
  };
  const auto inflater = [&] {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(f.deflated.data());
    z.avail_in = static_cast<uInt>(f.deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The buffer holds exactly kEntry bytes, so one Z_FINISH call must reach Z_STREAM_END on this
    // stream.
    failed |= inflate(&z, Z_FINISH) != Z_STREAM_END;
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  };
  for (auto _ : state) g_turn.Run(reader, inflater);
  yz::upd::CloseZipReader(h);
  if (failed) state.SkipWithError("extraction or inflate failed");
  g_turn.Count(state);
  // Each iteration runs both sides, so it counts 2 × 32 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kEntry));
}

BENCHMARK(BM_ReaderAndInflate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The same bytes both ways, or the comparison means nothing.
  const Fixture& f = Data();
  std::vector<unsigned char> out(kEntry);
  yz::upd::ZipHandle h = yz::upd::OpenZipReader(f.archive.data(), static_cast<std::uint32_t>(f.archive.size()),
                                                yz::upd::kZipMemory);
  // Checked once before any timing: the first call must answer kZipMore, the second 0, and the
  // output must equal the plain text, or main returns 1.
  const int first = h ? yz::upd::ExtractZipEntry(h, 0, out.data(), static_cast<std::uint32_t>(kEntry), yz::upd::kZipMemory) : -1;
  const int last = h ? yz::upd::ExtractZipEntry(h, 0, out.data(), static_cast<std::uint32_t>(kEntry), yz::upd::kZipMemory) : -1;
  if (h) yz::upd::CloseZipReader(h);
  if (first != yz::upd::kZipMore || last != 0 || out != f.plain) {
    std::fprintf(stderr, "the reader did not give the entry back (%d, %d)\n", first, last);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Printed only when Ratio is positive; Ours and Reference are scaled by 1e-6 to print
  // milliseconds.
  if (g_turn.Ratio() > 0) {
    std::printf(
        "32 MB entry (%zu bytes deflated), taken in turn, medians: reader %.2f ms, zlib raw inflate "
        "%.2f ms, ratio %.2fx\n",
        f.deflated.size(), g_turn.Ours() * 1e-6, g_turn.Reference() * 1e-6, g_turn.Ratio());
  }
  benchmark::Shutdown();
  return 0;
}
