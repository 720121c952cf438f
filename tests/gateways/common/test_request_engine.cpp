// The request life the plug-ins share, over a small fake vendor: the fair
// pass sends a queued request behind a flood after at most one batch; a
// throwing body still ends its run count; the front-loss text; a chain keeps
// its kinds in order within its capacity.  The event queue itself is tested
// in test_bounded_queue.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "yz/gateway/common/locked_queue.h"
#include "yz/gateway/common/post_signal.h"
#include "yz/gateway/common/request_engine.h"
#include "yz/gateway/common/thread.h"
#include "yz/platform/sync.h"
#include "queue_event.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::gateway::BoundedQueue;
using yz::test::Scaled;
using yz::test::WaitUntil;

using Event = yz::test::QueueEvent;
constexpr int kPush = yz::test::kPushEvent;
constexpr int kAnswer = yz::test::kAnswerEvent;

// A fake connection: a vendor thread posting pushes, a request queue, and a
// worker whose pass takes bounded batches of each.
struct FakeConnection {
  BoundedQueue<Event> events{64};
  yz::gateway::LockedQueue<int, yz::plat::CriticalSection> requests;
  yz::gateway::PostSignal posted;
  std::atomic<int> pushesSeen{0};
  std::atomic<int> pushesWhenSent{-1};
  std::atomic<int> answerAfterPushes{-1};
  std::atomic<int> runs{0};
  std::atomic<bool> throwInPass{false};
  std::atomic<int> faults{0};
  bool fair = true;

  bool ProcessEvent() {
    Event e;
    if (!events.Pop(e)) return false;
    if (e.kind == kPush) pushesSeen.fetch_add(1);
    if (e.kind == kAnswer) answerAfterPushes = pushesSeen.load();
    return true;
  }
  bool SendQueued() {
    int serial = 0;
    if (!requests.Pop(serial)) return false;
    pushesWhenSent = pushesSeen.load();
    // The vendor answers on the worker's own thread, inside the request.
    Event answer;
    answer.kind = kAnswer;
    answer.serial = serial;
    events.Push(answer);
    return true;
  }
  static std::int32_t Body(void* self) {
    auto* c = static_cast<FakeConnection*>(self);
    yz::gateway::RunGuard guard(c->runs);
    c->events.SetConsumer(yz::gateway::CurrentThreadId());
    const auto stopped = [] { return CYZThread::StopRequested(); };
    const std::size_t batch = c->fair ? yz::gateway::kPassBatch : static_cast<std::size_t>(-1);
    while (!stopped()) {
      const std::uint64_t seen = c->posted.Count();
      if (c->throwInPass.load()) throw std::runtime_error("pass");
      std::size_t done = yz::gateway::RunBatch(batch, [c] { return c->ProcessEvent(); }, stopped);
      done += yz::gateway::RunBatch(batch, [c] { return c->SendQueued(); }, stopped);
      if (done == 0) c->posted.Wait(seen, 1);
    }
    return 0;
  }
  static void OnFault(void* self) { static_cast<FakeConnection*>(self)->faults.fetch_add(1); }
};

int PushesBeforeSend(bool fair) {
  FakeConnection c;
  c.fair = fair;
  c.events.SetConsumer(yz::gateway::CurrentThreadId());  // preloaded without waiting
  constexpr int kFlood = 5000;
  for (int i = 0; i < kFlood; ++i) {
    Event e;
    e.kind = kPush;
    c.events.Push(e);
  }
  c.requests.Push(7);
  CYZThread worker("Fake");
  c.runs = 1;
  EXPECT_EQ(worker.Start(&FakeConnection::Body, &c, "fake"), 1);
  EXPECT_TRUE(WaitUntil([&] { return c.answerAfterPushes.load() >= 0; }));
  worker.Stop(5000);
  EXPECT_EQ(c.runs.load(), 0);
  return c.pushesWhenSent.load();
}

TEST(GatewayRequestEngine, FairPassSendsARequestBehindAFloodAfterOneBatch) {
  EXPECT_LE(PushesBeforeSend(true), static_cast<int>(yz::gateway::kPassBatch));
  // The worker that empties the event queue first sends it last: the check
  // above tells the two apart.
  EXPECT_EQ(PushesBeforeSend(false), 5000);
}

TEST(GatewayRequestEngine, ThrowingBodyEndsItsRunAndIsReported) {
  FakeConnection c;
  CYZThread worker("Fake");
  worker.SetFaultHandler(&FakeConnection::OnFault);
  c.throwInPass = true;
  c.runs = 1;
  ASSERT_EQ(worker.Start(&FakeConnection::Body, &c, "fake"), 1);
  ASSERT_TRUE(WaitUntil([&] { return c.runs.load() == 0 && c.faults.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return worker.Faulted(); }));
  worker.Stop(5000);
}

TEST(GatewayRequestEngine, FrontLostTextNamesFunctionAndRequest) {
  char text[128];
  const int n = yz::gateway::FormatFrontLost(text, sizeof text, 4100, 65535);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(text));
  const std::string s(text);
  EXPECT_NE(s.find("4100"), std::string::npos);
  EXPECT_NE(s.find("65535"), std::string::npos);
  // Cut, never overrun.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(yz::gateway::FormatFrontLost(small, sizeof small, 4100, 1), 7);
  EXPECT_EQ(small[7], '\0');
}

// A chain keeps its kinds in place: taken from the front, put back in front
// (a paged query's next page) with or without room before the first, moved
// down when the back runs out, and a step beyond its capacity refused.
TEST(GatewayRequestEngine, KindChainKeepsItsOrderWithinItsCapacity) {
  using yz::gateway::KindChain;
  KindChain c{1, 2};
  EXPECT_EQ(c.front(), 1);
  EXPECT_TRUE(c.push_front(7));  // no room before the first: shifted
  EXPECT_EQ(c, (KindChain{7, 1, 2}));
  c.pop_front();
  c.pop_front();
  EXPECT_TRUE(c.push_front(9));  // room before the first
  EXPECT_EQ(c, (KindChain{9, 2}));
  EXPECT_TRUE(c.push_back(3));
  EXPECT_TRUE(c.push_back(4));  // the back ran out: moved down
  EXPECT_EQ(c, (KindChain{9, 2, 3, 4}));
  EXPECT_FALSE(c.push_back(5));
  EXPECT_FALSE(c.push_front(5));
  EXPECT_EQ(c.size(), KindChain::kMaxSteps);
  for (std::int32_t kind : {9, 2, 3, 4}) {
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), kind);
    c.pop_front();
  }
  EXPECT_TRUE(c.empty());
  c.pop_front();  // nothing to take
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(c.push_back(6));
  c.front() = 8;  // an order turned exercise order in place
  EXPECT_EQ(c, (KindChain{8}));
}

}  // namespace YZ_TEST_UNIT
