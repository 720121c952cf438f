// What the plug-in benchmarks share: the world their orders trade in, a
// broker of its own per road, a counter that wakes the sender, the hub's
// road (the plug-in's session at the callback object), the percentiles of
// the single orders, the two roads taken in turn, and the push storm.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <YZTradeCOM.h>

#include "ratio_reporter.h"

#include "yz/platform/file.h"
#include "yz/platform/process.h"
#include "yz/platform/temp_dir.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"

namespace yz::bench {

using Clock = std::chrono::steady_clock;

// How long a benchmark waits for what it counts.
inline constexpr int kPluginWaitMs = 10000;

// One instrument whose counterparty never runs dry, and money for every fill.
inline constexpr char kPluginScenario[] = R"(day 20261215
system YZSIM
heartbeat 1000
front tcp
exchange SHFE SHFE
product cu SHFE cu
instrument cu2601 exchange=SHFE product=cu name=cu2601 multiplier=5 tick=10 upper=78000 lower=72000 min=1 max=500 margin=0.1 open_money=0.0001 close_money=0.0001 close_today_money=0 last=75000 pre_settlement=75000 bid=74990 ask=75010 depth=1 level=1000000000000
user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000 auth_required=1 name=bench
investor 00001 broker=9999 user=00001 name=bench password=123456 identity=110101199001011234 code=SHFE:01000001 balance=1000000000000
bank 00001 id=1 branch=0001 name=bank account=6222000000000001 password=654321 balance=500000
user 00002 broker=9999 password=123456 app=yz_app auth=0000000000000000 auth_required=1 name=rest
investor 00002 broker=9999 user=00002 name=rest password=123456 identity=110101199001011235 code=SHFE:01000002 balance=1000000000000
)";

// The investor whose orders rest on each road's broker, far from the market.
inline constexpr char kRestingInvestor[] = "00002";

// The value at fraction p of the sorted values (0 for none).
inline double Percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::vector<double> v(values.begin(), values.end());
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Counts what arrives and wakes the sender.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> hold(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  long long Get() {
    std::lock_guard<std::mutex> hold(m_);
    return n_;
  }
  // Waits until the count is at least n.
  bool WaitFor(long long n) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::milliseconds(kPluginWaitMs), [&] { return n_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long long n_ = 0;
};

// When the answer to each order reached the callback that saw it, by the
// order's number (kept modulo 65536, as the hub's request numbers are), and
// the count of answers.  The callback takes the time before it counts.
class Arrivals {
 public:
  Arrivals() : at_(kSlots) {}
  void Arrive(long long number) {
    at_[static_cast<std::size_t>(number) & (kSlots - 1)].store(Clock::now().time_since_epoch().count(),
                                                              std::memory_order_relaxed);
    count_.Add();
  }
  // When the answer to order number came, or the epoch for none yet.
  Clock::time_point At(long long number) const {
    return Clock::time_point{
        Clock::duration{at_[static_cast<std::size_t>(number) & (kSlots - 1)].load(std::memory_order_relaxed)}};
  }
  Counter& Count() { return count_; }

 private:
  static constexpr std::size_t kSlots = 1 << 16;
  std::vector<std::atomic<Clock::rep>> at_;
  Counter count_;
};

// A broker of its own for each road: the simulated broker's cost per order
// grows with the orders it holds, so each road starts from an empty world.
// Null (with the reason on stderr, after who) when it did not start.
inline std::unique_ptr<yz::sim::broker::Broker> StartBroker(const char* who,
                                                           const std::string& scenario = kPluginScenario) {
  yz::sim::broker::BrokerOptions o;
  o.scenario = scenario;
  o.idle_close_ms = 600000;
  auto b = std::make_unique<yz::sim::broker::Broker>(o);
  std::string error;
  if (!b->start(&error)) {
    std::fprintf(stderr, "%s: the broker did not start: %s\n", who, error.c_str());
    b.reset();
  }
  return b;
}

// The text into a fixed field of a vendor's struct, cut to fit and ended.
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The broker given, or (for none) one of its own started by start() into
// own: null when that did not start.
template <class Start>
yz::sim::broker::Broker* BrokerFor(std::unique_ptr<yz::sim::broker::Broker>& own,
                                   yz::sim::broker::Broker* shared, Start start) {
  if (shared != nullptr) return shared;
  own = start();
  return own.get();
}

// The folders the roads made.  Their sessions stay up until the process
// ends with std::_Exit, which runs no destructor, so the benchmark removes
// the folders itself as its last step (RemoveRoadFolders).
inline std::vector<std::string>& RoadFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// A new folder for a road, removed by RemoveRoadFolders; empty on failure.
inline std::string MakeRoadFolder(const char* prefix) {
  std::string folder = yz::plat::create_temp_dir(prefix);
  if (!folder.empty()) RoadFolders().push_back(folder);
  return folder;
}

inline void RemoveRoadFolders() {
  for (const std::string& folder : RoadFolders()) yz::plat::remove_tree(folder);
  RoadFolders().clear();
}

// A road opened with Open(args...), kept (the stand-in's threads may still
// call in at exit, and the terminal keeps its sessions until it ends); the
// failure goes to stderr when it did not open.
template <class Road, class... Args>
Road& NewRoad(const char* failure, Args... args) {
  auto* x = new Road;
  if (!x->Open(args...)) std::fprintf(stderr, "%s\n", failure);
  return *x;
}

// Exchange numbers seen, for the storm's resting orders.
class SeenIds {
 public:
  void Add(std::string id) {
    std::lock_guard<std::mutex> hold(m_);
    ids_.push_back(std::move(id));
  }
  // Sorted, each once.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<std::string> ids = ids_;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  std::mutex m_;
  std::vector<std::string> ids_;
};

// ---- the hub's road --------------------------------------------------------

// After the login the session's callback object is replaced by this one:
// the order's answer (function order_func) is read into a pack, as the
// terminal reads it, and its arrival noted under its request number; pushes
// are counted and freed unread.
class HubCallBack : public CComCallBack {
 public:
  explicit HubCallBack(int order_func) : order_func_(order_func) {}
  const yz::sim::ComApi* com = nullptr;
  int OnAnsLast(int h, POSITION pos, int push, _tagAnsNode* node) override {
    if (push == 0 && node->ReqAtt.hCom == h && node->ReqAtt.lFuncID == order_func_) {
      // Reading the pack frees the node: what it says is read first.
      const bool refused = node->ReqAtt.nPluginReqNum < 0;
      const long long number = node->ReqAtt.ReqNum;
      CYZPack pack;
      com->COM_GetAnsPack(h, pos, &pack);
      if (refused) failed.Add();
      answers.Arrive(number);
      return 0;
    }
    com->COM_GetAnsBin(h, pos, nullptr);
    if (push != 0) pushes.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    failed.Add();
    return 0;
  }
  Arrivals answers;
  Counter failed;
  std::atomic<long long> pushes{0};

 private:
  const int order_func_;
};

// The trade manager's side, shared by the hub sessions: the plug-in copied
// and loaded once (the first call's plug-in).  Null, with the reason on
// stderr after who, when it did not open.
inline yz::sim::PluginHost* TheHost(const char* who, const yz::sim::PluginSetup& plugin) {
  static yz::sim::PluginHost* host = [&] {
    auto* h = new yz::sim::PluginHost(nullptr, plugin);
    std::string error;
    if (!h->Open(&error)) {
      std::fprintf(stderr, "%s: %s\n", who, error.c_str());
      delete h;
      return static_cast<yz::sim::PluginHost*>(nullptr);
    }
    RoadFolders().push_back(h->Root());
    return h;
  }();
  return host;
}

// Road (b): a session of the plug-in on the broker, whose orders are the
// packs buy and sell (function order_func) taken in turn.  A vendor's Hub
// connects it with Connect, logs in, fills the packs and calls Listen.
struct HubRoad {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  yz::sim::PluginHost* host = nullptr;
  std::unique_ptr<yz::sim::PluginSession> session;
  HubCallBack callback;
  CYZPack buy, sell;
  bool ready = false;

  explicit HubRoad(int order_func) : callback(order_func), order_func_(order_func) {}
  // A session of account on the broker's first front, connected.
  bool Connect(const yz::sim::PluginAccount& account) {
    if (!broker || !host) return false;
    session = std::make_unique<yz::sim::PluginSession>(*host, account);
    yz::sim::PluginFront front;
    yz::sim::ParseFront(broker->front_addresses().at(0), &front);
    session->Open({front});
    return session->Opened() && session->Connect() >= 0;
  }
  // After the login: the answers go to callback from now on.
  bool Listen() {
    callback.com = &host->Com();
    host->Com().COM_SetCallBack(session->Handle(), &callback);
    ready = true;
    return true;
  }
  // The n-th order; its request number, the number its answer carries.
  long long Send(long long n) {
    return host->Com().COM_Send(session->Handle(), 1, 0, 0, order_func_, n % 2 == 0 ? &buy : &sell);
  }
  Arrivals& Answers() { return callback.answers; }
  long long Refused() { return callback.failed.Get(); }
  long long Pushes() const { return callback.pushes.load(); }

 private:
  const int order_func_;
};

// ---- the two roads in turn -------------------------------------------------
//
// A road is a type with Send(n) (the n-th order of the road: the number its
// answer will carry, < 0 when it could not be sent), Answers() (the
// Arrivals of its answers, noted by the callback that sees each) and
// Refused() (the answers that refused an order).  A seeder is a road of
// another investor on the same broker whose Rest(n) places the n-th
// resting order, far from the market: the resting orders each road's
// broker holds when a figure is read.
//
// Each road has a broker of its own.  At each number of resting orders the
// roads take turns block by block, the one that goes first alternating:
// blocks of single orders (each sent once the previous one's answer came),
// then blocks of orders with kOutstanding in flight.  Each figure is the
// median over the blocks.

inline constexpr long long kRestingSizes[] = {100, 10000, 100000};
inline constexpr int kBlocks = 5;         // blocks of each kind per road and size
inline constexpr int kSingleBlock = 1000;  // single orders a block
inline constexpr int kRateBlock = 1000;    // orders a rate block
inline constexpr int kOutstanding = 200;   // in flight in the rate blocks
inline constexpr double kRatioGoal = 1.5;  // (b)/(a), median and 99th percentile
inline constexpr double kRateGoal = 5000;  // (b) orders a second

// One road's figures at one number of resting orders, a value per block.
struct BlockFigures {
  std::vector<double> p50, p99;  // us, single orders
  std::vector<double> rate;      // orders a second
};

struct SizeFigures {
  long long resting = 0;
  BlockFigures a, b;
  std::vector<double> ratio50, ratio99, ratio_rate;  // (b)/(a), block by block
};

// What a run checked of the answers.
struct Checks {
  long long answers = 0;  // answers seen to the orders sent
  long long stray = 0;    // orders whose answer did not carry their number
};

struct InTurnFigures {
  std::vector<SizeFigures> sizes;
  Checks a, b;
  long long a_refused = 0, b_refused = 0;
};

template <class Road>
struct RoadState {
  Road* road = nullptr;
  long long sent = 0;
  Checks* checks = nullptr;
};

// Whether the answer to number came at or after sent.
inline bool CameSince(Arrivals& arrivals, long long number, Clock::time_point sent) {
  return arrivals.At(number) >= sent;
}

// A block of single orders: the median and 99th percentile of their
// latencies (us), from the send to the callback that saw the answer; the
// error, or null.
template <class Road>
const char* SingleBlock(RoadState<Road>& r, double& p50, double& p99) {
  std::vector<double> us;
  us.reserve(kSingleBlock);
  Arrivals& arrivals = r.road->Answers();
  for (int i = 0; i < kSingleBlock; ++i) {
    const auto t0 = Clock::now();
    const long long number = r.road->Send(r.sent);
    if (number < 0) return "send failed";
    if (!arrivals.Count().WaitFor(++r.sent)) return "no answer";
    ++r.checks->answers;
    if (!CameSince(arrivals, number, t0)) {
      ++r.checks->stray;
      return "an answer that did not carry its order's number";
    }
    us.push_back(std::chrono::duration<double, std::micro>(arrivals.At(number) - t0).count());
  }
  p50 = Percentile(us, 0.5);
  p99 = Percentile(us, 0.99);
  return nullptr;
}

// A block of kRateBlock orders with up to kOutstanding in flight: orders a
// second, from the first send to the callback that saw the last answer; the
// error, or null.
template <class Road>
const char* RateBlock(RoadState<Road>& r, double& rate) {
  Arrivals& arrivals = r.road->Answers();
  Counter& count = arrivals.Count();
  std::vector<std::pair<long long, Clock::time_point>> sent;
  sent.reserve(kRateBlock);
  const long long start = r.sent;
  const auto t0 = Clock::now();
  while (r.sent < start + kRateBlock) {
    if (r.sent - count.Get() >= kOutstanding && !count.WaitFor(r.sent - kOutstanding + 1)) return "no answer";
    const auto at = Clock::now();
    const long long number = r.road->Send(r.sent);
    if (number < 0) return "send failed";
    sent.emplace_back(number, at);
    ++r.sent;
  }
  if (!count.WaitFor(r.sent)) return "no answer";
  Clock::time_point last = t0;
  for (const auto& [number, at] : sent) {
    ++r.checks->answers;
    if (!CameSince(arrivals, number, at)) {
      ++r.checks->stray;
      return "an answer that did not carry its order's number";
    }
    last = std::max(last, arrivals.At(number));
  }
  rate = kRateBlock / std::chrono::duration<double>(last - t0).count();
  return nullptr;
}

// Resting orders placed by seeder until it has to of them, with
// kOutstanding in flight; the error, or null.
template <class Seeder>
const char* RestUntil(Seeder& seeder, long long to) {
  Counter& count = seeder.Answers().Count();
  long long placed = count.Get();
  while (placed < to) {
    if (placed - count.Get() >= kOutstanding && !count.WaitFor(placed - kOutstanding + 1))
      return "a resting order was not answered";
    if (seeder.Rest(placed) < 0) return "a resting order could not be sent";
    ++placed;
  }
  return count.WaitFor(to) ? nullptr : "a resting order was not answered";
}

// The whole run: at each number of resting orders, kBlocks blocks of single
// orders and kBlocks rate blocks per road, the roads taking turns.
template <class A, class B, class SA, class SB>
const char* RoadsInTurn(A& a, B& b, SA& seed_a, SB& seed_b, InTurnFigures& f) {
  RoadState<A> ra{&a, 0, &f.a};
  RoadState<B> rb{&b, 0, &f.b};
  int turn = 0;
  for (const long long resting : kRestingSizes) {
    if (const char* e = RestUntil(seed_a, resting)) return e;
    if (const char* e = RestUntil(seed_b, resting)) return e;
    SizeFigures s;
    s.resting = resting;
    for (int i = 0; i < kBlocks; ++i, ++turn) {
      double a50 = 0, a99 = 0, b50 = 0, b99 = 0;
      const char* e = nullptr;
      if (turn % 2 == 0) {
        if ((e = SingleBlock(ra, a50, a99)) || (e = SingleBlock(rb, b50, b99))) return e;
      } else {
        if ((e = SingleBlock(rb, b50, b99)) || (e = SingleBlock(ra, a50, a99))) return e;
      }
      s.a.p50.push_back(a50);
      s.a.p99.push_back(a99);
      s.b.p50.push_back(b50);
      s.b.p99.push_back(b99);
      s.ratio50.push_back(b50 / a50);
      s.ratio99.push_back(b99 / a99);
    }
    for (int i = 0; i < kBlocks; ++i, ++turn) {
      double ar = 0, br = 0;
      const char* e = nullptr;
      if (turn % 2 == 0) {
        if ((e = RateBlock(ra, ar)) || (e = RateBlock(rb, br))) return e;
      } else {
        if ((e = RateBlock(rb, br)) || (e = RateBlock(ra, ar))) return e;
      }
      s.a.rate.push_back(ar);
      s.b.rate.push_back(br);
      s.ratio_rate.push_back(br / ar);
    }
    f.sizes.push_back(std::move(s));
  }
  f.a_refused = a.Refused();
  f.b_refused = b.Refused();
  return nullptr;
}

// The benchmark of the roads in turn (one iteration).
template <class A, class B, class SA, class SB>
void RoadsInTurnBenchmark(benchmark::State& state, A& a, B& b, SA& seed_a, SB& seed_b, InTurnFigures& f) {
  if (!a.ready || !b.ready || !seed_a.ready || !seed_b.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (const char* error = RoadsInTurn(a, b, seed_a, seed_b, f)) {
      std::fprintf(stderr, "roads in turn: %s\n", error);
      state.SkipWithError(error);
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

inline double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

// Prints, per number of resting orders, each road's medians over the
// blocks and the ratios of (b) to (a) beside their goals; rate_goal is
// (b)'s orders a second.
inline void PrintInTurn(const char* a_name, const char* b_name, const InTurnFigures& f,
                        double rate_goal = kRateGoal) {
  if (f.sizes.empty() && f.a.answers == 0) return;
  std::printf("\n(a) %s\n(b) %s\n", a_name, b_name);
  std::printf("each figure: the median over %d blocks a road, the roads taking turns block by block and "
              "alternating which goes first; the clock stops in the callback that sees the answer\n",
              kBlocks);
  for (const SizeFigures& s : f.sizes) {
    std::printf("\nat %lld resting orders:\n", s.resting);
    std::printf("  single orders, blocks of %d: (a) median %.1f us, p99 %.1f us; (b) median %.1f us, p99 %.1f us\n",
                kSingleBlock, Median(s.a.p50), Median(s.a.p99), Median(s.b.p50), Median(s.b.p99));
    const double r50 = Median(s.ratio50), r99 = Median(s.ratio99);
    std::printf("  (b)/(a) over %d blocks of %d single orders at %lld resting: median %.2f %s, p99 %.2f %s\n", kBlocks,
                kSingleBlock, s.resting, r50, GoalText(r50, Goal::at_most, kRatioGoal).c_str(), r99,
                GoalText(r99, Goal::at_most, kRatioGoal).c_str());
    const double ar = Median(s.a.rate), br = Median(s.b.rate);
    std::printf("  %d outstanding, blocks of %d orders at %lld resting: (a) %.0f orders/s, (b) %.0f orders/s %s, "
                "(b)/(a) %.2f\n",
                kOutstanding, kRateBlock, s.resting, ar, br, GoalText(br, Goal::at_least, rate_goal).c_str(),
                Median(s.ratio_rate));
  }
  std::printf("\nanswers checked by their order's number: (a) %lld, %lld stray; (b) %lld, %lld stray; "
              "refused: (a) %lld, (b) %lld\n",
              f.a.answers, f.a.stray, f.b.answers, f.b.stray, f.a_refused, f.b_refused);
}

// Resident memory of the process in KiB (0 when it cannot be read).
inline long ResidentKiB() { return static_cast<long>(yz::plat::resident_memory_kib()); }

// ---- the push storm --------------------------------------------------------
//
// On one broker, a session of the investor on the stand-in directly (Direct:
// Rest(n, kStormLots) places a resting order, Answers() their answers,
// SysIds() gives their exchange numbers) and a hub session of the same
// investor (Hub: Send(n) an order answered at once, Answers() its answers,
// Pushes() the pushes seen).
// The broker fills the resting orders lot by lot, an order return and a trade
// return per lot, which reach the hub session as pushes.  The first half of
// the fills goes as fast as the road takes them, with kStormInFlight fills in
// flight at most (the rate); the second half at the aim's rate, with an order
// of the hub session sent every kStormProbeEvery fills (the answer's time,
// behind the pushes queued before it) and the resident memory read.

inline constexpr int kStormOrders = 100;
inline constexpr int kStormLots = 500;
inline constexpr int kStormInFlight = 1000;
inline constexpr int kStormProbeEvery = 1000;
inline constexpr double kStormAimPerS = 20000;

struct StormFigures {
  double pushes_per_s = 0, paced_per_s = 0;
  long long pushes = 0, fills = 0, paced_pushes = 0;
  std::vector<long> rss_kib;      // at every probe, and at the end
  std::vector<double> answer_us;  // the hub session's orders sent meanwhile
};

// One storm; the error that ended it, or null.
template <class Hub, class Direct>
const char* PushStorm(yz::sim::broker::Broker& broker, Hub& h, Direct& d, StormFigures& g) {
  // The broker's flows would keep every push for a replay, and its trades
  // every fill: off, what grows with the storm is the roads' own.
  broker.with_core([](yz::sim::broker::Core& c) {
    c.set_keep_flows(false);
    c.set_keep_trades(false);
  });
  for (int i = 0; i < kStormOrders; ++i) {
    if (d.Rest(i, kStormLots) < 0) return "(storm) send failed";
  }
  if (!d.Answers().Count().WaitFor(kStormOrders)) return "(storm) the resting orders were not accepted";
  std::vector<std::string> ids = d.SysIds();
  for (int tries = 0; ids.size() < static_cast<std::size_t>(kStormOrders) && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ids = d.SysIds();
  }
  if (ids.size() < static_cast<std::size_t>(kStormOrders)) return "(storm) the resting orders have no exchange numbers";
  // The returns of the placing have come by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long pushes0 = h.Pushes();
  const long long fills = static_cast<long long>(kStormOrders) * kStormLots;
  const long long half = fills / 2;
  // The probe in flight: its number and when it was sent (-1: none).
  long long waiting_for = -1;
  long long answered = h.Answers().Count().Get();
  Clock::time_point waiting_since;
  const auto t0 = Clock::now();
  Clock::time_point paced;
  for (long long f = 0; f < fills; ++f) {
    const auto fill = [&] {
      const std::string& id = ids[static_cast<std::size_t>(f % kStormOrders)];
      broker.with_core([&](yz::sim::broker::Core& core) { core.fill_order(id, 1, 0); });
    };
    if (f < half) {
      // Two pushes per lot: the order return and the trade return.
      const auto limit = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
      while (2 * f - (h.Pushes() - pushes0) > 2 * kStormInFlight) {
        if (Clock::now() > limit) return "(storm) the pushes stopped coming";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      fill();
      continue;
    }
    if (f == half) {
      const auto deadline = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
      while (h.Pushes() - pushes0 < 2 * half && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      g.pushes = h.Pushes() - pushes0;
      g.pushes_per_s = static_cast<double>(g.pushes) / s;
      paced = Clock::now();
    }
    // Lot by lot at the aim's rate of pushes.
    std::this_thread::sleep_until(paced + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(2 * (f - half)) / kStormAimPerS)));
    fill();
    if (f % kStormProbeEvery == kStormProbeEvery / 2) {
      g.rss_kib.push_back(ResidentKiB());
      const auto s0 = Clock::now();
      const long long number = h.Send(answered);
      if (number < 0) return "(hub) send failed";
      waiting_since = s0;
      waiting_for = number;
      ++answered;
    }
    if (waiting_for >= 0 && h.Answers().Count().Get() >= answered) {
      if (!CameSince(h.Answers(), waiting_for, waiting_since)) return "(hub) an answer that did not carry its number";
      g.answer_us.push_back(
          std::chrono::duration<double, std::micro>(h.Answers().At(waiting_for) - waiting_since).count());
      waiting_for = -1;
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
  while (h.Pushes() - pushes0 < 2 * fills && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The last probe, answered after the last fill (or never: the whole wait).
  if (waiting_for >= 0) {
    const bool came = h.Answers().Count().WaitFor(answered) && CameSince(h.Answers(), waiting_for, waiting_since);
    g.answer_us.push_back(
        came ? std::chrono::duration<double, std::micro>(h.Answers().At(waiting_for) - waiting_since).count()
             : 1000.0 * kPluginWaitMs);
  }
  g.fills = half;
  g.paced_pushes = h.Pushes() - pushes0 - g.pushes;
  g.paced_per_s =
      static_cast<double>(g.paced_pushes) / std::chrono::duration<double>(Clock::now() - paced).count();
  g.rss_kib.push_back(ResidentKiB());
  return nullptr;
}

// The benchmark of the storm (one iteration) on broker, with the hub's and
// the direct session on it.
template <class Hub, class Direct>
void PushStormBenchmark(benchmark::State& state, yz::sim::broker::Broker* broker, Hub& h, Direct& d,
                        StormFigures& g) {
  if (!broker || !h.ready || !d.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (const char* error = PushStorm(*broker, h, d, g)) {
      state.SkipWithError(error);
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["pushes_per_s"] = g.pushes_per_s;
}

// The storm's figures beside their aims: the pushes a second, the memory as
// the storm goes on, and the worst answer of the hub session's orders.
// kept_a_fill is what the plug-in keeps of each fill by design (CTP keeps
// every trade return in its trade table), shown beside the memory a push.
inline void PrintStorm(const StormFigures& g, std::size_t kept_a_fill = 0, const char* kept = nullptr) {
  if (g.pushes == 0) return;
  std::printf("\npush storm: %lld pushes of %lld fills of another session's orders, %.0f pushes/s %s\n", g.pushes,
              g.fills, g.pushes_per_s, GoalText(g.pushes_per_s, Goal::at_least, kStormAimPerS).c_str());
  std::printf("then %lld pushes at %.0f pushes/s, paced at %.0f\n", g.paced_pushes, g.paced_per_s, kStormAimPerS);
  if (!g.rss_kib.empty()) {
    const std::size_t half = g.rss_kib.size() / 2;
    const long mid = g.rss_kib[half], end = g.rss_kib.back();
    // The second half of the probes spans about half of the paced pushes.
    const double spanned = static_cast<double>(g.paced_pushes) / 2;
    std::printf("resident memory: %ld KiB at the first probe, %ld KiB half-way, %ld KiB at the end "
                "(second half %+ld KiB, %.0f bytes a push)\n",
                g.rss_kib.front(), mid, end, end - mid,
                spanned > 0 ? 1024.0 * static_cast<double>(end - mid) / spanned : 0);
    // Two pushes a fill: the order return and the trade return.
    if (kept_a_fill > 0)
      std::printf("of which the %s the plug-in keeps, %zu bytes a fill: %.0f bytes a push, taken a large page "
                  "(2 MiB) at a time\n",
                  kept, kept_a_fill, static_cast<double>(kept_a_fill) / 2);
  }
  // No answer at all misses the aim too.
  const double worst = g.answer_us.empty() ? std::numeric_limits<double>::quiet_NaN()
                                           : *std::max_element(g.answer_us.begin(), g.answer_us.end());
  std::printf("%zu orders of the hub session during the paced storm: median %.0f us, worst %.0f us %s\n",
              g.answer_us.size(), Percentile(g.answer_us, 0.5), worst,
              GoalText(worst, Goal::at_most, 10000, "us").c_str());
}

}  // namespace yz::bench
