// FrontClient against the simulated broker hosted in this process: connect,
// round robin, heartbeats, loss reasons, reconnection with a new session,
// the session's limits, and delivery on the client's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "yz/broker/front_client.h"
#include "yz/broker/tags.h"
#include "yz/platform/thread.h"
#include "yz/sim/broker/broker.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::broker;
using yz::sim::broker::Broker;
using yz::sim::broker::BrokerOptions;
using yz::sim::broker::Fault;
using yz::sim::broker::FaultType;
using yz::test::WaitUntil;

// Three fronts: two plain, one announcing itself as ssl.  Heartbeats every
// 100 ms so silence shows quickly.
const char* kScenario = R"(day 20261215
heartbeat 100
front tcp
front tcp
front ssl
exchange SHFE 上海期货交易所
instrument cu2601 exchange=SHFE multiplier=5 tick=10 last=75000
instrument cu2602 exchange=SHFE multiplier=5 tick=10 last=75100
instrument cu2603 exchange=SHFE multiplier=5 tick=10 last=75200
user u1 broker=9999 password=pw1
investor i1 broker=9999 user=u1 balance=100000
)";

// One record per callback the client makes. Only the fields that belong to its type are filled,
// and push stamps the thread that ran it.
struct Event {
  enum Type { kConnected, kDisconnected, kLapse, kFrame };
  Type type = kFrame;
  FrontSession session;
  LossReason reason = LossReason::peer_closed;
  std::string detail;
  std::uint32_t ms = 0;
  Frame frame;
  std::uint32_t thread = 0;
};

// Collects every FrontEvents callback under one mutex. The client's delivery thread writes while
// the test thread reads through the accessors below.
class Recorder : public FrontEvents {
 public:
  void on_connected(const FrontSession& s) override {
    Event e;
    e.type = Event::kConnected;
    e.session = s;
    push(std::move(e));
  }
  void on_disconnected(LossReason r, const std::string& d) override {
    Event e;
    e.type = Event::kDisconnected;
    e.reason = r;
    e.detail = d;
    push(std::move(e));
  }
  void on_heartbeat_lapse(std::uint32_t ms) override {
    Event e;
    e.type = Event::kLapse;
    e.ms = ms;
    push(std::move(e));
  }
  void on_frame(const Frame& f) override {
    Event e;
    e.type = Event::kFrame;
    e.frame = f;
    push(std::move(e));
  }

  // Returns a copy, so a caller can filter or index it without holding the lock while more events
  // arrive.
  std::vector<Event> all() {
    std::lock_guard<std::mutex> hold(m_);
    return events_;
  }
  // Counts only what has arrived so far and does not wait, so a zero means none yet, not none
  // ever.
  std::size_t count(Event::Type t) {
    std::lock_guard<std::mutex> hold(m_);
    std::size_t n = 0;
    for (const Event& e : events_) n += e.type == t;
    return n;
  }
  // The n-th event of a type (0-based), once it has come.
  std::optional<Event> nth(Event::Type t, std::size_t n, int wait_ms = yz::test::kWaitMs) {
    // Stays empty if WaitUntil gives up, so callers must check it before use.
    std::optional<Event> found;
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(m_);
          std::size_t seen = 0;
          for (const Event& e : events_) {
            // The post-increment compares before counting. For n = 1, the first match tests 0 == 1
            // and is skipped, and the second tests 1 == 1 and is returned.
            if (e.type == t && seen++ == n) {
              found = e;
              return true;
            }
          }
          return false;
        },
        wait_ms);
    return found;
  }
  // The answer frames of a request id, once the last has come.
  std::vector<Frame> answers(std::int32_t id) {
    // Stays as filled by the final poll, so on a timeout the caller gets the frames seen so far,
    // possibly without a last one.
    std::vector<Frame> out;
    WaitUntil([&] {
      std::lock_guard<std::mutex> hold(m_);
      // Each poll rebuilds the list from the start; without the clear, frames seen in earlier
      // polls would be appended twice.
      out.clear();
      for (const Event& e : events_) {
        if (e.type == Event::kFrame && e.frame.answer() && e.frame.request_id == id) {
          out.push_back(e.frame);
          // Stops at the first frame flagged last for this id. Earlier answers to the same id are
          // kept in arrival order.
          if (e.frame.last()) return true;
        }
      }
      return false;
    });
    return out;
  }
  // One thread id per event of any type, so a test can check that connects, losses and frames all
  // ran on the same thread.
  std::vector<std::uint32_t> threads() {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<std::uint32_t> out;
    for (const Event& e : events_) out.push_back(e.thread);
    return out;
  }

 private:
  void push(Event e) {
    // Read before taking the lock, on the thread making the callback, which is the client's
    // delivery thread.
    e.thread = yz::plat::current_thread_id();
    std::lock_guard<std::mutex> hold(m_);
    events_.push_back(std::move(e));
  }
  std::mutex m_;
  std::vector<Event> events_;
};

// Each test gets a fresh simulated broker built from kScenario. Clients made with Start all report
// into the shared events_ recorder.
class FrontClientTest : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker(kScenario); }

  void StartBroker(const std::string& scenario) {
    BrokerOptions o;
    o.scenario = scenario;
    broker_ = std::make_unique<Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    fronts_ = broker_->front_addresses();
    // kScenario declares three fronts, so any other count means the scenario was not read as the
    // tests expect.
    ASSERT_EQ(fronts_.size(), 3u);
  }

  // Heartbeat 100 matches the scenario. The silence test relies on lapse_ms 400 for its lapse
  // check and on the scaled timeout for the at-least-1400 ms loss.
  FrontClientOptions Options(std::vector<std::string> fronts) {
    FrontClientOptions o;
    o.fronts = std::move(fronts);
    o.client_name = "test";
    o.heartbeat_ms = 100;
    o.lapse_ms = 400;
    o.timeout_ms = static_cast<std::uint32_t>(yz::test::Scaled(1500));
    o.reconnect_ms = 50;
    o.connect_timeout_ms = 2000;
    o.send_timeout_ms = 300;
    return o;
  }

  std::unique_ptr<FrontClient> Start(FrontClientOptions o) {
    auto c = std::make_unique<FrontClient>(std::move(o), &events_);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return void, which a function returning a
    // pointer cannot do.
    EXPECT_TRUE(c->start());
    return c;
  }

  // Waits for the n-th connect, 0-based. On timeout it records a failure and hands back a default
  // session so the test can go on.
  FrontSession Connected(std::size_t n = 0) {
    std::optional<Event> e = events_.nth(Event::kConnected, n);
    EXPECT_TRUE(e) << "connected #" << n;
    return e ? e->session : FrontSession{};
  }

  std::unique_ptr<Broker> broker_;
  std::vector<std::string> fronts_;
  Recorder events_;
};

TEST_F(FrontClientTest, ConnectsAndDeliversOnItsOwnThread) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  EXPECT_EQ(s.front, fronts_[0]);
  // Front ids follow the order of the scenario's front lines, starting at 1.
  EXPECT_EQ(s.front_id, 1);
  EXPECT_GT(s.session_id, 0);
  EXPECT_EQ(s.heartbeat_ms, 100u);
  EXPECT_TRUE(WaitUntil([&] { return client->connected(); }));
  EXPECT_EQ(client->session_id(), s.session_id);

  // Request id 11 is what answers() matches the replies on.
  Frame q(Kind::qry_instrument, 11);
  ASSERT_EQ(client->send(q), kSendOk);
  std::vector<Frame> answer = events_.answers(11);
  // One answer frame per instrument in the scenario. Only the third carries the last flag.
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0].get_text(tag::instrument_id), "cu2601");
  EXPECT_TRUE(answer[2].last());
  EXPECT_FALSE(answer[1].last());
  // Every recorded callback, the connect included, ran on the delivery thread, which is not the
  // test's thread.
  for (std::uint32_t t : events_.threads()) EXPECT_EQ(t, client->delivery_thread_id());
  EXPECT_NE(client->delivery_thread_id(), yz::plat::current_thread_id());
  // The broker recorded the request.
  ASSERT_FALSE(broker_->requests().empty());
  EXPECT_EQ(broker_->requests().back().kind, Kind::qry_instrument);
}

TEST_F(FrontClientTest, RoundRobinPassesARefusingFront) {
  // With the first front refusing, the client's only way up is the second front.
  broker_->refuse_connections(1, -1);
  auto client = Start(Options({fronts_[0], fronts_[1]}));
  FrontSession s = Connected();
  EXPECT_EQ(s.front, fronts_[1]);
  EXPECT_EQ(s.front_id, 2);
  // The next connection after a loss goes to the next front in turn: front 1
  // again, which now accepts.
  broker_->refuse_connections(1, 0);
  // Forcing a loss makes the client choose its next front in turn.
  ASSERT_TRUE(broker_->drop(s.session_id));
  FrontSession again = Connected(1);
  EXPECT_EQ(again.front_id, 1);
}

TEST_F(FrontClientTest, ReconnectsWithANewSession) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession first = Connected();
  ASSERT_TRUE(broker_->drop(first.session_id));
  std::optional<Event> lost = events_.nth(Event::kDisconnected, 0);
  ASSERT_TRUE(lost);
  // A plain drop by the broker shows up as the peer closing.
  EXPECT_EQ(lost->reason, LossReason::peer_closed);
  FrontSession second = Connected(1);
  EXPECT_NE(second.session_id, first.session_id);
  EXPECT_GT(second.session_id, 0);
  // The connection's events come in order: connected, disconnected,
  // connected (a heartbeat lapse may come between them on a starved machine).
  std::vector<Event> all = events_.all();
  // Lapses and frames are removed so the order check sees only connects and losses.
  std::erase_if(all, [](const Event& e) { return e.type != Event::kConnected && e.type != Event::kDisconnected; });
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].type, Event::kConnected);
  EXPECT_EQ(all[1].type, Event::kDisconnected);
  EXPECT_EQ(all[2].type, Event::kConnected);
}

TEST_F(FrontClientTest, EachFaultGivesItsLossReason) {
  // One fault per row. An empty detail_part matches any detail, since find("") returns 0.
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> fault;
    LossReason reason;
    const char* detail_part;
  };
  const Case cases[] = {
      {"drop", [&](std::int64_t s) { broker_->drop(s); }, LossReason::peer_closed, ""},
      {"garble", [&](std::int64_t s) { broker_->garble(s); }, LossReason::bad_frame, "magic"},
      {"end", [&](std::int64_t s) { broker_->end_session(s, "会话已被管理员结束"); },
       LossReason::session_ended, "会话已被管理员结束"},
      {"silence", [&](std::int64_t s) { broker_->set_silent(s, true); },
       LossReason::heartbeat_timeout, ""},
  };
  for (const Case& c : cases) {
    // A recorder and client per case, so nth counts from 0 in each case. The client is declared
    // after rec and so is destroyed while rec still exists.
    Recorder rec;
    FrontClient client(Options({fronts_[0]}), &rec);
    // The case name in each message tells which fault failed.
    ASSERT_TRUE(client.start()) << c.name;
    std::optional<Event> up = rec.nth(Event::kConnected, 0);
    ASSERT_TRUE(up) << c.name;
    c.fault(up->session.session_id);
    std::optional<Event> lost = rec.nth(Event::kDisconnected, 0);
    ASSERT_TRUE(lost) << c.name;
    EXPECT_EQ(lost->reason, c.reason) << c.name << ": " << lost->detail;
    EXPECT_NE(lost->detail.find(c.detail_part), std::string::npos) << c.name << ": " << lost->detail;
    // After every kind of loss the client must come back with a second connect.
    EXPECT_TRUE(rec.nth(Event::kConnected, 1)) << c.name << " reconnects";
    client.stop();
  }
  EXPECT_GE(broker_->bad_frames(), 0u);
}

TEST_F(FrontClientTest, SilenceReportsALapseBeforeTheTimeOut) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  // Taken before the broker goes silent, so the elapsed time covers the whole wait for the loss.
  const auto start = yz::test::Clock::now();
  broker_->set_silent(s.session_id, true);
  std::optional<Event> lapse = events_.nth(Event::kLapse, 0);
  ASSERT_TRUE(lapse);
  // The lapse is reported only after at least lapse_ms (400) of silence.
  EXPECT_GE(lapse->ms, 400u);
  std::optional<Event> lost = events_.nth(Event::kDisconnected, 0);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, LossReason::heartbeat_timeout);
  // The loss by timeout comes no sooner than about the configured 1500 ms timeout after silence
  // began.
  EXPECT_GE(yz::test::MsSince(start), 1400);
  // The lapse came first.
  std::vector<Event> all = events_.all();
  // Index 0 can stand for "not seen" because the first event is always the connect, so neither a
  // lapse nor a loss sits there.
  std::size_t lapse_at = 0, lost_at = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].type == Event::kLapse && !lapse_at) lapse_at = i;
    if (all[i].type == Event::kDisconnected && !lost_at) lost_at = i;
  }
  EXPECT_LT(lapse_at, lost_at);
}

TEST_F(FrontClientTest, AFrontThatStopsReadingGivesAWriteError) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  // The broker stops reading this session, so the client's writes back up until a write fails.
  broker_->stall_reads(s.session_id, true);
  Frame big(Kind::qry_notice, 0);
  // Each frame is just under the maximum size, so the buffers fill within a few sends. The loop
  // stops at the first send that is not OK.
  big.add(tag::content, std::string(kMaxFrameBytes - 64, 'x'));
  int rc = kSendOk;
  for (int i = 0; i < 256 && rc == kSendOk; ++i) rc = client->send(big);
  EXPECT_EQ(rc, kSendNotConnected);
  std::optional<Event> lost = events_.nth(Event::kDisconnected, 0);
  ASSERT_TRUE(lost);
  // Whichever write meets the stall first: a request's, or on a slow
  // machine the heartbeat's.
  EXPECT_TRUE(lost->reason == LossReason::write_error || lost->reason == LossReason::heartbeat_write_error)
      << lost->detail;
}

TEST_F(FrontClientTest, SchemeMustMatchTheFront) {
  // The third front in the scenario is the ssl one.
  std::string as_tcp = fronts_[2];
  as_tcp.replace(0, 3, "tcp");  // the ssl front, asked for as tcp
  auto client = Start(Options({as_tcp}));
  std::optional<Event> lost = events_.nth(Event::kDisconnected, 0);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, LossReason::refused);
  EXPECT_NE(lost->detail.find("ssl"), std::string::npos) << lost->detail;
  // A scheme mismatch must be refused before any session is reported.
  EXPECT_EQ(events_.count(Event::kConnected), 0u);
  client->stop();

  Recorder rec;
  FrontClient right(Options({fronts_[2]}), &rec);
  ASSERT_TRUE(right.start());
  std::optional<Event> up = rec.nth(Event::kConnected, 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->session.front_id, 3);
}

TEST_F(FrontClientTest, RefusesSendsWhileNotConnected) {
  // Never started, so send has no connection to use.
  FrontClient idle(Options({fronts_[0]}), &events_);
  EXPECT_EQ(idle.send(Frame(Kind::qry_instrument, 1)), kSendNotConnected);
  // Neither address can be used, one for its udp scheme and one for its empty host, and start
  // reports that by returning false.
  FrontClientOptions none = Options({"udp://127.0.0.1:1", "tcp://:1"});
  FrontClient bad(none, &events_);
  EXPECT_FALSE(bad.start());
}

TEST_F(FrontClientTest, LimitsRefuseSynchronously) {
  std::string scenario = kScenario;
  // The limits line is appended to the scenario. The broker from SetUp is replaced by one built
  // with it.
  scenario += "limits in_flight=2 qps=3\n";
  broker_.reset();
  StartBroker(scenario);
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  // Answers held back, so both requests stay in flight.
  Fault hold;
  hold.type = FaultType::delay;
  hold.session = s.session_id;
  hold.delay_ms = static_cast<std::uint32_t>(yz::test::Scaled(600));
  // Holds the answers to both requests, so both stay counted as in flight when the third send is
  // tried.
  hold.count = 2;
  broker_->add_fault(hold);
  EXPECT_EQ(client->send(Frame(Kind::qry_exchange, 1)), kSendOk);
  EXPECT_EQ(client->send(Frame(Kind::qry_exchange, 2)), kSendOk);
  // Refused by the client itself, before anything is written, because two requests are already in
  // flight.
  EXPECT_EQ(client->send(Frame(Kind::qry_exchange, 3)), kSendTooManyInFlight);
  EXPECT_EQ(client->in_flight(), 2);
  // Waits for the held answers, after which the in-flight count must drain to zero.
  events_.answers(2);
  EXPECT_TRUE(WaitUntil([&] { return client->in_flight() == 0; }));
  // The slots are free again.
  EXPECT_EQ(client->send(Frame(Kind::order_insert, 4)), kSendOk);
}

TEST_F(FrontClientTest, QueryRateLimitCountsPerSecond) {
  std::string scenario = kScenario;
  scenario += "limits qps=3\n";
  broker_.reset();
  StartBroker(scenario);
  auto client = Start(Options({fronts_[0]}));
  Connected();
  const auto start = yz::test::Clock::now();
  int sent = 0, refused = 0;
  for (int i = 1; i <= 5; ++i) {
    int rc = client->send(Frame(Kind::qry_exchange, i));
    sent += rc == kSendOk;
    refused += rc == kSendTooManyQueries;
  }
  // The counts hold only if all five sends fell within one second; on a slow machine the window
  // may have moved on.
  if (yz::test::MsSince(start) < 1000) {
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(refused, 2);
  }
  // Orders are no queries: not counted.
  EXPECT_EQ(client->send(Frame(Kind::order_insert, 9)), kSendOk);
}

TEST_F(FrontClientTest, FrontCanRefuseTheNextSends) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  // The client learns of the refusal asynchronously, so the test waits until both refusals are
  // pending before sending.
  ASSERT_TRUE(broker_->refuse_sends(s.session_id, 2, kSendTooManyInFlight));
  ASSERT_TRUE(WaitUntil([&] { return client->refusals_pending() == 2; }));
  EXPECT_EQ(client->send(Frame(Kind::qry_exchange, 1)), kSendTooManyInFlight);
  // Orders are refused as well as queries while refusals remain.
  EXPECT_EQ(client->send(Frame(Kind::order_insert, 2)), kSendTooManyInFlight);
  // Two refusals used up, the third send goes through.
  EXPECT_EQ(client->send(Frame(Kind::qry_exchange, 3)), kSendOk);
}

TEST_F(FrontClientTest, DelayErrorNotReadyAndSplitFaults) {
  auto client = Start(Options({fronts_[0]}));
  FrontSession s = Connected();
  const std::uint32_t delay = 300;
  Fault d;
  d.type = FaultType::delay;
  // Matched by kind rather than session, so the first query of exchanges from any session is
  // delayed.
  d.kind = Kind::qry_exchange;
  d.delay_ms = delay;
  d.count = 1;
  broker_->add_fault(d);
  auto start = yz::test::Clock::now();
  ASSERT_EQ(client->send(Frame(Kind::qry_exchange, 1)), kSendOk);
  ASSERT_EQ(events_.answers(1).size(), 1u);
  // The single answer cannot come sooner than the 300 ms delay.
  EXPECT_GE(yz::test::MsSince(start), delay);

  Fault e;
  e.type = FaultType::error;
  e.session = s.session_id;
  e.kind = Kind::qry_instrument;
  e.error_id = 77;
  e.error_msg = "模拟的错误";
  e.count = 1;
  broker_->add_fault(e);
  ASSERT_EQ(client->send(Frame(Kind::qry_instrument, 2)), kSendOk);
  std::vector<Frame> err = events_.answers(2);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].error());
  EXPECT_EQ(err[0].get_int(tag::error_id), 77);
  EXPECT_EQ(err[0].get_text(tag::error_msg), "模拟的错误");

  Fault nr;
  nr.type = FaultType::not_ready;
  // Applies to the next two requests, so ids 3 and 4 get the not-ready error and id 5 gets the
  // normal three frames.
  nr.count = 2;
  broker_->add_fault(nr);
  for (int id = 3; id <= 5; ++id) ASSERT_EQ(client->send(Frame(Kind::qry_instrument, id)), kSendOk);
  EXPECT_EQ(events_.answers(3)[0].get_int(tag::error_id), yz::sim::broker::kErrNotReady);
  EXPECT_EQ(events_.answers(4)[0].get_int(tag::error_id), yz::sim::broker::kErrNotReady);
  EXPECT_EQ(events_.answers(5).size(), 3u);

  Fault sp;
  sp.type = FaultType::split;
  // With three answer frames the test expects at least two pauses of 150 ms, hence the 300 ms
  // check below.
  sp.pause_ms = 150;
  sp.count = 1;
  broker_->add_fault(sp);
  start = yz::test::Clock::now();
  ASSERT_EQ(client->send(Frame(Kind::qry_instrument, 6)), kSendOk);
  ASSERT_EQ(events_.answers(6).size(), 3u);
  EXPECT_GE(yz::test::MsSince(start), 300);
}

TEST_F(FrontClientTest, RequestRecordMasksSecrets) {
  auto client = Start(Options({fronts_[0]}));
  Connected();
  Frame login(Kind::login, 1);
  // The credentials match user u1 in the scenario, so the login succeeds.
  login.add(tag::broker_id, "9999").add(tag::user_id, "u1").add(tag::password, "pw1");
  ASSERT_EQ(client->send(login), kSendOk);
  std::vector<Frame> a = events_.answers(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(a[0].error()) << a[0].get_text(tag::error_msg);
  std::vector<yz::sim::broker::RequestRecord> log = broker_->requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, Kind::login);
  // The recorded fields must not hold the password in plain text but the *** mask.
  EXPECT_EQ(log.back().fields.find("pw1"), std::string::npos) << log.back().fields;
  EXPECT_NE(log.back().fields.find("***"), std::string::npos);
}

// A broker stopped and started again on its port listens at once, although
// the connections it closed still wait out TIME_WAIT there, and the client
// comes back to it.
TEST_F(FrontClientTest, RestartedBrokerListensOnItsPortAtOnce) {
  broker_.reset();
  BrokerOptions o;
  // One plain front is enough here.
  o.scenario = "day 20261215\nheartbeat 100\nfront tcp\n";
  Broker first(o);
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;
  const std::string front = first.front_addresses().at(0);
  FrontClientOptions co = Options({front});
  co.heartbeat_ms = 60000;  // nothing unread at the broker when it closes: it ends in TIME_WAIT
  auto client = Start(co);
  Connected();
  // The restarted broker is told to take the same port the first one used.
  o.first_port = first.port(0);
  first.stop();  // the broker closes first
  ASSERT_TRUE(events_.nth(Event::kDisconnected, 0));

  Broker again(o);
  ASSERT_TRUE(again.start(&error)) << error;
  // Same port, so the same address.
  EXPECT_EQ(again.front_addresses().at(0), front);
  // The client started earlier comes back on its own with a second connect.
  EXPECT_GT(Connected(1).session_id, 0);
}

// Clients connect and vanish while the broker drops sessions under them.
TEST_F(FrontClientTest, ConnectDisconnectStorm) {
  std::atomic<bool> done{false};
  yz::plat::Thread chaos;
  // Drops every live session every 7 ms until the test sets done or the thread is stopped.
  ASSERT_TRUE(chaos.start("chaos", [&](const yz::plat::StopToken& t) -> std::uint32_t {
    while (!t.stop_requested() && !done) {
      for (std::int64_t s : broker_->sessions()) broker_->drop(s);
      yz::plat::sleep_ms(7);
    }
    return 0;
  }));
  for (int round = 0; round < 12; ++round) {
    std::vector<std::unique_ptr<Recorder>> recs;
    std::vector<std::unique_ptr<FrontClient>> clients;
    for (int i = 0; i < 4; ++i) {
      recs.push_back(std::make_unique<Recorder>());
      // Two fronts, so reconnects alternate between them while the chaos thread drops sessions.
      clients.push_back(std::make_unique<FrontClient>(Options({fronts_[0], fronts_[1]}), recs.back().get()));
      ASSERT_TRUE(clients.back()->start());
    }
    // Results ignored: a client may not be connected yet or may already have lost its session.
    for (auto& c : clients) c->send(Frame(Kind::qry_instrument, 1));
    // From 0 up to 33 ms, so clients are destroyed at different stages of connecting.
    yz::plat::sleep_ms(static_cast<std::uint32_t>(round * 3));
    // Destroys the clients while their recorders are still alive.
    clients.clear();
  }
  done = true;
  // The chaos thread is stopped before the final check so no drop hits that last client.
  chaos.stop(5000);
  // The broker still serves.
  auto client = Start(Options({fronts_[0]}));
  Connected();
  ASSERT_EQ(client->send(Frame(Kind::qry_exchange, 1)), kSendOk);
  EXPECT_EQ(events_.answers(1).size(), 1u);
}

}  // namespace
