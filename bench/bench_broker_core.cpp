// The simulated broker's core alone, with 100 to 100,000 orders resting in
// its book: an order that rests at a price somewhere in the book together
// with an order that takes the best price, an order that rests and is
// cancelled by its id, and one account's order and trade queries.  The cost
// per order must not grow with the orders held: each figure at 100,000 is
// printed as a ratio of the one at 100, beside its goal.
//
// The resting orders are buys and sells of other investors, ten to a price
// level.  They and the measured orders are closes against large positions,
// so an order's funds check and a fill's lots stay the same size, and a
// fill does the same work whichever order it takes, at every size.  Each
// benchmark runs a fixed number of iterations, so the core's flows and
// trades grow alike at every size; enough of them that the growth of the
// order indexes held at 100,000 (a rehash of all their entries) spreads as
// it does over a day, not over a few thousand orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "yz/broker/tags.h"
#include "yz/sim/broker/core.h"

namespace {

namespace sb = yz::sim::broker;
namespace bk = yz::broker;
namespace tag = yz::broker::tag;

constexpr std::int64_t kSizes[] = {100, 1000, 10000, 100000};
constexpr int kIterations = 30000;
constexpr int kPerLevel = 10;
constexpr int kMid = 100000;
constexpr int kBackground = 8;  // investors holding the resting orders

// Drops every frame but keeps the order id of the last order accepted.
class Discard : public sb::CoreSink {
 public:
  void deliver(std::int64_t, const bk::Frame& frame) override {
    if (frame.answer() && frame.kind == bk::Kind::order_insert) last_sys = frame.get_text(tag::order_sys_id);
  }
  std::string last_sys;
};

std::string Scenario() {
  std::string s =
      "day 20261215\nfront tcp\nexchange EX EX\n"
      "instrument bk exchange=EX multiplier=1 tick=1 upper=1000000 lower=1 max=100 margin=0.1 "
      "last=100000 depth=0\n";
  auto account = [&](const std::string& id, const char* extra) {
    s += "user " + id + " broker=1 password=pw\ninvestor " + id + " broker=1 user=" + id +
         " balance=1000000000000000\n" + extra;
  };
  account("buyer", "position buyer bk short 100000000 price=100000\n");
  account("seller", "position seller bk long 100000000 price=100000\n");
  account("asker", "");
  for (int i = 0; i < kBackground; ++i) {
    const std::string w = "w" + std::to_string(i);
    account(w, ("position " + w + " bk short 100000000 price=100000\nposition " + w +
                " bk long 100000000 price=100000\n")
                   .c_str());
  }
  return s;
}

// A core holding n resting orders, half bids below kMid and half asks above
// it, and the sessions of the measured investors.
class Book {
 public:
  explicit Book(std::int64_t resting) {
    std::string error;
    if (!core_.load_scenario(Scenario(), &error)) {
      std::fprintf(stderr, "scenario: %s\n", error.c_str());
      std::abort();
    }
    buyer_ = Login("buyer");
    seller_ = Login("seller");
    asker_ = Login("asker");
    std::vector<std::int64_t> background;
    for (int i = 0; i < kBackground; ++i) background.push_back(Login("w" + std::to_string(i)));
    levels_ = static_cast<int>(std::max<std::int64_t>(1, resting / 2 / kPerLevel));
    for (std::int64_t i = 0; i < resting; ++i) {
      const bool buy = i % 2 == 0;
      const int level = static_cast<int>((i / 2) % levels_);
      Insert(background[static_cast<std::size_t>(i % kBackground)], buy, 1,
             buy ? kMid - 1 - level : kMid + 1 + level);
    }
    // The queried account: a few orders resting, a few filled.
    for (int i = 0; i < 10; ++i) Insert(asker_, false, 0, kMid + 1 + levels_ + i);
    for (int i = 0; i < 10; ++i) Insert(asker_, true, 0, kMid + 1);
  }

  std::int64_t Login(const std::string& id) {
    const std::int64_t sid = core_.open_session(1);
    bk::Frame f(bk::Kind::login, next_id_++);
    f.add(tag::broker_id, "1").add(tag::user_id, id).add(tag::password, "pw");
    core_.handle(sid, f);
    return sid;
  }

  void Insert(std::int64_t sid, bool buy, int offset, int price) {
    bk::Frame f(bk::Kind::order_insert, next_id_++);
    f.add(tag::instrument_id, "bk").add(tag::direction, buy ? 0 : 1).add(tag::offset, offset);
    f.add_real(tag::price, price).add(tag::volume, 1);
    core_.handle(sid, f);
  }

  // A buy close resting at a price level somewhere among the bids.
  void RestAnywhere() { Insert(buyer_, true, 1, kMid - 1 - static_cast<int>(Next() % levels_)); }
  // A sell close taking the best bid.
  void TakeBest() { Insert(seller_, false, 1, 1); }
  // A buy close resting somewhere among the bids, cancelled by its order id.
  void RestAndCancel() {
    RestAnywhere();
    bk::Frame f(bk::Kind::order_action, next_id_++);
    f.add(tag::order_sys_id, sink_.last_sys).add(tag::action, 0);
    core_.handle(buyer_, f);
  }
  void Query() {
    for (bk::Kind k : {bk::Kind::qry_order, bk::Kind::qry_trade}) {
      bk::Frame f(k, next_id_++);
      core_.handle(asker_, f);
    }
  }

 private:
  std::uint64_t Next() {
    x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
    return x_;
  }

  Discard sink_;
  sb::Core core_{&sink_};
  std::int64_t buyer_ = 0, seller_ = 0, asker_ = 0;
  int levels_ = 1;
  std::int32_t next_id_ = 1;
  std::uint64_t x_ = 0x9e3779b97f4a7c15ull;
};

void BM_InsertMatch(benchmark::State& state) {
  Book book(state.range(0));
  for (auto _ : state) {
    book.RestAnywhere();
    book.TakeBest();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_InsertCancel(benchmark::State& state) {
  Book book(state.range(0));
  for (auto _ : state) book.RestAndCancel();
  state.SetItemsProcessed(state.iterations());
}

void BM_QueryAccount(benchmark::State& state) {
  Book book(state.range(0));
  for (auto _ : state) book.Query();
  state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes) b->Arg(n);
  b->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_InsertMatch)->Apply(Sizes);
BENCHMARK(BM_InsertCancel)->Apply(Sizes);
BENCHMARK(BM_QueryAccount)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    // The first benchmark would also pay for growing the heap to what the
    // core's flows take; a round beforehand pays it for all.
    Book warm(kSizes[0]);
    for (int i = 0; i < kIterations; ++i) warm.RestAnywhere(), warm.TakeBest();
  }
  yz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* what[][2] = {{"BM_InsertMatch", "insert and match (two orders)"},
                           {"BM_InsertCancel", "insert and cancel"},
                           {"BM_QueryAccount", "order and trade query of one account"}};
  for (const auto& [name, text] : what) {
    auto at = [&](std::int64_t n) {
      return reporter.Time(std::string(name) + "/" + std::to_string(n) +
                           "/iterations:" + std::to_string(kIterations));
    };
    const double small = at(kSizes[0]), large = at(kSizes[3]);
    if (small <= 0 || large <= 0) continue;
    const double ratio = large / small;
    std::printf("%s: %.2f us at %lld resting orders, %.2f us at %lld: %.2fx %s\n", text, small,
                static_cast<long long>(kSizes[0]), large, static_cast<long long>(kSizes[3]), ratio,
                yz::bench::GoalText(ratio, yz::bench::Goal::at_most, 1.5).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
