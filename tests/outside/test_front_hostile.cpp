// FrontClient against a hostile front: a peer of the test's own that floods
// before the welcome and after it, trickles a frame a byte at a time, sends
// numbers that are no numbers and asks for refusals without measure.  The
// client must keep its time-outs, its memory and the order of what it
// delivers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer_echo.h"
#include "yz/broker/front_client.h"
#include "yz/broker/tags.h"
#include "yz/platform/bytes.h"
#include "yz/platform/process.h"
#include "yz/platform/thread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::broker;
namespace plat = yz::plat;
using yz::test::Clock;
using yz::test::MsSince;
using yz::test::Scaled;
using yz::test::WaitUntil;

// This process's resident set (working set on Windows), when the system tells it.
std::optional<std::size_t> ResidentBytes() {
  const std::uint64_t kib = plat::resident_memory_kib();
  if (kib == 0) return std::nullopt;
  return static_cast<std::size_t>(kib * 1024);
}

constexpr std::size_t kMiB = 1u << 20;

// One connection the front accepted.  Sends block (within a bound), so a
// client that stops reading holds the front up as TCP holds any sender.
class FrontConn {
 public:
  FrontConn(plat::SOCKET s, int index, const std::atomic<bool>& stop) : s_(s), index_(index), stop_(stop) {
    plat::setsockopt(s_, plat::SockOpt::sndtimeo, Scaled(yz::test::kWaitMs));
    plat::setsockopt(s_, plat::SockOpt::tcp_nodelay, 1);
    // A small send buffer of its own, so what the front gets out while the
    // client reads nothing is mostly what the client holds.
    plat::setsockopt(s_, plat::SockOpt::sndbuf, 64 * 1024);
  }
  ~FrontConn() { plat::closesocket(s_); }
  FrontConn(const FrontConn&) = delete;
  FrontConn& operator=(const FrontConn&) = delete;

  int index() const { return index_; }
  bool stopping() const { return stop_.load(); }

  // Sends all of bytes; false once the client is gone.
  bool Send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = plat::send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  bool Send(const Frame& f) { return Send(encode_frame(f)); }

  // The next whole frame from the client within ms.
  std::optional<Frame> Read(int ms) {
    const auto start = Clock::now();
    for (;;) {
      if (std::optional<Frame> f = reader_.next()) return f;
      const long long left = ms - MsSince(start);
      if (left <= 0 || !yz::test::WaitReadable(s_, static_cast<int>(left))) return std::nullopt;
      char buf[4096];
      const int n = plat::recv(s_, buf, sizeof buf, 0);
      if (n <= 0 || reader_.feed(buf, static_cast<std::size_t>(n)) == DecodeStatus::bad) return std::nullopt;
    }
  }

  // Reads the hello.
  bool Hello() {
    std::optional<Frame> f = Read(Scaled(yz::test::kWaitMs));
    return f && f->kind == Kind::hello;
  }
  // Reads the hello and welcomes the client into a session.
  bool Welcome() {
    if (!Hello()) return false;
    Frame w(Kind::welcome);
    w.add(tag::front_id, 1).add(tag::session_id, 100 + index_).add(tag::heartbeat_ms, 100);
    return Send(w);
  }
  // Reads and drops what the client sends until it closes or the front stops.
  void UntilClosed() {
    while (!stopping()) {
      if (!yz::test::WaitReadable(s_, 20)) continue;
      char buf[4096];
      if (plat::recv(s_, buf, sizeof buf, 0) <= 0) return;
    }
  }

  std::uint64_t sent() const { return sent_.load(); }

 private:
  plat::SOCKET s_;
  int index_;
  const std::atomic<bool>& stop_;
  FrameReader reader_;
  std::atomic<std::uint64_t> sent_{0};
};

// The front: accepts connections one after another on a port of its own and
// runs the test's script on each, on its own thread.
class HostileFront {
 public:
  using Script = std::function<void(FrontConn&)>;

  explicit HostileFront(Script script) : script_(std::move(script)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileFront() {
    stop_ = true;
    thread_.join();
  }
  HostileFront(const HostileFront&) = delete;
  HostileFront& operator=(const HostileFront&) = delete;

  bool ok() const { return listener_.ok(); }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(listener_.port()); }
  int connections() const { return connections_.load(); }
  // The connection being served, for the test to watch; null between them.
  FrontConn* current() {
    std::lock_guard<std::mutex> hold(m_);
    return current_;
  }

 private:
  void Run() {
    while (!stop_) {
      plat::SOCKET s = listener_.Accept(20);
      if (s == plat::INVALID_SOCKET) continue;
      FrontConn c(s, connections_, stop_);
      {
        std::lock_guard<std::mutex> hold(m_);
        current_ = &c;
      }
      ++connections_;
      script_(c);
      std::lock_guard<std::mutex> hold(m_);
      current_ = nullptr;
    }
  }

  yz::test::LoopbackListener listener_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  FrontConn* current_ = nullptr;
  std::thread thread_;
};

// Frames a test hands to the front's script while it runs.
class Outbox {
 public:
  void Push(Frame f) {
    std::lock_guard<std::mutex> hold(m_);
    frames_.push_back(std::move(f));
  }
  std::optional<Frame> Pop() {
    std::lock_guard<std::mutex> hold(m_);
    if (frames_.empty()) return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

 private:
  std::mutex m_;
  std::deque<Frame> frames_;
};

struct Loss {
  LossReason reason;
  std::string detail;
};

// What the client delivered.  Pushes (public-flow bulletins) are counted and
// checked for order as they come, other frames kept.  A held gate stops
// the delivery thread at its next frame, as a slow program would.
class Sink : public FrontEvents {
 public:
  ~Sink() override { Open(); }

  void on_connected(const FrontSession& s) override {
    std::lock_guard<std::mutex> hold(m_);
    sessions_.push_back(s);
  }
  void on_disconnected(LossReason r, const std::string& d) override {
    std::lock_guard<std::mutex> hold(m_);
    losses_.push_back({r, d});
  }
  void on_frame(const Frame& f) override {
    std::unique_lock<std::mutex> hold(m_);
    gate_.wait(hold, [&] { return !held_; });
    if (f.kind == Kind::ret_bulletin && f.flow == Flow::public_flow) {
      if (f.sequence != pushes_ + 1) ++out_of_order_;
      ++pushes_;
      if (!frames_.empty()) ++pushes_after_others_;
    } else {
      frames_.push_back(f);
    }
  }

  void Hold() {
    std::lock_guard<std::mutex> hold(m_);
    held_ = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(m_);
      held_ = false;
    }
    gate_.notify_all();
  }

  std::size_t sessions() {
    std::lock_guard<std::mutex> hold(m_);
    return sessions_.size();
  }
  std::vector<Loss> losses() {
    std::lock_guard<std::mutex> hold(m_);
    return losses_;
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> hold(m_);
    return frames_;
  }
  std::uint64_t pushes() {
    std::lock_guard<std::mutex> hold(m_);
    return pushes_;
  }
  std::uint64_t out_of_order() {
    std::lock_guard<std::mutex> hold(m_);
    return out_of_order_ + pushes_after_others_;
  }

 private:
  std::mutex m_;
  std::condition_variable gate_;
  bool held_ = false;
  std::vector<FrontSession> sessions_;
  std::vector<Loss> losses_;
  std::vector<Frame> frames_;
  std::uint64_t pushes_ = 0;
  std::uint64_t out_of_order_ = 0;
  std::uint64_t pushes_after_others_ = 0;
};

FrontClientOptions Options(const HostileFront& front) {
  FrontClientOptions o;
  o.fronts = {front.address()};
  o.client_name = "hostile";
  o.heartbeat_ms = 100;
  o.lapse_ms = 300;
  o.timeout_ms = static_cast<std::uint32_t>(Scaled(1000));
  o.reconnect_ms = 60000;  // one connection unless a test asks for more
  o.connect_timeout_ms = static_cast<std::uint32_t>(Scaled(500));
  o.send_timeout_ms = static_cast<std::uint32_t>(Scaled(1000));
  return o;
}

// n frames back to back, each of the same kind and size; Sequence() numbers them.
class FrameRun {
 public:
  FrameRun(const Frame& model, std::size_t n) : one_(encode_frame(model).size()) {
    for (std::size_t i = 0; i < n; ++i) bytes_ += encode_frame(model);
  }
  // The run with sequences first, first + 1, ...
  const std::string& Sequence(std::uint64_t first) {
    for (std::size_t at = 0, i = 0; at < bytes_.size(); at += one_, ++i) {
      plat::store_le64(&bytes_[at + 16], first + i);
    }
    return bytes_;
  }
  const std::string& bytes() const { return bytes_; }
  std::size_t frames() const { return bytes_.size() / one_; }
  std::size_t frame_bytes() const { return one_; }

 private:
  std::size_t one_;
  std::string bytes_;
};

// Heartbeats flooded from the hello on: the client gives up at its connect
// time-out, as for a front that says nothing, and holds none of them.
TEST(FrontClientHostile, HeartbeatFloodBeforeTheWelcomeEndsAtTheConnectTimeOut) {
  FrameRun beats(Frame(Kind::heartbeat), 16384 / kFrameHeaderBytes);
  std::atomic<long long> flood_ms{-1};
  std::atomic<std::uint64_t> flooded{0};
  const long long flood_bound_ms = Scaled(5000);
  HostileFront front([&](FrontConn& c) {
    if (c.index() > 0 || !c.Hello()) return;
    const auto start = Clock::now();
    // About 16 MB/s, without end: more than a client reading a frame per
    // pass could ever decode.
    while (!c.stopping() && MsSince(start) < flood_bound_ms && c.Send(beats.bytes())) {
      plat::sleep_ms(1);
    }
    flooded = c.sent();
    flood_ms = MsSince(start);
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClientOptions o = Options(front);
  const std::optional<std::size_t> rss_before = ResidentBytes();
  FrontClient client(o, &sink);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return flood_ms.load() >= 0; }, 20000));
  EXPECT_LT(flood_ms.load(), flood_bound_ms) << "the client never gave up on the welcome";
  EXPECT_LE(flood_ms.load(), static_cast<long long>(o.connect_timeout_ms) + Scaled(1000));
  EXPECT_GE(flood_ms.load(), static_cast<long long>(o.connect_timeout_ms) / 2);
  EXPECT_EQ(sink.sessions(), 0u);
  EXPECT_FALSE(client.connected());
  const std::optional<std::size_t> rss_after = ResidentBytes();
  if (rss_before && rss_after) {
    EXPECT_LT(*rss_after, *rss_before + 32 * kMiB)
        << "resident set grew by " << (*rss_after - *rss_before) / kMiB << " MiB over "
        << flooded.load() / kMiB << " MiB of heartbeats";
  }
}

// A million pushes while the program is busy: the client stops reading once
// its delivery queue is full, so the front is held up (its sends block) while
// memory stays flat; once the program goes on, every push and the answers
// sent after them arrive, in order, and the session stayed up throughout.
TEST(FrontClientHostile, PushFloodIsHeldBackByTheSocketAndDeliveredInOrder) {
  constexpr std::uint64_t kPushes = 1000000;
  Frame push(Kind::ret_bulletin);
  push.flow = Flow::public_flow;
  push.add(tag::sequence_no, 0);
  FrameRun run(push, 512);
  const std::uint64_t flood_bytes = kPushes * run.frame_bytes();
  std::atomic<bool> flooded{false};
  HostileFront front([&](FrontConn& c) {
    if (c.index() > 0 || !c.Welcome()) return;
    std::vector<std::int32_t> ids;
    while (ids.size() < 3 && !c.stopping()) {
      std::optional<Frame> f = c.Read(Scaled(yz::test::kWaitMs));
      if (!f) return;
      if (f->kind == Kind::qry_exchange) ids.push_back(f->request_id);
    }
    for (std::uint64_t next = 1; next <= kPushes && !c.stopping();) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run.frames(), kPushes - next + 1));
      if (!c.Send(std::string_view(run.Sequence(next)).substr(0, n * run.frame_bytes()))) return;
      next += n;
    }
    flooded = true;
    for (std::int32_t id : ids) {
      Frame a(Kind::qry_exchange, id);
      a.flags = kFlagAnswer | kFlagLast;
      a.add(tag::exchange_id, "SHFE");
      if (!c.Send(a)) return;
    }
    // Heartbeats until the client goes.
    while (!c.stopping() && c.Send(Frame(Kind::heartbeat))) plat::sleep_ms(100);
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClientOptions o = Options(front);
  const std::optional<std::size_t> rss_before = ResidentBytes();
  FrontClient client(o, &sink);
  struct OpenAtEnd {
    Sink& sink;
    ~OpenAtEnd() { sink.Open(); }
  } open_at_end{sink};  // before the client stops: its delivery thread may wait at the gate
  sink.Hold();
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return client.connected(); }));
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(client.send(Frame(Kind::qry_exchange, id)), kSendOk);
  EXPECT_EQ(client.in_flight(), 3);

  // Wait until the front is held up: the flood has begun and nothing more
  // leaves the front for a while.
  FrontConn* conn = front.current();
  ASSERT_NE(conn, nullptr);
  std::uint64_t seen = 0;
  auto still_since = Clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    if (flooded) return true;
    const std::uint64_t now = conn->sent();
    if (now != seen || now < 64 * 1024) {
      seen = now;
      still_since = Clock::now();
    }
    return MsSince(still_since) >= Scaled(300);
  }, 30000));
  EXPECT_FALSE(flooded.load()) << "the client read all of a flood it could not deliver";
  // What left the front is what the client's queue (4096 events) and the two
  // socket buffers hold: the client, reading nothing, grows neither.
  EXPECT_LT(conn->sent(), 8 * kMiB) << conn->sent() / 1024 << " KiB of " << flood_bytes / kMiB << " MiB";
  const std::optional<std::size_t> rss_held = ResidentBytes();
  if (rss_before && rss_held) {
    EXPECT_LT(*rss_held, *rss_before + 32 * kMiB) << "resident set grew by "
                                                  << (*rss_held - *rss_before) / kMiB << " MiB";
  }
  // A held-up delivery is no silence of the front: the session outlives its time-out.
  const auto hold_start = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return MsSince(hold_start) > static_cast<long long>(o.timeout_ms); }));
  EXPECT_TRUE(client.connected());

  sink.Open();
  ASSERT_TRUE(WaitUntil([&] { return sink.frames().size() >= 3; }, 60000))
      << sink.pushes() << " pushes delivered";
  EXPECT_EQ(sink.pushes(), kPushes);
  EXPECT_EQ(sink.out_of_order(), 0u);
  std::vector<Frame> answers = sink.frames();
  ASSERT_EQ(answers.size(), 3u);
  for (std::int32_t id = 1; id <= 3; ++id) EXPECT_EQ(answers[id - 1].request_id, id);
  EXPECT_EQ(client.in_flight(), 0);
  EXPECT_TRUE(sink.losses().empty()) << sink.losses()[0].detail;
}

// One byte of a frame at a time: bytes are no life, only whole frames are,
// so the session is lost at its time-out although bytes keep coming.
TEST(FrontClientHostile, TrickledFrameIsLostAtTheTimeOut) {
  Frame slow(Kind::ret_bulletin);
  slow.flow = Flow::public_flow;
  slow.sequence = 1;
  slow.add(tag::content, std::string(1000, 't'));
  const std::string bytes = encode_frame(slow);
  HostileFront front([&](FrontConn& c) {
    if (c.index() > 0 || !c.Welcome()) return;
    for (std::size_t i = 0; i < bytes.size() && !c.stopping(); ++i) {
      if (!c.Send(std::string_view(bytes).substr(i, 1))) return;
      plat::sleep_ms(20);
    }
    c.UntilClosed();
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClientOptions o = Options(front);
  FrontClient client(o, &sink);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return sink.sessions() == 1; }));
  const auto up = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !sink.losses().empty(); }, 15000));
  const long long lost_after = MsSince(up);
  EXPECT_EQ(sink.losses()[0].reason, LossReason::heartbeat_timeout) << sink.losses()[0].detail;
  EXPECT_LT(lost_after, static_cast<long long>(o.timeout_ms) + Scaled(1500));
  EXPECT_TRUE(sink.frames().empty());
}

// Real fields that hold no number make the frame malformed: the session ends
// as for any bad frame and nothing of it is delivered.  Finite extremes pass.
TEST(FrontClientHostile, NonFiniteNumbersAreMalformed) {
  std::uint64_t bits = 0x7FF0000000000001ull;  // a signalling NaN
  double snan = 0;
  std::memcpy(&snan, &bits, sizeof snan);
  const struct {
    const char* name;
    double value;
    bool malformed;
  } cases[] = {
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), true},
      {"signalling NaN", snan, true},
      {"+infinity", std::numeric_limits<double>::infinity(), true},
      {"-infinity", -std::numeric_limits<double>::infinity(), true},
      {"largest", std::numeric_limits<double>::max(), false},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), false},
      {"-0", -0.0, false},
  };
  constexpr int kCases = static_cast<int>(sizeof cases / sizeof cases[0]);
  HostileFront front([&](FrontConn& c) {
    if (c.index() >= kCases || !c.Welcome()) return;
    Frame funds(Kind::qry_funds, 100 + c.index());
    funds.flags = kFlagAnswer | kFlagLast;
    funds.add(tag::account_id, "i1").add_real(tag::available, 1.5).add_real(tag::balance, cases[c.index()].value);
    Frame end(Kind::session_end);
    end.add(tag::error_msg, "case done");
    if (c.Send(funds) && c.Send(end)) c.UntilClosed();
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClientOptions o = Options(front);
  o.reconnect_ms = 20;
  FrontClient client(o, &sink);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return sink.losses().size() >= static_cast<std::size_t>(kCases); }));
  client.stop();
  const std::vector<Loss> losses = sink.losses();
  const std::vector<Frame> frames = sink.frames();
  std::size_t delivered = 0;
  for (int i = 0; i < kCases; ++i) {
    const auto& c = cases[i];
    if (c.malformed) {
      EXPECT_EQ(losses[i].reason, LossReason::bad_frame) << c.name << ": " << losses[i].detail;
      EXPECT_NE(losses[i].detail.find("finite"), std::string::npos) << c.name << ": " << losses[i].detail;
      continue;
    }
    EXPECT_EQ(losses[i].reason, LossReason::session_ended) << c.name << ": " << losses[i].detail;
    ASSERT_LT(delivered, frames.size()) << c.name;
    const Frame& f = frames[delivered++];
    EXPECT_EQ(f.request_id, 100 + i) << c.name;
    const double got = f.get_real(tag::balance, 7);
    EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0) << c.name << ": " << got;
  }
  EXPECT_EQ(delivered, frames.size());
}

// A throttle asks the client to refuse its next sends; however many the
// front names, at most a broker's worth (1000) are refused.
// Session frames a front sends inside the session (a hello of its own, a
// second welcome, heartbeats) are the client's business: the program gets
// only the answer behind them.
TEST(FrontClientHostile, SessionFramesInTheSessionAreNotDelivered) {
  HostileFront front([&](FrontConn& c) {
    if (c.index() > 0 || !c.Welcome()) return;
    Frame hello(Kind::hello);
    hello.add(tag::scheme, std::string("tcp")).add(tag::client_name, std::string("front"));
    Frame again(Kind::welcome);
    again.add(tag::front_id, 2).add(tag::session_id, 9).add(tag::heartbeat_ms, 100);
    Frame answer(Kind::qry_exchange, 1);
    answer.flags = kFlagAnswer | kFlagLast;
    if (!c.Send(hello) || !c.Send(again) || !c.Send(Frame(Kind::heartbeat)) || !c.Send(answer)) return;
    c.UntilClosed();
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClient client(Options(front), &sink);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return !sink.frames().empty(); }));
  const std::vector<Frame> frames = sink.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, Kind::qry_exchange);
  EXPECT_TRUE(sink.losses().empty());
  EXPECT_EQ(sink.sessions(), 1u);
}

TEST(FrontClientHostile, ThrottleRefusesAtMostAThousandSends) {
  Outbox out;
  HostileFront front([&](FrontConn& c) {
    if (c.index() > 0 || !c.Welcome()) return;
    // The test's frames as they come, heartbeats between them.
    auto beat = Clock::now();
    while (!c.stopping()) {
      std::optional<Frame> f = out.Pop();
      if (!f && MsSince(beat) >= 100) {
        f = Frame(Kind::heartbeat);
        beat = Clock::now();
      }
      if (!f) {
        plat::sleep_ms(5);
        continue;
      }
      if (!c.Send(*f)) return;
    }
  });
  ASSERT_TRUE(front.ok());
  Sink sink;
  FrontClient client(Options(front), &sink);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(WaitUntil([&] { return client.connected(); }));
  auto throttle = [](std::int64_t count) {
    Frame t(Kind::throttle);
    t.add(tag::refuse_count, count).add(tag::refuse_code, static_cast<std::int64_t>(kSendTooManyInFlight));
    return t;
  };
  const struct {
    std::int64_t count;
    int pending;
  } cases[] = {
      {5, 5}, {1000, 1000}, {1001, 1000}, {1 << 20, 1000}, {std::numeric_limits<std::int64_t>::max(), 1000},
      {0, 0}, {-7, 0},
  };
  for (const auto& c : cases) {
    // A marker first, so each case's own value is what the client shows.
    out.Push(throttle(1));
    ASSERT_TRUE(WaitUntil([&] { return client.refusals_pending() == 1; })) << c.count;
    out.Push(throttle(c.count));
    EXPECT_TRUE(WaitUntil([&] { return client.refusals_pending() == c.pending; }))
        << c.count << ": " << client.refusals_pending();
  }
  // The cap is a count of real refusals: the thousand-and-first send goes out.
  out.Push(throttle(std::numeric_limits<std::int64_t>::max()));
  ASSERT_TRUE(WaitUntil([&] { return client.refusals_pending() == 1000; }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(client.send(Frame(Kind::qry_exchange, 1)), kSendTooManyInFlight) << i;
  EXPECT_EQ(client.send(Frame(Kind::order_insert, 2)), kSendOk);
}

}  // namespace
