// LZW-8192 against zlib on real pack bodies, in one process, round-robin,
// median of the rounds.  The bodies are the plain package bodies of the eight
// order data sets of bench_data.h (about 8,000 bytes each, some 70 of them),
// taken in turn, so no body is compressed twice in a row and the branch
// predictor cannot learn one input.
//
//   LZW-8192 compress: one codec object reused, as the frame code keeps one
//     per thread;
//   zlib level 1: one deflate stream reused with deflateReset per body, as a
//     caller that cares about speed would (compress2 builds and frees 270 KB
//     of state per call);
//   LZW-8192 expand and zlib inflate (one stream, inflateReset per body) of
//     the same bodies;
//   memcpy of the same bodies for scale.
//
// Usage: bench_lzw [rounds]   (default 41; pin it: taskset -c 2 bench_lzw)
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <yz/base/lzw.h>
#include <yz/pack/frame.h>
#include <yz/pack/package_hub.h>

#include "bench_data.h"
#include "ratio_reporter.h"

namespace {

using yz::pack::hub::CSendPackage;

// The plain bodies of every package of every data set.
std::vector<std::string> Bodies() {
  std::vector<std::string> bodies;
  CSendPackage p;
  for (const bench::DataSet& set : bench::DataSets()) {
    p.Clear();
    p.SetCompressThreshold(INT_MAX);
    p.SetHead(1296, 1, 7);
    for (const bench::Order& o : set) bench::AddOrder(p, o);
    int length = 0;
    const char* bytes = p.GetPackages(length);
    for (int at = 0; at < length;) {
      yz::pack::PackageInfo info;
      if (yz::pack::hub::GetPackageInfo(bytes + at, length - at, &info) != 1) break;
      bodies.emplace_back(bytes + at + yz::pack::kPackHeadSize,
                          static_cast<size_t>(info.Total - yz::pack::kPackHeadSize));
      at += info.Total;
    }
  }
  return bodies;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFrom(argc, argv);
  const std::vector<std::string> bodies = Bodies();
  const size_t count = bodies.size();
  size_t inBytes = 0;
  for (const std::string& b : bodies) inBytes += b.size();

  auto lzw = std::make_unique<PackageMLZW8192>();
  z_stream deflater{};
  z_stream inflater{};
  if (deflateInit(&deflater, 1) != Z_OK || inflateInit(&inflater) != Z_OK) {
    std::fprintf(stderr, "zlib init failed\n");
    return 1;
  }
  // The compressed forms the expanders read, checked to come back whole.
  std::vector<std::string> lzwPacked, zPacked;
  std::vector<unsigned char> out(16384);
  size_t lzwBytes = 0, zBytes = 0;
  for (const std::string& b : bodies) {
    const int n = lzw->Compress(b.data(), b.size(), out.data(), 9215);
    if (n <= 0) {
      std::fprintf(stderr, "LZW compress failed: %d\n", n);
      return 1;
    }
    lzwPacked.emplace_back(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    lzwBytes += static_cast<size_t>(n);
    std::vector<char> back(9214);
    if (lzw->Decompress(lzwPacked.back().data(), lzwPacked.back().size(), back.data(), back.size()) !=
            static_cast<int>(b.size()) ||
        std::memcmp(back.data(), b.data(), b.size()) != 0) {
      std::fprintf(stderr, "LZW round trip failed\n");
      return 1;
    }
    uLongf zn = static_cast<uLongf>(out.size());
    compress2(out.data(), &zn, reinterpret_cast<const Bytef*>(b.data()), static_cast<uLong>(b.size()), 1);
    zPacked.emplace_back(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(zn));
    zBytes += static_cast<size_t>(zn);
  }

  std::vector<char> dst(16384);
  bench::RoundRobin rr;
  rr.Add("LZW-8192 compress", [&] {
    std::uint64_t sum = 0;
    for (const std::string& b : bodies)
      sum += static_cast<std::uint64_t>(lzw->Compress(b.data(), b.size(), dst.data(), 9215));
    return sum;
  });
  rr.Add("zlib-1 compress", [&] {
    std::uint64_t sum = 0;
    for (const std::string& b : bodies) {
      deflateReset(&deflater);
      deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
      deflater.avail_in = static_cast<uInt>(b.size());
      deflater.next_out = reinterpret_cast<Bytef*>(dst.data());
      deflater.avail_out = static_cast<uInt>(dst.size());
      if (deflate(&deflater, Z_FINISH) == Z_STREAM_END) sum += deflater.total_out;
    }
    return sum;
  });
  rr.Add("LZW-8192 expand", [&] {
    std::uint64_t sum = 0;
    for (const std::string& c : lzwPacked)
      sum += static_cast<std::uint64_t>(lzw->Decompress(c.data(), c.size(), dst.data(), 9214));
    return sum;
  });
  rr.Add("zlib inflate", [&] {
    std::uint64_t sum = 0;
    for (const std::string& c : zPacked) {
      inflateReset(&inflater);
      inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
      inflater.avail_in = static_cast<uInt>(c.size());
      inflater.next_out = reinterpret_cast<Bytef*>(dst.data());
      inflater.avail_out = static_cast<uInt>(dst.size());
      if (inflate(&inflater, Z_FINISH) == Z_STREAM_END) sum += inflater.total_out;
    }
    return sum;
  });
  rr.Add("memcpy bodies", [&] { return bench::CopyEach(bodies, dst); });
  rr.Run(rounds, 3);
  deflateEnd(&deflater);
  inflateEnd(&inflater);

  const double per = static_cast<double>(count);
  std::printf("%zu pack bodies (%zu bytes on average), taken in turn; %d rounds, median; ns per body\n", count,
              inBytes / count, rounds);
  std::printf("output / input: LZW-8192 %.4f, zlib-1 %.4f\n\n", static_cast<double>(lzwBytes) / inBytes,
              static_cast<double>(zBytes) / inBytes);
  const char* const order[] = {"LZW-8192 compress", "zlib-1 compress", "LZW-8192 expand", "zlib inflate",
                               "memcpy bodies"};
  for (const char* name : order) {
    const double ns = rr.Median(name) / per;
    std::printf("  %-20s %10.0f ns  %8.1f MB/s of body\n", name, ns, static_cast<double>(inBytes) / per / ns * 1e3);
  }
  const double memcpyNs = rr.Median("memcpy bodies");
  const double compress = rr.Median("LZW-8192 compress") / rr.Median("zlib-1 compress");
  const double expand = rr.Median("zlib inflate") / rr.Median("LZW-8192 expand");
  std::printf("\n  LZW compress / zlib-1 compress   %6.3f  %s\n", compress,
              yz::bench::GoalText(compress, yz::bench::Goal::at_most, 0.7).c_str());
  std::printf("  zlib inflate / LZW expand        %6.2f  %s\n", expand,
              yz::bench::GoalText(expand, yz::bench::Goal::at_least, 3).c_str());
  std::printf("  LZW compress / memcpy            %6.1f\n", rr.Median("LZW-8192 compress") / memcpyNs);
  std::printf("  LZW expand / memcpy              %6.1f\n", rr.Median("LZW-8192 expand") / memcpyNs);
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(rr.Sink()));
  return 0;
}
