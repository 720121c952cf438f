// A front lost with requests in flight, for each real plug-in: YZTradeCOM
// loaded by name hosts the CTP, Kingstar or XSpeed plug-in (its stand-in
// beside it), whose front is a relay of the test's own before the simulated
// broker.  After the login the relay passes the session's requests on but
// holds back the broker's answers and returns for them, except those of a
// few requests it lets through (the first order of each batch among them,
// so a batch has a member placed).  Once the relay has passed every request
// on, it closes both its sockets, and every later connection of the
// stand-in as soon as it comes.  Every request is then answered exactly
// once, before the loss is reported and well before the plug-ins' own
// time-out: a held one with the plug-in's front-loss answer, a let-through
// one with its own answer, a batch with a row per member;
// nothing comes for them after the report.  The same with a broker that
// takes only a few requests at a time: those in flight are answered as
// lost, the others, still waiting in the plug-in or refused, once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../plugin_relay.h"
#include "yz/broker/frame.h"
#include "yz/broker/tags.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace {

namespace plat = yz::plat;
namespace sb = yz::sim::broker;
namespace tag = yz::broker::tag;
using yz::broker::Flow;
using yz::broker::Frame;
using yz::broker::Kind;
using yz::sim::PluginEvent;
using yz::sim::PluginFields;
using yz::test::Clock;
using yz::test::Scaled;
using yz::test::WaitUntil;

// The plug-ins' session time-out: what a plug-in leaves unanswered it
// answers then.  The front-loss answers must come well before it.
constexpr int kPluginTimeoutMs = 15000;

// The relay: every frame from the broker is decoded; once Hold is called,
// the answers and returns of the session's requests stay with the relay
// (and go with the cut), unless the request is one passes() lets through.
class HoldingRelay final : public yz::test::FrontRelay {
 public:
  HoldingRelay(std::uint16_t brokerPort, std::function<bool(const Frame&)> passes)
      : FrontRelay(brokerPort), passes_(std::move(passes)) {
    Start();
  }
  ~HoldingRelay() override { Stop(); }

  void Hold() {
    std::lock_guard<std::mutex> hold(m_);
    holding_ = true;
  }
  // Requests passed on to the broker since Hold.
  int Forwarded() const {
    std::lock_guard<std::mutex> hold(m_);
    return forwarded_;
  }
  // Of those, the ones whose answers pass, and the ones whose answer has
  // passed whole (an order's: its return).
  int Released() const {
    std::lock_guard<std::mutex> hold(m_);
    return static_cast<int>(released_.size());
  }
  int ReleasedEnded() const {
    std::lock_guard<std::mutex> hold(m_);
    return static_cast<int>(ended_.size());
  }
  int FramesHeld() const {
    std::lock_guard<std::mutex> hold(m_);
    return held_;
  }
  // Whether the last frame of an answer of kind has reached the stand-in.
  bool Answered(Kind kind) const {
    std::lock_guard<std::mutex> hold(m_);
    return answered_.count(kind) != 0;
  }

 private:
  void Linked() override { up_ = yz::broker::FrameReader{}; }

  void Up(const char* data, std::size_t size) override {
    // Bytes that are no frame: the broker ends the session on them.
    if (up_.feed(data, size) == yz::broker::DecodeStatus::bad) return;
    while (std::optional<Frame> f = up_.next()) {
      if (!yz::broker::kind_is_request(f->kind)) continue;
      std::lock_guard<std::mutex> hold(m_);
      if (!holding_) continue;
      ++forwarded_;
      if (passes_(*f)) released_.insert(f->request_id);
    }
  }

  void Down(plat::SOCKET client, plat::SOCKET broker, std::atomic<bool>& done) override {
    yz::broker::FrameReader reader;
    std::string out;
    char buf[16384];
    while (!Ending(done)) {
      if (!yz::test::WaitReadable(broker, 20)) continue;
      const int n = plat::recv(broker, buf, sizeof buf, 0);
      if (n <= 0 || reader.feed(buf, static_cast<std::size_t>(n)) == yz::broker::DecodeStatus::bad) return;
      while (std::optional<Frame> f = reader.next()) {
        if (!Passes(*f)) continue;
        out.clear();
        if (!yz::broker::encode_frame(*f, &out)) return;
        if (!SendAll(client, out.data(), out.size(), done)) return;
      }
    }
  }

  // Session frames (heartbeats ...) always pass.
  bool Passes(const Frame& f) {
    std::lock_guard<std::mutex> hold(m_);
    const bool answer = f.answer();
    const bool ret = f.flow != Flow::none;
    bool pass = true;
    if (holding_ && (answer || ret)) {
      const std::int64_t id = answer ? f.request_id : f.get_int(tag::order_request_id, 0);
      pass = id != 0 && released_.count(static_cast<std::int32_t>(id)) != 0;
      if (!pass) {
        ++held_;
      } else if ((answer && f.last()) || f.kind == Kind::ret_order || f.kind == Kind::sec_ret_order) {
        ended_.insert(static_cast<std::int32_t>(id));
      }
    }
    if (pass && answer && f.last()) answered_.insert(f.kind);
    return pass;
  }

  const std::function<bool(const Frame&)> passes_;
  yz::broker::FrameReader up_;
  mutable std::mutex m_;
  bool holding_ = false;
  int forwarded_ = 0;
  int held_ = 0;
  std::set<std::int32_t> released_, ended_;
  std::set<Kind> answered_;
};

// One COM_Send: its records, and how many of them the relay lets through.
struct Ask {
  int func = 0;
  std::vector<PluginFields> records;
  int passing = 0;
  bool batch = false;
};

struct LossRoad {
  yz::test::Road road;
  std::vector<Ask> mix;  // the requests in flight, in turn
  Ask released;          // sent twice among them; its answer passes
  // Answers the plug-in asks for by itself after the steps before orders,
  // to wait for before the hold.
  std::vector<Kind> settle;
  // Whether the relay lets the answers of a request frame through.
  std::function<bool(const Frame&)> passes;
  // The text of the answer to a held request of func sent as req.
  std::function<std::string(int func, int req)> lostText;
  // A batch is answered with a row per member (else as any held request).
  bool batchRows = true;
  // Requests still waiting to be sent may be answered at the loss as those
  // in flight (else they are sent, and refused, once the front has gone).
  bool lostQueued = false;
};

std::string SharedLostText(int func, int req) {
  char text[128];
  std::snprintf(text, sizeof text, "前置断开，请求未应答(功能号%d，请求号%d)", func, req);
  return text;
}

Ask One(const yz::test::Step& s, int passing = 0) { return {s.func, {s.fields}, passing, false}; }

// Below the bid, so the order rests; small margin, so the account pays for
// a few hundred.
const PluginFields kMealRest = {
    {"ContractCode", "m2605"}, {"ExchangeNum", "98"},    {"BSType", "1"},          {"OCType", "1"},
    {"HedgeType", "1"},        {"MarketOrderType", "0"}, {"EntrustPrice", "2990"}, {"EntrustAmount", "1"}};

// A batch of three orders; the first (two lots) is let through, so it is
// placed before the front goes.
Ask Batch(int func) {
  Ask a{func, {}, 1, true};
  for (const char* sno : {"1", "2", "3"}) {
    PluginFields f = kMealRest;
    if (a.records.empty()) {
      for (auto& [name, value] : f)
        if (name == "EntrustAmount") value = "2";
    }
    f.push_back({"SNO", sno});
    a.records.push_back(f);
  }
  return a;
}

bool PlacedMember(const Frame& f) { return f.kind == Kind::order_insert && f.get_int(tag::volume) == 2; }

LossRoad CtpLoss() {
  LossRoad r{yz::test::CtpRoad(), {}, {}, {}, {}, {}};
  r.mix = {One({12291, kMealRest}), One(r.road.funds), Batch(12353),
           One({12315, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}, {"HedgeType", "1"}}})};
  r.released = One({12302, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}}}, 1);
  // The idle pass loads the orders and the positions once the
  // instruments are in; an order sent while they load would wait for them.
  r.settle = {Kind::qry_order, Kind::qry_position};
  r.passes = [](const Frame& f) { return f.kind == Kind::qry_position_detail || PlacedMember(f); };
  // CTP answers what it had pending with the shared front-loss text, as the
  // others do; a batch once, with its placed member's row and the text in
  // the others'.  The loss report carries the reason.
  r.lostText = SharedLostText;
  // Every request pending, sent or not, unless the worker sent it (and the
  // stand-in refused it) before the loss came through.
  r.lostQueued = true;
  return r;
}

LossRoad KsftLoss() {
  LossRoad r{yz::test::KsftRoad(), {}, {}, {}, {}, {}};
  r.mix = {One({4099, kMealRest}), One(r.road.funds), Batch(4351), One({4104, {}})};
  r.released = One({4106, {}}, 1);
  r.passes = [](const Frame& f) { return f.kind == Kind::qry_order || PlacedMember(f); };
  r.lostText = SharedLostText;
  // The same rule as CTP's: every request pending, sent or not.
  r.lostQueued = true;
  return r;
}

LossRoad XSpeedLoss() {
  LossRoad r{yz::test::XSpeedRoad(), {}, {}, {}, {}, {}};
  r.mix = {One(r.road.order), One(r.road.funds), One({1296, {{"ExchangeNum", "1"}}})};
  r.released = One({1281, {{"ExchangeNum", "1"}}}, 1);
  r.passes = [](const Frame& f) { return f.kind == Kind::sec_qry_holding; };
  r.lostText = SharedLostText;
  r.lostQueued = true;
  return r;
}

LossRoad (*const kRoads[])() = {&CtpLoss, &KsftLoss, &XSpeedLoss};

// The session's transcript, shown when the test fails.
class Transcript {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_);
    lines_.push_back(line);
  }
  void Show(std::size_t last) {
    std::lock_guard<std::mutex> hold(m_);
    const std::size_t from = lines_.size() > last ? lines_.size() - last : 0;
    if (from > 0) std::printf("  | ... %zu lines before\n", from);
    for (std::size_t i = from; i < lines_.size(); ++i) std::printf("  | %s\n", lines_[i].c_str());
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// pred within ms (not stretched again), polled every millisecond.
template <class Pred>
bool WaitWithin(Pred&& pred, long long ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Sent {
  int req = 0;
  Ask ask;
};

// Whether anything came for req: its answer, a part of it, its time-out.
bool Has(const std::vector<PluginEvent>& events, int req) {
  return std::any_of(events.begin(), events.end(),
                     [req](const PluginEvent& e) { return e.what != 'D' && e.req == req; });
}
// Whether its answer (or its time-out) came.
bool Ended(const std::vector<PluginEvent>& events, int req) {
  return std::any_of(events.begin(), events.end(),
                     [req](const PluginEvent& e) { return (e.what == 'L' || e.what == 'T') && e.req == req; });
}

// The broker's limit of requests in flight in the queued cases.
constexpr int kLimit = 4;

class FrontLossEndToEnd : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {
 protected:
  static void TearDownTestSuite() {
    for (std::unique_ptr<yz::sim::PluginHost>& h : hosts_) h.reset();
  }
  // The host of the road's plug-in: one per plug-in for the program (the
  // plug-in copied and loaded once, and kept loaded, as in the terminal),
  // its lines into the running case's transcript.  Null (a failure added)
  // when it does not open.
  static yz::sim::PluginHost* HostOf(std::size_t road, const yz::sim::PluginSetup& plugin) {
    std::unique_ptr<yz::sim::PluginHost>& h = hosts_[road];
    if (h) return h.get();
    h = std::make_unique<yz::sim::PluginHost>(
        [](const std::string& line) {
          std::lock_guard<std::mutex> hold(transcript_lock_);
          if (transcript_ != nullptr) transcript_->Add(line);
        },
        plugin);
    std::string error;
    if (h->Open(&error)) return h.get();
    ADD_FAILURE() << error;
    h.reset();
    return nullptr;
  }
  // The running case's transcript, shown when it fails.
  class Showing {
   public:
    Showing() { Set(&transcript); }
    ~Showing() {
      Set(nullptr);
      if (::testing::Test::HasFailure()) transcript.Show(400);
    }
    Showing(const Showing&) = delete;
    Showing& operator=(const Showing&) = delete;
    Transcript transcript;

   private:
    static void Set(Transcript* t) {
      std::lock_guard<std::mutex> hold(transcript_lock_);
      transcript_ = t;
    }
  };

  // limit: the broker's limit of requests in flight (0: none).  Under one
  // the requests past it wait in the plug-in (or are refused at once), and
  // nothing is let through.
  void Run(int limit);

  static std::unique_ptr<yz::sim::PluginHost> hosts_[3];
  static std::mutex transcript_lock_;
  static Transcript* transcript_;
};

std::unique_ptr<yz::sim::PluginHost> FrontLossEndToEnd::hosts_[3];
std::mutex FrontLossEndToEnd::transcript_lock_;
Transcript* FrontLossEndToEnd::transcript_ = nullptr;

TEST_P(FrontLossEndToEnd, EveryRequestInFlightIsAnsweredOnce) { Run(0); }

// The front goes while a few requests are in flight and the others wait
// behind the limit: each is answered once, those in flight with the
// front-loss answer before the report.
TEST_P(FrontLossEndToEnd, RequestsWaitingBehindTheLimitAreAnsweredOnce) { Run(kLimit); }

void FrontLossEndToEnd::Run(int limit) {
  const auto [roadIndex, inFlight] = GetParam();
  LossRoad road = kRoads[roadIndex]();
  if (limit > 0) {
    road.road.scenario += "\nlimits in_flight=" + std::to_string(limit) + "\n";
    road.passes = [](const Frame&) { return false; };
    road.released.passing = 0;
    for (Ask& a : road.mix) a.passing = 0;
  }
  const Showing showing;
  yz::sim::PluginHost* host = HostOf(roadIndex, road.road.plugin);
  ASSERT_NE(host, nullptr);
  std::string error;
  sb::BrokerOptions options;
  options.scenario = road.road.scenario;
  sb::Broker broker(options);
  ASSERT_TRUE(broker.start(&error)) << error;
  HoldingRelay relay(broker.port(0), road.passes);
  ASSERT_TRUE(relay.ok());

  yz::sim::PluginSession s(*host, road.road.account);
  ASSERT_EQ(s.Open({{"127.0.0.1", relay.port()}}), road.road.plugin.connectOk);
  ASSERT_TRUE(s.Opened());
  ASSERT_EQ(s.Connect(), 1);
  std::vector<yz::test::Step> steps = {{256, road.road.login}};
  steps.insert(steps.end(), road.road.before.begin(), road.road.before.end());
  for (const yz::test::Step& step : steps) {
    const std::optional<PluginEvent> e = s.Request(step.func, step.fields, Scaled(yz::test::kWaitMs));
    ASSERT_TRUE(e.has_value()) << "no answer to " << step.func;
    ASSERT_EQ(e->err, 0) << step.func << ": " << e->text;
  }
  for (Kind k : road.settle) ASSERT_TRUE(WaitUntil([&] { return relay.Answered(k); })) << yz::broker::kind_name(k);

  // The requests in flight.
  relay.Hold();
  std::vector<Sent> sent;
  int frames = 0, passing = 0;
  for (int i = 0; i < inFlight; ++i) {
    const bool released = i == 1 || i == inFlight / 2 + 1;
    const Ask& ask = released ? road.released : road.mix[static_cast<std::size_t>(i) % road.mix.size()];
    const int req = s.SendRecords(ask.func, ask.records);
    ASSERT_GT(req, 0) << ask.func;
    sent.push_back({req, ask});
    frames += static_cast<int>(ask.records.size());
    passing += ask.passing;
  }
  const int forwarded = limit > 0 ? std::min(frames, limit) : frames;
  ASSERT_TRUE(WaitUntil([&] { return relay.Forwarded() >= forwarded; }))
      << relay.Forwarded() << " of " << forwarded << " requests reached the broker";
  ASSERT_TRUE(WaitUntil([&] { return relay.ReleasedEnded() >= passing; }))
      << relay.ReleasedEnded() << " of " << passing << " let-through answers passed";
  EXPECT_EQ(relay.Forwarded(), forwarded) << "more requests reached the broker than it takes";
  EXPECT_EQ(relay.Released(), passing);
  // The let-through answers of whole requests reach the host first; no
  // other request has its answer yet.
  for (const Sent& q : sent) {
    if (q.ask.passing == 0 || q.ask.batch) continue;
    EXPECT_TRUE(s.WaitAnswer(q.req, Scaled(yz::test::kWaitMs)).has_value()) << q.req;
  }
  // (Past the limit an order may be refused at once.)
  const std::vector<PluginEvent> before = s.Events();
  for (const Sent& q : sent) {
    if (limit == 0 && (q.ask.passing == 0 || q.ask.batch)) {
      EXPECT_FALSE(Has(before, q.req)) << "answered in flight: " << q.req;
    }
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The cut.
  relay.Cut();
  const Clock::time_point cut = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !relay.Joined(); }));
  auto allAnswered = [&] {
    const std::vector<PluginEvent> events = s.Events();
    if (std::none_of(events.begin(), events.end(), [](const PluginEvent& e) { return e.what == 'D'; })) return false;
    return std::all_of(sent.begin(), sent.end(), [&](const Sent& q) { return Ended(events, q.req); });
  };
  const bool answered = WaitWithin(allAnswered, yz::test::PromptMs(yz::test::kWaitMs, kPluginTimeoutMs));
  const long long answeredMs = yz::test::MsSince(cut);
  EXPECT_TRUE(answered) << "not every request answered and the loss reported within " << answeredMs << " ms";

  // A request after the report: once its answer is in, whatever the
  // plug-in had to say before it has been said.
  const int after = s.Send(road.road.funds.func, road.road.funds.fields);
  ASSERT_GT(after, 0);
  EXPECT_TRUE(s.WaitAnswer(after, Scaled(yz::test::kWaitMs)).has_value()) << "no answer after the loss";

  const std::vector<PluginEvent> events = s.Events();
  std::size_t lostAt = events.size();
  int reports = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].what != 'D') continue;
    if (reports++ == 0) lostAt = i;
  }
  EXPECT_EQ(reports, 1) << "loss reports";
  // Under the limit: how many answers (batch rows) told of the loss, and
  // how many came otherwise, before the report or after it.
  int toldLost = 0;
  for (const Sent& q : sent) {
    SCOPED_TRACE("request " + std::to_string(q.req) + ", function " + std::to_string(q.ask.func));
    // Its answer, and the parts of a long one before it.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].req != q.req) continue;
      if (events[i].what == 'P') {
        EXPECT_LT(i, lostAt) << "a part after the loss report";
      } else if (events[i].what != 'D') {
        at.push_back(i);
      }
    }
    if (at.size() != 1) {
      ADD_FAILURE() << at.size() << " answers";
      continue;
    }
    const PluginEvent& e = events[at[0]];
    EXPECT_EQ(e.what, 'L');
    EXPECT_TRUE(e.answer) << "delivered as an answer to a request outstanding";
    const std::string lost = road.lostText(q.ask.func, q.req);
    if (limit > 0) {
      // In flight: told of the loss, before the report; waiting: refused,
      // before the report or after it.
      const auto told = [&](const std::string& text) {
        if (text != lost) return 0;
        EXPECT_LT(at[0], lostAt) << "the loss told after its report";
        return 1;
      };
      if (q.ask.batch && e.err == 0) {
        EXPECT_EQ(e.records.size(), q.ask.records.size()) << "rows";
        for (std::size_t i = 0; i < e.records.size(); ++i) {
          EXPECT_EQ(e.Get("ErrorCode", i), "-1") << "row " << i;
          toldLost += told(e.Get("ErrorMsg", i));
        }
      } else {
        EXPECT_LT(e.err, 0);
        toldLost += told(e.text);
      }
      continue;
    }
    EXPECT_LT(at[0], lostAt) << "answered after the loss report";
    if (q.ask.batch && road.batchRows) {
      EXPECT_EQ(e.err, 0) << e.text;
      EXPECT_EQ(e.records.size(), q.ask.records.size()) << "rows";
      for (std::size_t i = 0; i < e.records.size(); ++i) {
        EXPECT_EQ(e.Get("SNO", i), std::to_string(i + 1));
        if (static_cast<int>(i) < q.ask.passing) {
          EXPECT_EQ(e.Get("ErrorCode", i), "1") << "the placed order's row";
        } else {
          EXPECT_EQ(e.Get("ErrorCode", i), "-1") << "row " << i;
          EXPECT_EQ(e.Get("ErrorMsg", i), lost) << "row " << i;
        }
      }
    } else if (q.ask.passing > 0 && !q.ask.batch) {
      EXPECT_EQ(e.err, 0) << e.text;
    } else {
      EXPECT_EQ(e.err, -1);
      EXPECT_EQ(e.text, lost);
    }
  }
  if (limit > 0 && road.lostQueued) {
    EXPECT_GT(toldLost, 0) << "answers told of the loss";
  } else if (limit > 0) {
    EXPECT_EQ(toldLost, forwarded) << "answers of requests in flight";
  }
  std::printf("%s, %d sent%s (%d requests to the broker, %d answers held): answered %lld ms after the cut\n",
              yz::test::RoadName(roadIndex).c_str(), inFlight, limit > 0 ? " past the limit" : "", forwarded,
              relay.FramesHeld(), answeredMs);
}

INSTANTIATE_TEST_SUITE_P(Plugins, FrontLossEndToEnd,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2}),
                                            ::testing::Values(8, 64, 256)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& p) {
                           return yz::test::RoadName(std::get<0>(p.param)) + "_" +
                                  std::to_string(std::get<1>(p.param));
                         });

}  // namespace
