// A flood of order returns, for each real plug-in: YZTradeCOM loaded by name
// hosts the CTP, Kingstar or XSpeed plug-in (its stand-in beside it), whose
// front is a relay of the test's own before the simulated broker.  The relay
// forwards both ways; once the session has logged in and placed an order,
// it repeats the order's return as fast as the socket takes it, for the
// flood's length (YZ_FLOOD_SECONDS, else a few seconds scaled).  The
// plug-in's queues hold the stand-in back, so the process stays small and
// nothing is lost: a query in the middle of the flood is answered while the
// flood goes on (in a measuring run within 2 s, in the suite within a third
// of the flood), and one sent at its end once the backlog has drained (in a
// measuring run within 10 s).  A host that holds the worker in its callback
// for a while (kHoldMs) holds the stand-in back too: the records the flood
// brings meanwhile wait on the stand-in's side, so the process stays small
// also for a plug-in that keeps the returns to itself (Kingstar).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <YZTradeCOM.h>

#include "../plugin_relay.h"
#include "peer_echo.h"
#include "process_memory.h"
#include "yz/broker/frame.h"
#include "yz/platform/bytes.h"
#include "yz/platform/socket.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks resident (256 MB by default), and the
// flood's churn fills that: a small quarantine leaves the resident set what
// the program itself holds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace {

namespace plat = yz::plat;
namespace sb = yz::sim::broker;
using yz::broker::Frame;
using yz::broker::Kind;
using yz::test::Clock;
using yz::test::Scaled;
using yz::test::WaitUntil;

constexpr std::uint64_t kMiB = 1024;  // in KiB
constexpr std::uint64_t kResidentBoundKib = 200 * kMiB;
// How long the host holds the worker in the callback of one answer.
constexpr int kHoldMs = 1000;

// The flood's length: YZ_FLOOD_SECONDS when set (a run by hand), else 5 s
// stretched by the time scale.
int FloodMs() {
  if (const char* s = std::getenv("YZ_FLOOD_SECONDS")) {
    const int seconds = std::atoi(s);
    if (seconds > 0) return seconds * 1000;
  }
  return Scaled(5000);
}

// The relay: frames from the broker are decoded, watched and passed on
// whole; after the login's answer the first order return starts the flood:
// that frame, over and over, between the broker's own frames, each send
// blocking while the stand-in reads nothing.
class FloodRelay final : public yz::test::FrontRelay {
 public:
  FloodRelay(std::uint16_t brokerPort, int floodMs) : FrontRelay(brokerPort), flood_ms_(floodMs) { Start(); }
  ~FloodRelay() override { Stop(); }

  bool Flooding() const { return phase_.load() == Phase::flooding; }
  bool FloodOver() const { return phase_.load() == Phase::over; }
  std::uint64_t FramesFlooded() const { return flooded_.load(); }
  Clock::time_point FloodStart() const {
    std::lock_guard<std::mutex> hold(m_);
    return start_;
  }
  Clock::time_point FloodEnd() const {
    std::lock_guard<std::mutex> hold(m_);
    return end_;
  }

 private:
  enum class Phase { before_login, logged_in, flooding, over };
  // Copies of the order return sent with one send.
  static constexpr int kBurst = 8;

  // Broker to stand-in, and the flood.
  void Down(plat::SOCKET client, plat::SOCKET broker, std::atomic<bool>& done) override {
    yz::broker::FrameReader reader;
    std::string burst, out;
    char buf[16384];
    while (!Ending(done)) {
      if (phase_ == Phase::flooding && Clock::now() >= FloodStart() + std::chrono::milliseconds(flood_ms_)) {
        std::lock_guard<std::mutex> hold(m_);
        end_ = Clock::now();
        phase_ = Phase::over;
      }
      const bool flooding = phase_ == Phase::flooding;
      if (yz::test::WaitReadable(broker, flooding ? 0 : 20)) {
        const int n = plat::recv(broker, buf, sizeof buf, 0);
        if (n <= 0 || reader.feed(buf, static_cast<std::size_t>(n)) == yz::broker::DecodeStatus::bad) return;
        while (std::optional<Frame> f = reader.next()) {
          out.clear();
          if (!yz::broker::encode_frame(*f, &out)) return;
          if (!SendAll(client, out.data(), out.size(), done)) return;
          Watch(*f, out, &burst);
        }
      }
      if (phase_ == Phase::flooding) {
        if (!SendAll(client, burst.data(), burst.size(), done)) return;
        flooded_ += kBurst;
      }
    }
  }

  void Watch(const Frame& f, const std::string& bytes, std::string* burst) {
    const bool login = f.kind == Kind::login || f.kind == Kind::sec_login;
    if (phase_ == Phase::before_login && login && f.answer() && f.last() && !f.error()) {
      phase_ = Phase::logged_in;
    } else if (phase_ == Phase::logged_in && (f.kind == Kind::ret_order || f.kind == Kind::sec_ret_order)) {
      burst->clear();
      for (int i = 0; i < kBurst; ++i) *burst += bytes;
      std::lock_guard<std::mutex> hold(m_);
      start_ = Clock::now();
      phase_ = Phase::flooding;
    }
  }

  const int flood_ms_;
  std::atomic<Phase> phase_{Phase::before_login};
  std::atomic<std::uint64_t> flooded_{0};
  mutable std::mutex m_;
  Clock::time_point start_{}, end_{};
};

// The trade manager's callback object: every push counted and read (which
// frees it) into one pack, and the answers of the test's requests kept
// with the time they came.
class Hub final : public CComCallBack {
 public:
  explicit Hub(const yz::sim::ComApi& com) : com_(com) {}

  struct Answer {
    int req = 0, err = 0;
    Clock::time_point at{};
  };
  std::optional<Answer> Answered(int req) {
    std::lock_guard<std::mutex> hold(m_);
    for (std::size_t i = 0; i < count_; ++i)
      if (answers_[i].req == req) return answers_[i];
    return std::nullopt;
  }
  std::uint64_t Pushes() {
    std::lock_guard<std::mutex> hold(m_);
    return pushes_;
  }
  bool Lost() {
    std::lock_guard<std::mutex> hold(m_);
    return lost_;
  }

  // The answer of req is held in the callback for ms (a slow host).
  void HoldAnswerOf(int req, int ms) {
    hold_req_.store(req);
    hold_ms_.store(ms);
  }

  int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override {
    const Clock::time_point now = Clock::now();
    const bool answer = node->ReqAtt.hCom == hCom && pushKind == 0;
    const int req = node->ReqAtt.ReqNum;
    const int err = node->ReqAtt.nPluginReqNum < 0 ? node->ReqAtt.nPluginReqNum : 0;
    Record(hCom, pos, answer, req, err, now);
    if (answer && req == hold_req_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_.load()));
    return 0;
  }
  void Record(int hCom, POSITION pos, bool answer, int req, int err, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(m_);
    if (err < 0) {
      char text[512];
      com_.COM_GetAnsError(hCom, pos, text, sizeof text);
    } else {
      com_.COM_GetAnsPack(hCom, pos, &pack_);
    }
    if (!answer) {
      ++pushes_;
    } else if (count_ < answers_.size()) {
      answers_[count_++] = {req, err, now};
    }
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    std::lock_guard<std::mutex> hold(m_);
    lost_ = true;
    return 0;
  }

 private:
  const yz::sim::ComApi& com_;
  std::mutex m_;
  CYZPack pack_;
  std::array<Answer, 32> answers_{};
  std::size_t count_ = 0;
  std::uint64_t pushes_ = 0;
  bool lost_ = false;
  std::atomic<int> hold_req_{-1};
  std::atomic<int> hold_ms_{0};
};

using yz::sim::FillPack;

// The highest resident set seen while it runs, sampled every few ms (and
// the system's own peak where it keeps one).
class PeakWatch {
 public:
  PeakWatch() {
    thread_ = std::thread([this] {
      while (!stop_) {
        Note(yz::test::ResidentKib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakWatch() { Stop(); }
  PeakWatch(const PeakWatch&) = delete;
  PeakWatch& operator=(const PeakWatch&) = delete;
  std::uint64_t Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    Note(yz::test::PeakResidentKib());
    return peak_.load();
  }

 private:
  void Note(std::uint64_t kib) {
    std::uint64_t was = peak_.load();
    while (kib > was && !peak_.compare_exchange_weak(was, kib)) {
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

using yz::test::Road;
using yz::test::Step;

class FloodEndToEnd : public ::testing::TestWithParam<Road (*)()> {};

TEST_P(FloodEndToEnd, TheProcessStaysSmallAndQueriesAreAnswered) {
  const Road road = GetParam()();
  const int floodMs = FloodMs();
  yz::sim::PluginHost host(nullptr, road.plugin);
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  const yz::sim::ComApi& com = host.Com();
  sb::BrokerOptions options;
  options.scenario = road.scenario;
  // The stand-in's heartbeats wait behind the flood too.
  options.idle_close_ms = static_cast<std::uint32_t>(floodMs + Scaled(60000));
  sb::Broker broker(options);
  ASSERT_TRUE(broker.start(&error)) << error;
  FloodRelay relay(broker.port(0), floodMs);
  ASSERT_TRUE(relay.ok());

  Hub hub(com);
  _tagConnectInfo info;
  info.Clear();
  auto put = [&info](std::size_t offset, std::size_t size, const std::string& text) {
    std::memcpy(info.bytes + offset, text.data(), std::min(text.size(), size - 1));
  };
  const int accAtt = road.account.accAtt >= 0 ? road.account.accAtt : road.plugin.accAtt;
  put(_tagConnectInfo::kAccountOffset, _tagConnectInfo::kAccountSize, road.account.account);
  put(_tagConnectInfo::kPluginFolderOffset, _tagConnectInfo::kPluginFolderSize, host.PluginFolder());
  put(_tagConnectInfo::kPluginFileOffset, _tagConnectInfo::kPluginFileSize, road.plugin.File());
  plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2u);
  plat::store_le32(info.bytes + _tagConnectInfo::kAccAttOffset, static_cast<std::uint32_t>(accAtt));
  _tagServerItem server;
  server.Clear();
  server.SetName("relay");
  server.SetAddress("127.0.0.1");
  server.SetPort(relay.port());
  server.SetPort2(relay.port());

  const int h = com.COM_Create();
  ASSERT_GT(h, 0);
  struct Closer {
    const yz::sim::ComApi& com;
    int h;
    ~Closer() {
      com.COM_DisConnect(h);
      com.COM_StopAllThreadBeforeExit(h);
      com.COM_Delete(h);
    }
  } closer{com, h};
  ASSERT_EQ(com.COM_SetCallBack(h, &hub), 0);
  ASSERT_EQ(com.COM_SetConnectInfo(h, &info, host.DataFolder().c_str()), road.plugin.connectOk);
  ASSERT_EQ(com.COM_SetServerInfo(h, &server, 1), road.plugin.connectOk);
  ASSERT_EQ(com.COM_Connect(h), 1);

  CYZPack pack;
  auto send = [&](const Step& s) {
    FillPack(pack, s.fields);
    return com.COM_Send(h, 1, s.func, 0, s.func, &pack);
  };
  auto answered = [&](const Step& s) {
    const int req = send(s);
    EXPECT_GT(req, 0) << s.func;
    std::optional<Hub::Answer> a;
    EXPECT_TRUE(WaitUntil([&] { return (a = hub.Answered(req)).has_value(); })) << "no answer to " << s.func;
    EXPECT_TRUE(!a || a->err == 0) << s.func << " answered with " << a->err;
  };
  answered({256, road.login});
  for (const Step& s : road.before) answered(s);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The order's return starts the flood.
  PeakWatch peak;
  ASSERT_GT(send(road.order), 0);
  ASSERT_TRUE(WaitUntil([&] { return relay.Flooding() || relay.FloodOver(); })) << "no order return";

  // Halfway through, a query: answered while the flood goes on.
  const Clock::time_point half = relay.FloodStart() + std::chrono::milliseconds(floodMs / 2);
  ASSERT_TRUE(WaitUntil([&] { return Clock::now() >= half; }, floodMs));
  const int mid = send(road.funds);
  ASSERT_GT(mid, 0);
  const Clock::time_point midSent = Clock::now();
  std::optional<Hub::Answer> midAnswer;
  EXPECT_TRUE(WaitUntil([&] { return (midAnswer = hub.Answered(mid)).has_value(); }, floodMs + yz::test::kWaitMs));
  const bool floodGoesOn = relay.Flooding();

  // Then a host that holds the worker for a while in an answer's callback.
  const int held = send(road.funds);
  ASSERT_GT(held, 0);
  hub.HoldAnswerOf(held, kHoldMs);
  EXPECT_TRUE(WaitUntil([&] { return hub.Answered(held).has_value(); }, floodMs + yz::test::kWaitMs));

  // At its end, another: answered once what it left queued has drained.
  ASSERT_TRUE(WaitUntil([&] { return relay.FloodOver(); }, floodMs + yz::test::kWaitMs));
  const int after = send(road.funds);
  ASSERT_GT(after, 0);
  std::optional<Hub::Answer> afterAnswer;
  EXPECT_TRUE(WaitUntil([&] { return (afterAnswer = hub.Answered(after)).has_value(); }, 2 * yz::test::kWaitMs));
  const std::uint64_t peakKib = peak.Stop();

  auto msBetween = [](Clock::time_point from, Clock::time_point to) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
  };
  const long long midMs = midAnswer ? msBetween(midSent, midAnswer->at) : -1;
  const long long afterMs = afterAnswer ? msBetween(relay.FloodEnd(), afterAnswer->at) : -1;
  std::printf("flood %d ms: %llu frames, %llu pushes delivered; peak resident %llu MiB; mid-flood answer %lld ms, "
              "after-flood answer %lld ms after its end\n",
              floodMs, static_cast<unsigned long long>(relay.FramesFlooded()),
              static_cast<unsigned long long>(hub.Pushes()), static_cast<unsigned long long>(peakKib / kMiB), midMs,
              afterMs);
  if (peakKib > 0) {
    EXPECT_LT(peakKib, kResidentBoundKib) << peakKib / kMiB << " MiB";
  }
  ASSERT_TRUE(midAnswer.has_value());
  EXPECT_EQ(midAnswer->err, 0);
  ASSERT_TRUE(afterAnswer.has_value());
  EXPECT_EQ(afterAnswer->err, 0);
  // The answer times are the goals of a measuring run (YZ_FLOOD_SECONDS, on
  // cores of its own); in the suite, on cores shared with every other test,
  // the frames ahead of an answer drain as fast as the machine lets them,
  // so there the mid-flood answer must come while the flood goes on, within
  // a third of it (a worker that drains whole queues a pass answers it only
  // about when the flood ends), and the last one within the wait above.
  EXPECT_TRUE(floodGoesOn) << "answered only after the flood";
  if (std::getenv("YZ_FLOOD_SECONDS") != nullptr) {
    EXPECT_LT(midMs, Scaled(2000));
    EXPECT_LT(afterMs, Scaled(10000));
  } else {
    EXPECT_LT(midMs, floodMs / 3);
  }
  EXPECT_GT(relay.FramesFlooded(), 1000u);
  if (road.pushes) {
    EXPECT_GT(hub.Pushes(), 1000u);
  }
  EXPECT_EQ(relay.Connections(), 1) << "the stand-in lost its front";
  EXPECT_FALSE(hub.Lost());
}

INSTANTIATE_TEST_SUITE_P(Plugins, FloodEndToEnd,
                         ::testing::Values(&yz::test::CtpRoad, &yz::test::KsftRoad, &yz::test::XSpeedRoad),
                         [](const ::testing::TestParamInfo<Road (*)()>& p) { return yz::test::RoadName(p.index); });

}  // namespace
