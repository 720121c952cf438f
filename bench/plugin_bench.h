// What the plug-in benchmarks share: the world their orders trade in, a
// broker of its own per road, a counter that wakes the sender and the
// percentiles of the single orders.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace yz::bench
