// One request and its answer through YZTradeCOM's exports, as the trade
// manager makes it (the library loaded by name, COM_SendSync, then
// COM_GetAnsPack into the caller's pack), against sim/tradesrv over the
// connect exchange and TLS on loopback, taken in turn with the same request
// bytes written and the same answer read with OpenSSL directly on a socket of
// its own to the same server.  After the run it prints both medians and
// their ratio (goal: at most 1.4).
//
// Usage: bench_exports [benchmark flags]   (pin it: taskset -c 2-5 bench_exports)
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>
#include <yz/sim/com_api.h>
#include <yz/sim/tradesrv.h>

#include "raw_tls.h"
#include "ratio_reporter.h"

namespace {

namespace plat = yz::plat;

constexpr uint32_t kConId = 7;
constexpr int kFunc = 151;

using yz::bench::MakeRequest;
using yz::bench::Median;
using yz::bench::RawClient;
using yz::bench::StartTradeServer;

// Answers that are not awaited (none are expected) are freed at once.
class Drain : public CComCallBack {
 public:
  yz::sim::ComApi* com = nullptr;
  int OnAnsLast(int h, POSITION pos, int, _tagAnsNode*) override { return com->COM_GetAnsBin(h, pos, nullptr); }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override { return 0; }
};

struct World {
  std::string folder, cert, why;
  yz::sim::TradeServer server;
  yz::sim::ComApi com;
  Drain drain;
  int h = 0;
  CYZPack request;
  std::string requestBytes;

  bool Up() {
    plat::WSAStartup(0x0202);
    static plat::DynLib& lib = *new plat::DynLib();  // kept to the end
    std::string missing;
    if (!yz::sim::LoadComLibrary(lib)) return Fail("YZTradeCOM: " + lib.error_text());
    if (!yz::sim::BindComApi(lib, &com, &missing)) return Fail("YZTradeCOM lacks " + missing);
    if (!StartTradeServer(server, "yz-bench-exports-", folder, cert, why)) return false;

    if (com.COM_Startup() != 1) return Fail("COM_Startup");
    _tagSSLSettings tls;
    std::memset(&tls, 0, sizeof tls);
    std::memcpy(tls.szText1, cert.data(), std::min(cert.size(), sizeof tls.szText1 - 1));
    if (com.COM_InitSSL(&tls, 0) < 0) return Fail("COM_InitSSL");
    h = com.COM_Create();
    drain.com = &com;
    com.COM_SetCallBack(h, &drain);
    _tagConnectInfo info;
    info.Clear();
    plat::store_le32(info.bytes + _tagConnectInfo::kTimeOutOffset, 15000);
    plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 1);
    com.COM_SetConnectInfo(h, &info, folder.c_str());
    _tagServerItem item;
    item.Clear();
    item.SetAddress("127.0.0.1");
    item.SetPort(server.port());
    item.SetPort2(8443);
    item.SetKind(_tagServerItem::kKindTrade);
    com.COM_SetServerInfo(h, &item, 1);
    if (com.COM_Connect(h) != 0) return Fail("COM_Connect");
    unsigned char block[kComConnectRequestSize] = {};
    const int login = com.COM_SendSync(h, 0, 0, 0, 0, block);
    if (login <= 0) return Fail("no connection answer");
    com.COM_GetAnsBin(h, static_cast<POSITION>(login), nullptr);

    requestBytes = MakeRequest(request, kFunc, kConId);
    return true;
  }
  bool Fail(const std::string& what) {
    why = what;
    return false;
  }
  void Down() {
    if (h > 0 && com.COM_Cleanup) {
      com.COM_DisConnect(h);
      com.COM_StopAllThreadBeforeExit(h);
      com.COM_Delete(h);
      com.COM_Cleanup();
    }
    server.Stop();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

World* g_world = nullptr;
double g_exports_us = 0, g_raw_us = 0;

void ExportsRequestAndAnswer(benchmark::State& state) {
  World& w = *g_world;
  RawClient raw;
  if (!raw.Connect(w.server.port(), w.cert)) {
    state.SkipWithError("raw TLS connection failed");
    return;
  }
  std::vector<double> exports, plain;
  exports.reserve(1 << 20);
  plain.reserve(1 << 20);
  CYZPack answer;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int pos = w.com.COM_SendSync(w.h, 1, 0, 0, kFunc, &w.request);
    if (pos <= 0) {
      state.SkipWithError("synchronous request failed");
      return;
    }
    w.com.COM_GetAnsPack(w.h, static_cast<POSITION>(pos), &answer);
    const auto t1 = Clock::now();
    if (!raw.RoundTrip(w.requestBytes)) {
      state.SkipWithError("raw round trip failed");
      return;
    }
    const auto t2 = Clock::now();
    if (exports.size() < exports.capacity()) {
      exports.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  g_exports_us = Median(exports);
  g_raw_us = Median(plain);
  state.counters["exports us"] = g_exports_us;
  state.counters["raw OpenSSL us"] = g_raw_us;
  state.counters["ratio"] = g_raw_us > 0 ? g_exports_us / g_raw_us : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.Up()) {
    std::fprintf(stderr, "bench_exports: %s\n", world.why.c_str());
    world.Down();
    return 1;
  }
  g_world = &world;
  benchmark::RegisterBenchmark("ExportsRequestAndAnswer/tls", ExportsRequestAndAnswer)->UseRealTime()->MinTime(3.0);
  benchmark::RunSpecifiedBenchmarks();
  const double ratio = g_raw_us > 0 ? g_exports_us / g_raw_us : 0.0;
  // Nothing ran (--benchmark_list_tests, a filter that matched none):
  // nothing to compare.
  if (g_raw_us > 0)
    std::printf("\nrequest + answer over TLS through the exports (medians, taken in turn): COM_SendSync and "
                "COM_GetAnsPack %.1f us, raw OpenSSL %.1f us, ratio %.2f %s\n",
                g_exports_us, g_raw_us, ratio, yz::bench::GoalText(ratio, yz::bench::Goal::at_most, 1.4).c_str());
  world.Down();
  benchmark::Shutdown();
  return 0;
}
