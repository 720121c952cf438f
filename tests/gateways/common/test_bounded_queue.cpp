// The vendors' bounded event queue: its default bound in records and bytes;
// a vendor thread that floods it is held until the worker takes records and
// nothing is lost; a post from the worker's own thread or while stopping
// never waits; a worker held up elsewhere does not hold the vendor for ever;
// answers overtake the pushes of the other lane, never each other, and a
// record that keeps its place (a front event) waits for the pushes before it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "yz/gateway/common/bounded_queue.h"
#include "yz/gateway/common/thread.h"
#include "queue_event.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::gateway::BoundedQueue;
using yz::test::WaitUntil;

using Event = yz::test::QueueEvent;
constexpr int kPush = yz::test::kPushEvent;
constexpr int kAnswer = yz::test::kAnswerEvent;

TEST(BoundedQueue, DefaultBoundKeepsRecordsAndBytes) {
  struct Big {
    char bytes[16384];
  };
  EXPECT_EQ(BoundedQueue<Event>::DefaultBound(), yz::gateway::kEventQueueRecords);
  EXPECT_EQ(BoundedQueue<Big>::DefaultBound(), yz::gateway::kEventQueueBytes / sizeof(Big));
  EXPECT_LE(BoundedQueue<Big>::DefaultBound() * sizeof(Big), yz::gateway::kEventQueueBytes);
}

// Two lanes: a kFirst answer goes before the pushes posted earlier, never
// before another answer; a kInOrder answer and a push go after everything
// posted before them.  PopMany hands them over in that order; the bound,
// RemoveIf and Clear count both lanes.
TEST(BoundedQueue, LanesLetAnswersOvertakePushesOnly) {
  using yz::gateway::Lane;
  struct Case {
    const char* what;
    std::vector<Lane> posted;   // serial i is the i-th post
    std::vector<int> expected;  // serials in the order taken
  };
  const Lane F = Lane::kFirst, O = Lane::kInOrder, P = Lane::kPush;
  const std::vector<Case> cases = {
      {"one lane", {F, F, F}, {0, 1, 2}},
      {"answer before pushes", {P, P, F, P}, {2, 0, 1, 3}},
      {"answers keep their order", {P, F, P, O, F, P}, {1, 0, 2, 3, 4, 5}},
      {"in order behind pushes", {P, O, P, F}, {0, 1, 3, 2}},
      {"pushes alone", {P, P}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoundedQueue<Event> queue(64);
    for (std::size_t i = 0; i < c.posted.size(); ++i) {
      Event e;
      e.serial = static_cast<int>(i);
      if (i % 2 == 0) {
        queue.Push(e, [](Event&) {}, c.posted[i]);
      } else {
        queue.PushLocal(e, [](Event&) {}, c.posted[i]);
      }
    }
    EXPECT_EQ(queue.Count(), c.posted.size());
    std::vector<Event> out(c.posted.size() + 1);
    // Two at a time: the order holds across takes too.
    std::vector<int> taken;
    for (std::size_t n; (n = queue.PopMany(out.data(), 2)) > 0;) {
      for (std::size_t i = 0; i < n; ++i) taken.push_back(out[i].serial);
    }
    EXPECT_EQ(taken, c.expected);
  }
  BoundedQueue<Event> queue(4);
  Event e;
  for (int i = 0; i < 4; ++i) {
    e.serial = i;
    queue.Push(e, [](Event&) {}, i % 2 == 0 ? Lane::kPush : Lane::kFirst);
  }
  // Full across the lanes: a post from another thread would wait now.
  std::atomic<bool> done{false};
  std::thread vendor([&] {
    Event late;
    late.serial = 9;
    queue.Push(late, [](Event&) {}, Lane::kPush);
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return queue.Waits() == 1; }));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(queue.RemoveIf([](const Event& r) { return r.serial == 0 || r.serial == 1; }), 2);
  vendor.join();
  EXPECT_EQ(queue.Count(), 3u);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_FALSE(queue.Pop(e));
}

TEST(BoundedQueue, FloodingVendorIsHeldAndNothingIsLost) {
  constexpr int kBound = 8;
  constexpr int kRecords = 2000;
  BoundedQueue<Event> queue(kBound);
  std::atomic<int> posted{0};
  std::thread vendor([&] {
    for (int i = 0; i < kRecords; ++i) {
      Event e;
      e.kind = kPush;
      e.serial = i;
      queue.Push(e);
      posted.fetch_add(1);
    }
  });
  // Nobody takes: the vendor stops at the bound.
  ASSERT_TRUE(WaitUntil([&] { return queue.Waits() > 0; }));
  EXPECT_EQ(queue.Count(), static_cast<std::size_t>(kBound));
  EXPECT_EQ(posted.load(), kBound);
  // The worker takes them all, in order.
  int next = 0;
  while (next < kRecords) {
    Event e;
    if (!queue.Pop(e)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(e.serial, next);
    ++next;
    ASSERT_LE(queue.Count(), static_cast<std::size_t>(kBound));
  }
  vendor.join();
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(BoundedQueue, WorkerThreadAndStoppingNeverWait) {
  constexpr int kBound = 4;
  BoundedQueue<Event> queue(kBound);
  // A vendor that calls back inside a request, on the worker's own thread.
  queue.SetConsumer(yz::gateway::CurrentThreadId());
  for (int i = 0; i < kBound * 3; ++i) queue.Push(Event{});
  EXPECT_EQ(queue.Count(), static_cast<std::size_t>(kBound * 3));
  EXPECT_EQ(queue.Waits(), 0u);

  // Another thread waits, and is let go when the queue stops.
  queue.SetConsumer(0);
  std::atomic<bool> done{false};
  std::thread vendor([&] {
    queue.Push(Event{});
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return queue.Waits() > 0; }));
  EXPECT_FALSE(done.load());
  queue.SetStopping(true);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  vendor.join();
  // While stopping, nothing waits at all.
  queue.Push(Event{});
  EXPECT_EQ(queue.Waits(), 1u);
  EXPECT_EQ(queue.Count(), static_cast<std::size_t>(kBound * 3 + 2));
}

TEST(BoundedQueue, StalledWorkerDoesNotHoldTheVendorForEver) {
  BoundedQueue<Event> queue(1);
  queue.Push(Event{});
  std::atomic<bool> done{false};
  std::thread vendor([&] {
    queue.Push(Event{});
    done = true;
  });
  // Nothing is ever taken: the post goes over the bound once the worker has
  // been still for the stall time.
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 2 * BoundedQueue<Event>::kStallMs + 5000));
  vendor.join();
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.Waits(), 1u);
}

// The lanes of the events below: kinds below 10 are pushes, 10 to 19
// answers that go first, 20 and above front events that keep their place.
yz::gateway::Lane LaneOfKind(int kind) {
  if (kind < 10) return yz::gateway::Lane::kPush;
  return kind < 20 ? yz::gateway::Lane::kFirst : yz::gateway::Lane::kInOrder;
}
void PushKind(BoundedQueue<Event>& queue, Event e) { queue.Push(e, [](Event&) {}, LaneOfKind(e.kind)); }

TEST(BoundedQueue, AnswersAreTakenBeforeQueuedPushes) {
  struct Case {
    const char* what;
    std::vector<int> posted;  // kinds, in posting order
    std::vector<int> taken;
  };
  const Case cases[] = {
      {"answers first, each lane in order", {1, 2, 3, 11, 4, 12}, {11, 12, 1, 2, 3, 4}},
      {"pushes alone", {1, 2, 3}, {1, 2, 3}},
      {"a front event after the pushes before it", {1, 2, 20, 11, 3}, {1, 2, 20, 11, 3}},
      {"an answer before a front event", {11, 1, 20, 12}, {11, 1, 20, 12}},
      {"a front event with no push before it", {20, 1, 11}, {20, 11, 1}},
      {"two front events", {1, 20, 2, 21, 11}, {1, 20, 2, 21, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoundedQueue<Event> queue(64);
    for (int kind : c.posted) {
      Event e;
      e.kind = kind;
      PushKind(queue, e);
    }
    EXPECT_EQ(queue.Count(), c.posted.size());
    std::vector<int> taken;
    Event e;
    while (queue.Pop(e)) taken.push_back(e.kind);
    EXPECT_EQ(taken, c.taken);
  }
  // Emptied with a front event held, the queue starts afresh.
  BoundedQueue<Event> queue(64);
  for (int kind : {1, 20}) {
    Event e;
    e.kind = kind;
    PushKind(queue, e);
  }
  queue.Clear();
  for (int kind : {2, 11}) {
    Event e;
    e.kind = kind;
    PushKind(queue, e);
  }
  Event e;
  ASSERT_TRUE(queue.Pop(e));
  EXPECT_EQ(e.kind, 11);
}

TEST(BoundedQueue, AnswerBehindAFullQueueOfPushesWaitsForOnePush) {
  constexpr int kBound = 8;
  BoundedQueue<Event> queue(kBound);
  for (int i = 0; i < kBound; ++i) {
    Event e;
    e.kind = kPush;
    e.serial = i;
    PushKind(queue, e);
  }
  // The bound counts both lanes: the answer's poster waits for room.
  std::atomic<bool> posted{false};
  std::thread vendor([&] {
    Event answer;
    answer.kind = 10 + kAnswer;
    PushKind(queue, answer);
    posted = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return queue.Waits() > 0; }));
  EXPECT_FALSE(posted.load());
  Event e;
  ASSERT_TRUE(queue.Pop(e));
  EXPECT_EQ(e.serial, 0);
  ASSERT_TRUE(WaitUntil([&] { return posted.load(); }));
  vendor.join();
  ASSERT_TRUE(queue.Pop(e));
  EXPECT_EQ(e.kind, 10 + kAnswer);
  for (int i = 1; i < kBound; ++i) {
    ASSERT_TRUE(queue.Pop(e));
    EXPECT_EQ(e.serial, i);
  }
  EXPECT_FALSE(queue.Pop(e));
}

}  // namespace YZ_TEST_UNIT
