// What the plug-in benchmarks share: the world their orders trade in, a
// broker of its own per road, a counter that wakes the sender, the
// percentiles of the single orders, and the two roads taken in turn.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "ratio_reporter.h"

#include "yz/sim/broker/broker.h"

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
)";

// The value at fraction p of the sorted values (0 for none).
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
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

// ---- the two roads in turn -------------------------------------------------
//
// A road is a type with Send(n) (the n-th order of the road, < 0 when it could
// not be sent) and Arrived() (the Counter of the orders' answers).  Each
// single order of road (a) is followed by one of road (b), so that both meet
// the same load of the machine and, on brokers of their own, the same number
// of orders held; so are the rate blocks.

// Orders each broker holds (they stay in its day's table) before the figures
// the aims name are read, and the orders of one block.
inline constexpr int kHeldOrders = 10000;
inline constexpr int kBlockOrders = 1000;
// Orders in flight in the rate blocks, and rate blocks per road.
inline constexpr int kOutstanding = 200;
inline constexpr int kRateBlocks = 3;

struct RoadFigures {
  std::vector<double> single;  // us per single order, in the order sent
  std::vector<double> blocks;  // orders a second per rate block
  long long sent = 0;
  // The single orders sent while the broker held from..from+kBlockOrders.
  std::vector<double> Block(std::size_t from) const {
    if (from >= single.size()) return {};
    const std::size_t to = std::min(single.size(), from + kBlockOrders);
    return std::vector<double>(single.begin() + static_cast<long>(from), single.begin() + static_cast<long>(to));
  }
};

// One order on a road, waited for: its latency (us), or a negative value.
template <class Road>
double OneOrder(Road& road, RoadFigures& f) {
  const auto t0 = Clock::now();
  if (road.Send(f.sent) < 0) return -1;
  if (!road.Arrived().WaitFor(++f.sent)) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// kBlockOrders orders with up to kOutstanding in flight: orders a second,
// or a negative value.
template <class Road>
double RateBlock(Road& road, RoadFigures& f) {
  Counter& arrived = road.Arrived();
  const long long start = f.sent;
  const auto t0 = Clock::now();
  while (f.sent < start + kBlockOrders) {
    if (f.sent - arrived.Get() >= kOutstanding && !arrived.WaitFor(f.sent - kOutstanding + 1)) return -1;
    if (road.Send(f.sent) < 0) return -1;
    ++f.sent;
  }
  if (!arrived.WaitFor(f.sent)) return -1;
  return kBlockOrders / std::chrono::duration<double>(Clock::now() - t0).count();
}

// The benchmark of single orders in turn: run it with kHeldOrders +
// kBlockOrders iterations.
template <class A, class B>
void SingleOrdersInTurn(benchmark::State& state, A& a, B& b, RoadFigures& fa, RoadFigures& fb) {
  for (auto _ : state) {
    const double ta = OneOrder(a, fa);
    const double tb = OneOrder(b, fb);
    if (ta < 0 || tb < 0) {
      state.SkipWithError(ta < 0 ? "(a) no answer" : "(b) no answer");
      return;
    }
    fa.single.push_back(ta);
    fb.single.push_back(tb);
    state.SetIterationTime((ta + tb) / 1e6);
  }
  state.counters["a_p50_us"] = Percentile(fa.single, 0.5);
  state.counters["b_p50_us"] = Percentile(fb.single, 0.5);
}

// The benchmark of rate blocks in turn (one iteration).
template <class A, class B>
void BlocksInTurn(benchmark::State& state, A& a, B& b, RoadFigures& fa, RoadFigures& fb) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRateBlocks; ++i) {
      const double ra = RateBlock(a, fa);
      const double rb = RateBlock(b, fb);
      if (ra < 0 || rb < 0) {
        state.SkipWithError(ra < 0 ? "(a) no answer" : "(b) no answer");
        return;
      }
      fa.blocks.push_back(ra);
      fb.blocks.push_back(rb);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["a_orders_per_s"] = Percentile(fa.blocks, 0.5);
  state.counters["b_orders_per_s"] = Percentile(fb.blocks, 0.5);
}

// Prints the median of each block of single orders (so that growth with the
// orders held shows), the figures at kHeldOrders held, the rate blocks and
// the ratios of (b) to (a) beside their aims.
inline void PrintInTurn(const char* a_name, const char* b_name, const RoadFigures& fa, const RoadFigures& fb) {
  if (fa.single.empty() && fa.blocks.empty()) return;
  std::printf("\n(a) %s\n(b) %s\n", a_name, b_name);
  for (std::size_t from = 0; from < fa.single.size() && from < fb.single.size(); from += kBlockOrders) {
    const double a50 = Percentile(fa.Block(from), 0.5), b50 = Percentile(fb.Block(from), 0.5);
    std::printf("single orders %zu-%zu held: median (a) %.1f us, (b) %.1f us, (b)/(a) %.2f\n", from,
                from + kBlockOrders, a50, b50, a50 > 0 ? b50 / a50 : 0.0);
  }
  const std::vector<double> at_a = fa.Block(kHeldOrders), at_b = fb.Block(kHeldOrders);
  const double a50 = Percentile(at_a, 0.5), a99 = Percentile(at_a, 0.99);
  const double b50 = Percentile(at_b, 0.5), b99 = Percentile(at_b, 0.99);
  std::printf("at %d orders held: (a) median %.1f us, p99 %.1f us; (b) median %.1f us, p99 %.1f us\n",
              kHeldOrders, a50, a99, b50, b99);
  if (a50 > 0 && a99 > 0)
    std::printf("(b)/(a) at %d held: median %.2f %s, p99 %.2f %s\n", kHeldOrders, b50 / a50,
                GoalText(b50 / a50, Goal::at_most, 1.5).c_str(), b99 / a99,
                GoalText(b99 / a99, Goal::at_most, 1.5).c_str());
  for (std::size_t i = 0; i < fa.blocks.size() && i < fb.blocks.size(); ++i)
    std::printf("rate block %zu of %d orders, %d outstanding: (a) %.0f orders/s, (b) %.0f orders/s\n", i + 1,
                kBlockOrders, kOutstanding, fa.blocks[i], fb.blocks[i]);
  if (!fb.blocks.empty()) {
    const double ar = Percentile(fa.blocks, 0.5), br = Percentile(fb.blocks, 0.5);
    std::printf("(b) median of the rate blocks: %.0f orders/s %s, (b)/(a) %.2f\n", br,
                GoalText(br, Goal::at_least, 5000).c_str(), ar > 0 ? br / ar : 0.0);
  }
}

// Resident memory of the process in KiB (0 when it cannot be read).
inline long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace yz::bench
