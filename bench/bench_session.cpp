// The session against sim/tradesrv on loopback, over TLS (connect exchange,
// then the YZTradeSSL stand-in against the server's OpenSSL), in one run:
//
//   RequestAndAnswer: one request and its answer through the session
//     (ComSend, synchronous: frame, TLS write, receive thread, answer node,
//     rendezvous), taken in turn with the same request bytes written and the
//     same answer read with OpenSSL directly on a socket of its own to the
//     same server; the median of each;
//   SessionAsyncRequests: small asynchronous requests on one session, at most
//     512 outstanding, counted in OnAnsLast (which frees each answer);
//     sustained over the run's minimum time.
//
// After the runs it prints both medians and their ratio (goal: at most 1.3)
// and the answers a second (goal: at least 50,000), with the allocations per
// request on the sender's thread and per answer on the receive thread.
//
// With --cores=LIST (given once for each set of cores, LIST as taskset takes
// it) it runs RequestAndAnswer once per set instead, each in a process of its
// own pinned to that set (server, session and raw client all on it), and
// prints one line per set: both medians and their ratio against the goal.
//
// Usage: bench_session [benchmark flags]   (pin it: taskset -c 2-5 bench_session)
//        bench_session --cores=12 --cores=12-13 --cores=12-15 [benchmark flags]
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <YZTradeSSL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <yz/comm/callback.h>
#include <yz/comm/tls.h>
#include <yz/comm/trade_comm.h>
#include <yz/pack/package_hub.h>
#include <yz/platform/bytes.h>
#include <yz/platform/file.h>
#include <yz/platform/process.h>
#include <yz/platform/socket.h>
#include <yz/platform/temp_dir.h>
#include <yz/sim/tradesrv.h>

#include "raw_tls.h"
#include "ratio_reporter.h"

// Allocations counted per thread (operator new only: what the C++ code asks).
namespace {
thread_local uint64_t t_allocs = 0;
}  // namespace

// The replacements pair malloc with free themselves; GCC's check cannot
// see that through an inlined operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  ++t_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++t_allocs;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace hub = yz::pack::hub;
namespace plat = yz::plat;
using yz::comm::CYZTradeComm;

constexpr uint32_t kConId = 7;
constexpr uint16_t kFunc = 151;
constexpr int kWindow = 512;
constexpr int kBatch = 4096;

using yz::bench::MakeRequest;
using yz::bench::Median;
using yz::bench::RawClient;
using yz::bench::StartTradeServer;

// Frees every answer and counts the last ones; notes the receive thread's
// allocations as of the latest answer.
class BenchCallBack : public yz::comm::CComCallBack {
 public:
  int OnAnsLast(int, yz::comm::POSITION pos, int, yz::comm::_tagAnsNode*) override {
    session->GetAnswers().FreeChain(pos);
    recvAllocs.store(t_allocs, std::memory_order_relaxed);
    answered.fetch_add(1, std::memory_order_release);
    return 0;
  }
  int OnAnsPart(int, yz::comm::POSITION pos, int, yz::comm::_tagAnsNode*) override {
    session->GetAnswers().FreeChain(pos);
    return 0;
  }
  int OnReqTimeout(int, yz::comm::_tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    lost.store(true);
    return 0;
  }
  CYZTradeComm* session = nullptr;
  std::atomic<long> answered{0};
  std::atomic<uint64_t> recvAllocs{0};
  std::atomic<bool> lost{false};
};

// The server, the TLS context and one connected, logged-in session.
struct World {
  std::string folder, cert, why;
  yz::sim::TradeServer server;
  void* ctx = nullptr;
  BenchCallBack cb;
  std::shared_ptr<CYZTradeComm> comm;
  hub::CPackage request;  // one record, reused: the caller's pack
  std::string requestBytes;  // the request as the session frames it

  bool Up() {
    plat::WSAStartup(0x0202);
    if (!StartTradeServer(server, "yz-bench-session-", folder, cert, why)) return false;
    ctx = SSL_CTX_initialize(cert.c_str(), "", "", 0, 0);
    if (!ctx) return Fail("no TLS context");
    yz::comm::SetTlsContext(ctx);

    comm = std::make_shared<CYZTradeComm>();
    cb.session = comm.get();
    yz::comm::_tagServerItem item;
    item.Clear();
    item.SetAddress("127.0.0.1");
    item.SetPort(server.port());
    item.SetPort2(8443);
    item.SetKind(yz::comm::_tagServerItem::kKindTrade);
    comm->SetServerList(&item, 1);
    comm->SetHandleNo(1);
    comm->SetCallBack(&cb);
    if (comm->ComConnect() != 0) return Fail("the session did not connect");
    unsigned char block[CYZTradeComm::kConnectRequestSize] = {};
    if (comm->ComSend(1, 0, 0, 0, 0, block, 0) <= 0) return Fail("function 0 not sent");
    for (int i = 0; i < 5000 && cb.answered.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (comm->GetConID() != kConId) return Fail("no ConID");

    requestBytes = MakeRequest(request, kFunc, kConId);
    return true;
  }
  bool Fail(const std::string& what) {
    why = what;
    return false;
  }
  void Down() {
    if (comm) comm->Shutdown();
    comm.reset();
    server.Stop();
    yz::comm::SetTlsContext(nullptr);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

World* g_world = nullptr;

struct PairFigures {
  double sessionUs = 0, rawUs = 0;
};
PairFigures g_pair;

// The session's request and the raw one taken in turn, so that both see the
// same load; the medians of each.
void RequestAndAnswer(benchmark::State& state) {
  World& w = *g_world;
  RawClient raw;
  if (!raw.Connect(w.server.port(), w.cert)) {
    state.SkipWithError("raw TLS connection failed");
    return;
  }
  std::vector<double> session, plain;
  session.reserve(1 << 20);
  plain.reserve(1 << 20);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int pos = w.comm->ComSend(1, 1, 0, 0, kFunc, &w.request, 1);
    const auto t1 = Clock::now();
    if (pos <= 0) {
      state.SkipWithError("synchronous request failed");
      return;
    }
    w.comm->GetAnswers().FreeChain(static_cast<yz::comm::POSITION>(pos));
    const auto t2 = Clock::now();
    if (!raw.RoundTrip(w.requestBytes)) {
      state.SkipWithError("raw round trip failed");
      return;
    }
    const auto t3 = Clock::now();
    if (session.size() < session.capacity()) {
      session.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      plain.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
  }
  g_pair.sessionUs = Median(session);
  g_pair.rawUs = Median(plain);
  state.counters["session us"] = g_pair.sessionUs;
  state.counters["raw OpenSSL us"] = g_pair.rawUs;
  state.counters["ratio"] = g_pair.rawUs > 0 ? g_pair.sessionUs / g_pair.rawUs : 0;
}

struct AsyncFigures {
  double sendAllocsPerRequest = -1;
  double recvAllocsPerAnswer = -1;
};
AsyncFigures g_async;

void SessionAsyncRequests(benchmark::State& state) {
  World& w = *g_world;
  BenchCallBack& cb = w.cb;
  long sent = 0;
  uint64_t sendAllocs = 0;
  const long answeredBefore = cb.answered.load();
  const uint64_t recvBefore = cb.recvAllocs.load();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      while (sent - (cb.answered.load(std::memory_order_acquire) - answeredBefore) >= kWindow) std::this_thread::yield();
      const uint64_t before = t_allocs;
      const int rc = w.comm->ComSend(1, 1, 0, 0, kFunc, &w.request, 0);
      sendAllocs += t_allocs - before;
      if (rc <= 0) {
        state.SkipWithError("asynchronous request failed");
        return;
      }
      ++sent;
    }
    while (cb.answered.load(std::memory_order_acquire) - answeredBefore < sent && !cb.lost.load())
      std::this_thread::yield();
  }
  const long answered = cb.answered.load() - answeredBefore;
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  if (sent > 0) g_async.sendAllocsPerRequest = static_cast<double>(sendAllocs) / static_cast<double>(sent);
  if (answered > 0)
    g_async.recvAllocsPerAnswer =
        static_cast<double>(cb.recvAllocs.load() - recvBefore) / static_cast<double>(answered);
  state.counters["send allocs/req"] = g_async.sendAllocsPerRequest;
  state.counters["recv allocs/answer"] = g_async.recvAllocsPerAnswer;
}

// Keeps what the console shows and the figures the ratio needs.
// Without colours, as yz::bench::RatioReporter.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      auto rate = r.counters.find("answers/s");
      if (rate != r.counters.end()) answersPerSecond = rate->second.value;
    }
  }
  double answersPerSecond = 0;
};

// ---- one run per set of cores ----------------------------------------------

constexpr std::string_view kCoresFlag = "--cores=";
// Given to the process of one set: the file its figures go to.
constexpr std::string_view kResultFlag = "--session-result=";

// The cores of a taskset list ("12", "12-15", "0,2-3"); 0 for a list that
// is not one (only digits, commas and ranges are taken).
int CountCores(std::string_view list) {
  int count = 0;
  std::size_t i = 0;
  while (i < list.size()) {
    auto number = [&](int& out) {
      const std::size_t from = i;
      out = 0;
      while (i < list.size() && list[i] >= '0' && list[i] <= '9' && i - from < 6)
        out = out * 10 + (list[i++] - '0');
      return i > from;
    };
    int first = 0, last = 0;
    if (!number(first)) return 0;
    last = first;
    if (i < list.size() && list[i] == '-') {
      ++i;
      if (!number(last) || last < first) return 0;
    }
    count += last - first + 1;
    if (i < list.size() && list[i++] != ',') return 0;
    if (i == list.size() && list.back() == ',') return 0;
  }
  return count;
}

// The load average of the last minute, or a negative value where the
// system does not say.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  if (!(in >> load)) return -1;
  return load;
}

std::string FindTaskset() {
  for (const char* path : {"/usr/bin/taskset", "/bin/taskset", "/usr/local/bin/taskset"}) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return {};
}

struct SetFigures {
  std::string cores;
  int count = 0;
  bool ok = false;
  double sessionUs = 0, rawUs = 0;
};

// Each set in a process of its own under taskset; the figures of each.
int RunCoreSets(const std::vector<std::string>& sets, const std::vector<std::string>& passOn,
                const char* argv0) {
  const std::string taskset = FindTaskset();
  if (taskset.empty()) {
    std::fprintf(stderr, "bench_session: --cores needs taskset, which was not found\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  const std::string folder = plat::create_temp_dir("yz-bench-session-sets-");
  if (folder.empty()) {
    std::fprintf(stderr, "bench_session: no temporary folder\n");
    return 1;
  }
  const double loadBefore = LoadAverage();
  std::vector<SetFigures> figures;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SetFigures f;
    f.cores = sets[i];
    f.count = CountCores(sets[i]);
    const std::string result = folder + "/set" + std::to_string(i) + ".txt";
    std::vector<std::string> args = {"-c", sets[i], self.string(), std::string(kResultFlag) + result,
                                     "--benchmark_filter=RequestAndAnswer"};
    args.insert(args.end(), passOn.begin(), passOn.end());
    std::printf("\n==== cores %s (%d %s): taskset -c %s bench_session\n", f.cores.c_str(), f.count,
                f.count == 1 ? "core" : "cores", f.cores.c_str());
    std::fflush(stdout);
    plat::Process child;
    if (child.start(taskset, args) && child.wait(plat::kWaitForever) && child.exit_code() == 0u) {
      std::ifstream in(result);
      f.ok = static_cast<bool>(in >> f.sessionUs >> f.rawUs);
    }
    figures.push_back(f);
  }
  const double loadAfter = LoadAverage();
  plat::remove_tree(folder);
  std::printf(
      "\nsynchronous request + answer over TLS (ComSend, synchronous) against the same request and answer "
      "with raw OpenSSL,\nthe two roads in turn in one process per set of cores (server, session and raw "
      "client pinned to the set); medians:\n");
  bool all = true;
  for (const SetFigures& f : figures) {
    if (!f.ok) {
      all = false;
      std::printf("  cores %-12s %d %-5s  no figures (the run failed)\n", f.cores.c_str(), f.count,
                  f.count == 1 ? "core" : "cores");
      continue;
    }
    const double ratio = f.rawUs > 0 ? f.sessionUs / f.rawUs : 0.0;
    std::printf("  cores %-12s %d %-5s  session %7.1f us, raw OpenSSL %7.1f us, ratio %.2f %s\n",
                f.cores.c_str(), f.count, f.count == 1 ? "core" : "cores", f.sessionUs, f.rawUs, ratio,
                yz::bench::GoalText(ratio, yz::bench::Goal::at_most, 1.3).c_str());
  }
  if (loadBefore >= 0)
    std::printf("load average (1 min) of the machine: %.2f before, %.2f after, on %u processors; the goal is "
                "set for a machine that is otherwise idle\n",
                loadBefore, loadAfter, std::thread::hardware_concurrency());
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flags, taken out before Google Benchmark sees the rest.
  std::vector<std::string> sets, passOn;
  std::string resultFile;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kCoresFlag.size()) == kCoresFlag) {
      const std::string list(arg.substr(kCoresFlag.size()));
      if (CountCores(list) == 0) {
        std::fprintf(stderr, "bench_session: %s is not a list of cores (such as 12, 12-13 or 0,2-3)\n",
                     argv[i]);
        return 2;
      }
      sets.push_back(list);
      continue;
    }
    if (arg.substr(0, kResultFlag.size()) == kResultFlag) {
      resultFile = std::string(arg.substr(kResultFlag.size()));
      continue;
    }
    passOn.emplace_back(arg);
    argv[kept++] = argv[i];
  }
  argc = kept;
  if (!sets.empty()) return RunCoreSets(sets, passOn, argv[0]);
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.Up()) {
    std::fprintf(stderr, "bench_session: %s\n", world.why.c_str());
    world.Down();
    return 1;
  }
  g_world = &world;
  benchmark::RegisterBenchmark("RequestAndAnswer/tls", RequestAndAnswer)->UseRealTime()->MinTime(3.0);
  benchmark::RegisterBenchmark("SessionAsyncRequests/tls", SessionAsyncRequests)->UseRealTime()->MinTime(3.0);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = g_pair.rawUs > 0 ? g_pair.sessionUs / g_pair.rawUs : 0.0;
  // Only what ran is printed: none of it after --benchmark_list_tests or a
  // filter that matched neither.
  if (g_pair.rawUs > 0) {
    std::printf(
        "\nrequest + answer over TLS (medians, taken in turn): session %.1f us, raw OpenSSL %.1f us, "
        "ratio %.2f %s\n",
        g_pair.sessionUs, g_pair.rawUs, ratio, yz::bench::GoalText(ratio, yz::bench::Goal::at_most, 1.3).c_str());
  }
  if (reporter.answersPerSecond > 0) {
    std::printf("asynchronous requests on one session: %.0f answers/s %s\n", reporter.answersPerSecond,
                yz::bench::GoalText(reporter.answersPerSecond, yz::bench::Goal::at_least, 50000).c_str());
    std::printf("allocations: %.2f per request on the sender's thread, %.2f per answer on the receive thread\n",
                g_async.sendAllocsPerRequest, g_async.recvAllocsPerAnswer);
  }
  if (!resultFile.empty()) {
    std::ofstream out(resultFile);
    out << g_pair.sessionUs << ' ' << g_pair.rawUs << '\n';
    if (!out || g_pair.rawUs <= 0) {
      world.Down();
      return 1;
    }
  }
  world.Down();
  benchmark::Shutdown();
  return 0;
}
