// Order records for the pack benchmarks, several data sets of them, and the
// round-robin timing and memcpy baseline the comparison programs share.
//
// A record has the ten fields an order answer carries: code, GBK name (some
// names hold a character whose trail byte is 0x7C, which the pack stores
// escaped), exchange, side, price and amount (written "%.2f"), entrust
// number, order id (a few hold a bare '|'), front and session ids.  Each data
// set is drawn from its own seed, so no two sets share their bytes, and the
// programs take the sets in turn.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kRecords = 1000;
inline constexpr int kFields = 10;
inline constexpr int kDataSets = 8;

inline const char* const kNames[kFields] = {"StockCode",     "StockName", "ExchangeType", "BSType",   "EntrustPrice",
                                            "EntrustAmount", "EntrustNo", "OrderID",      "FrontID", "SessionID"};

// One name in GBK (the pack's text) and in UTF-8 (the JSON text).
struct Name {
  const char* gbk;
  const char* utf8;
};

// u8 literals are UTF-8 whatever the execution character set; the narrow
// ones are GBK in this build.
#define BENCH_NAME(text) Name{text, reinterpret_cast<const char*>(u8##text)}
inline const Name kStockNames[] = {
    BENCH_NAME("浦发银行"), BENCH_NAME("中国平安"), BENCH_NAME("贵州茅台"), BENCH_NAME("招商银行"),
    BENCH_NAME("万科A"),    BENCH_NAME("宁德时代"), BENCH_NAME("比亚迪"),   BENCH_NAME("中信证券"),
    BENCH_NAME("格力电器"), BENCH_NAME("五粮液"),   BENCH_NAME("東方证券"), BENCH_NAME("億晶光电"),
    BENCH_NAME("遼寧成大"), BENCH_NAME("工商银行"), BENCH_NAME("长江电力"), BENCH_NAME("紫金矿业"),
};
#undef BENCH_NAME
inline constexpr int kStockNameCount = sizeof(kStockNames) / sizeof(kStockNames[0]);

struct Order {
  char code[8];
  const Name* name;
  const char* exchange;
  const char* side;
  double price;
  double amount;
  int entrustNo;
  char orderId[24];
  int frontId;
  int sessionId;
};

using DataSet = std::vector<Order>;

// One record of the order's ten fields, as a sender fills a pack (any pack
// with the hub's field setters).
template <class Pack>
void AddOrder(Pack& p, const Order& o) {
  p.NewRecord();
  p.SetFieldValue(kNames[0], o.code);
  p.SetFieldValue(kNames[1], o.name->gbk);
  p.SetFieldValue(kNames[2], o.exchange);
  p.SetFieldValue(kNames[3], o.side);
  p.SetFieldDouble(kNames[4], o.price, 2);
  p.SetFieldDouble(kNames[5], o.amount, 2);
  p.SetFieldInt(kNames[6], o.entrustNo);
  p.SetFieldValue(kNames[7], o.orderId);
  p.SetFieldInt(kNames[8], o.frontId);
  p.SetFieldInt(kNames[9], o.sessionId);
  p.AddRecord();
}

// A small deterministic generator (xorshift), so every run sees the same sets.
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<std::uint32_t>(s_ >> 11);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint64_t s_;
};

inline DataSet MakeDataSet(int seed) {
  Random rnd(static_cast<std::uint64_t>(seed) + 1);
  static const char* const kPrefixes[] = {"600", "601", "603", "000", "002", "300"};
  DataSet set(kRecords);
  // Three sessions per data set.
  const unsigned sessionBase = rnd.Next() & 0x3FFFFFFF;
  for (int i = 0; i < kRecords; ++i) {
    Order& o = set[static_cast<size_t>(i)];
    const int prefix = rnd.Below(6);
    std::snprintf(o.code, sizeof o.code, "%s%03d", kPrefixes[prefix], rnd.Below(1000));
    o.name = &kStockNames[rnd.Below(kStockNameCount)];
    o.exchange = prefix < 3 ? "1" : "2";
    o.side = rnd.Below(2) ? "B" : "S";
    // Prices in cents, some large; amounts in lots of 100 shares, with odd
    // lots now and then.
    const int cents = rnd.Below(8) == 0 ? 100000 + rnd.Below(200000) : 100 + rnd.Below(9900);
    o.price = cents / 100.0;
    o.amount = rnd.Below(10) == 0 ? 1 + rnd.Below(99) : 100.0 * (1 + rnd.Below(500));
    o.entrustNo = 10000000 + seed * 100000 + i * 7 + rnd.Below(7);
    // Order ids count up per session, as a terminal hands them out; a few
    // come from a source whose ids hold a '|'.
    const int session = rnd.Below(3);
    if (rnd.Below(50) == 0)
      std::snprintf(o.orderId, sizeof o.orderId, "A|%08d", rnd.Below(100000000));
    else
      std::snprintf(o.orderId, sizeof o.orderId, "%012d", 100000 * (session + 1) + i);
    o.frontId = 1 + (seed + session) % 9;
    o.sessionId = static_cast<int>(sessionBase + 7919u * static_cast<unsigned>(session));
  }
  return set;
}

inline const std::vector<DataSet>& DataSets() {
  static const std::vector<DataSet> sets = [] {
    std::vector<DataSet> s;
    for (int i = 0; i < kDataSets; ++i) s.push_back(MakeDataSet(i));
    return s;
  }();
  return sets;
}

// Round-robin timing: every round runs each contender once, in turn, so that
// a slow spell of the machine touches all of them alike; each figure is the
// median over the rounds.
class RoundRobin {
 public:
  // run: one pass; its result is folded into a sink so that nothing is
  // optimised away.
  void Add(std::string name, std::function<std::uint64_t()> run) {
    contenders_.push_back({std::move(name), std::move(run), {}});
  }

  void Run(int rounds, int warmup) {
    for (int r = 0; r < warmup + rounds; ++r) {
      for (Contender& c : contenders_) {
        const auto t0 = std::chrono::steady_clock::now();
        sink_ += c.run();
        const auto t1 = std::chrono::steady_clock::now();
        if (r >= warmup) c.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      }
    }
  }

  // Median ns of one pass.
  double Median(const std::string& name) const {
    for (const Contender& c : contenders_) {
      if (c.name != name) continue;
      std::vector<double> v = c.ns;
      std::sort(v.begin(), v.end());
      return v.empty() ? 0 : v[v.size() / 2];
    }
    return 0;
  }

  std::uint64_t Sink() const { return sink_; }

 private:
  struct Contender {
    std::string name;
    std::function<std::uint64_t()> run;
    std::vector<double> ns;
  };
  std::vector<Contender> contenders_;
  std::uint64_t sink_ = 0;
};

// The memcpy baseline: each piece copied into dst (room for the longest),
// a byte of each folded into the result.
inline std::uint64_t CopyEach(const std::vector<std::string>& pieces, std::vector<char>& dst) {
  std::uint64_t sum = 0;
  for (const std::string& b : pieces) {
    std::memcpy(dst.data(), b.data(), b.size());
    sum += static_cast<unsigned char>(dst[b.size() / 2]);
  }
  return sum;
}

// Rounds from the only argument (default 41); --help prints the usage and
// ends the program with 0, anything else but a number of rounds with 2.
inline int RoundsFrom(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "bench";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  const auto usage = [&](std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [ROUNDS]\n\n"
                 "Runs each measurement ROUNDS times (default 41), ours and the reference in turn, and\n"
                 "prints the medians, their ratios and the goals (MISSED beside a ratio that misses its\n"
                 "goal).  Pin it to one core: taskset -c 1 %s\n",
                 program, program);
  };
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    std::exit(0);
  }
  char* end = nullptr;
  const long n = argc > 1 ? std::strtol(argv[1], &end, 10) : 41;
  if (argc > 2 || (argc > 1 && (end == argv[1] || *end != '\0' || n <= 0 || n > 1000000))) {
    std::fprintf(stderr, "%s: %s is not a number of rounds\n", program, argc > 2 ? argv[2] : argv[1]);
    usage(stderr);
    std::exit(2);
  }
  return static_cast<int>(n);
}

}  // namespace bench
