// The lock classes under contention: mutual exclusion, writers first, reader
// batches, time-outs that leave no trace, and no lost wake-ups.  Threads meet
// through the locks' own counters (polled with a deadline), never through
// sleeps that guess how long a thread needs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "yz/base/locks.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::Clock;
using yz::test::MsSince;
using yz::test::WaitUntil;

// Counts who is inside a reader/writer lock and records any overlap of a
// writer with anyone else.
struct Occupancy {
  std::atomic<int> readers{0}, writers{0}, violations{0};
  void EnterRead() {
    readers.fetch_add(1);
    if (writers.load() != 0) violations.fetch_add(1);
  }
  void LeaveRead() { readers.fetch_sub(1); }
  void EnterWrite() {
    if (writers.fetch_add(1) != 0 || readers.load() != 0) violations.fetch_add(1);
  }
  void LeaveWrite() { writers.fetch_sub(1); }
};

// ---- MCriticalSection ----------------------------------------------------------

TEST(CriticalSection, ReentrantAndExclusive) {
  MCriticalSection cs;
  cs.Lock();
  cs.Lock();  // the owner enters again
  std::atomic<bool> entered{false};
  std::thread other([&] {
    MLocalSection hold(cs);
    entered = true;
  });
  cs.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load()) << "one Unlock of two let another thread in";
  cs.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());

  long counter = 0;  // plain: the lock is what keeps it right
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        MLocalSection hold(cs);
        MLocalSection again(cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_STREQ(cs.GetRuntimeClass()->GetName(), "MCriticalSection");
}

// ---- MMrSwSection ----------------------------------------------------------------

TEST(MrSwSection, SingleAttemptFailsAtOnce) {
  struct Case {
    const char* what;
    bool writer_inside;  // else: a writer waiting behind a reader
  } cases[] = {{"writer inside", true}, {"writer waiting", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MMrSwSection s;
    std::thread waiter;
    if (c.writer_inside) {
      ASSERT_EQ(s.EnterWrite(1), 1);
    } else {
      ASSERT_EQ(s.EnterRead(1), 1);
      waiter = std::thread([&] {
        EXPECT_EQ(s.EnterWrite(MMrSwSection::kNoLimit), 1);
        s.Leave();
      });
      ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingWriters() == 1; }));
    }
    // 40 single attempts: one sleep between attempts (45 ms or more, as
    // the three-attempt case shows) in each would take 1800 ms at least;
    // only the sleeps, not a loaded machine, come near half of that.
    const auto t0 = Clock::now();
    for (int round = 0; round < 10; ++round) {
      for (uint16_t polls : {0, 1}) {
        EXPECT_EQ(s.EnterRead(polls), MErrorCode::kMrSwReadTimeout);
        EXPECT_EQ(static_cast<uint32_t>(s.EnterWrite(polls)), 0xA000000Bu);
      }
    }
    EXPECT_LT(MsSince(t0), yz::test::PromptMs(900, 1800)) << "a single attempt slept";
    s.Leave();
    if (waiter.joinable()) waiter.join();
    EXPECT_EQ(s.GetActive(), 0);
    EXPECT_EQ(s.GetWaitingWriters(), 0);
  }
}

TEST(MrSwSection, WriterThatGivesUpLetsReadersInAgain) {
  MMrSwSection s;
  ASSERT_EQ(s.EnterRead(1), 1);
  const auto t0 = Clock::now();
  EXPECT_EQ(s.EnterWrite(3), MErrorCode::kMrSwWriteTimeout);  // 3 attempts, 2 sleeps
  EXPECT_GE(MsSince(t0), 90);
  EXPECT_EQ(s.GetWaitingWriters(), 0);
  EXPECT_EQ(s.EnterRead(1), 1);
  EXPECT_EQ(s.GetActive(), 2);
  s.Leave();
  s.Leave();
  s.Leave();  // on a free lock: nothing
  EXPECT_EQ(s.GetActive(), 0);
  EXPECT_EQ(s.EnterWrite(1), 1);
  EXPECT_EQ(s.GetActive(), -1);
  s.Leave();
}

TEST(MrSwSection, HoldersUnderContention) {
  MMrSwSection s;
  Occupancy occ;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        int r = 0;
        if (t % 3 == 0) {
          MLocalWriteSection w(s, &r, MMrSwSection::kNoLimit);
          ASSERT_EQ(r, 1);
          occ.EnterWrite();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          occ.LeaveWrite();
        } else {
          MLocalReadSection rd(s, &r, MMrSwSection::kNoLimit);
          ASSERT_EQ(r, 1);
          occ.EnterRead();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          occ.LeaveRead();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(occ.violations.load(), 0);
  EXPECT_EQ(s.GetActive(), 0);
  EXPECT_EQ(s.GetWaitingWriters(), 0);

  // A holder whose enter failed leaves nothing behind.
  ASSERT_EQ(s.EnterWrite(1), 1);
  {
    int r = 0;
    MLocalReadSection rd(s, &r, 1);
    EXPECT_EQ(r, MErrorCode::kMrSwReadTimeout);
    EXPECT_FALSE(rd.IsHeld());
  }
  EXPECT_EQ(s.GetActive(), -1);
  s.Leave();
}

// ---- MComplexMrSwSection -----------------------------------------------------------

TEST(ComplexMrSwSection, WriterFirstThenWaitingReader) {
  MComplexMrSwSection s;
  ASSERT_EQ(s.EnterRead(0), 1);
  ASSERT_EQ(s.EnterRead(0), 1);
  std::atomic<int> stage{0};
  std::thread writer([&] {
    ASSERT_EQ(s.EnterWrite(yz::plat::kInfinite), 1);
    stage = 1;
    ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingReaders() == 1; }));
    stage = 2;
    s.Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingWriters() == 1; }));
  std::atomic<bool> third_in{false};
  std::thread reader([&] {
    ASSERT_EQ(s.EnterRead(yz::plat::kInfinite), 1);
    EXPECT_EQ(stage.load(), 2) << "reader admitted before the writer left";
    third_in = true;
    s.Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingReaders() == 1; }));
  EXPECT_EQ(s.GetActive(), 2);
  s.Leave();
  EXPECT_EQ(stage.load(), 0) << "writer admitted with a reader inside";
  s.Leave();
  writer.join();
  reader.join();
  EXPECT_TRUE(third_in.load());
  EXPECT_EQ(s.GetActive(), 0);
}

TEST(ComplexMrSwSection, LeaveAdmitsAllWaitingReadersAtOnce) {
  MComplexMrSwSection s;
  ASSERT_EQ(s.EnterWrite(0), 1);
  std::atomic<int> inside{0};
  std::atomic<bool> all_seen{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      int r = 0;
      MLocalComplexRead hold(s, &r, yz::plat::kInfinite);
      ASSERT_EQ(r, 1);
      inside.fetch_add(1);
      // Nobody leaves until all three are in: only a batch admission passes.
      EXPECT_TRUE(WaitUntil([&] { return inside.load() == 3; }));
      all_seen = true;
    });
  ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingReaders() == 3; }));
  s.Leave();
  EXPECT_TRUE(WaitUntil([&] { return s.GetActive() == 3 || all_seen.load(); }));
  for (auto& t : readers) t.join();
  EXPECT_EQ(inside.load(), 3);
  EXPECT_EQ(s.GetActive(), 0);
  EXPECT_EQ(s.GetWaitingReaders(), 0);
}

TEST(ComplexMrSwSection, TimedOutWaitersLeaveNoTrace) {
  struct Case {
    const char* what;
    bool hold_as_writer;
    bool wait_as_writer;
    int expect;
  } cases[] = {
      {"reader behind writer", true, false, MErrorCode::kComplexMrSwReadTimeout},
      {"writer behind writer", true, true, MErrorCode::kComplexMrSwWriteTimeout},
      {"writer behind reader", false, true, MErrorCode::kComplexMrSwWriteTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MComplexMrSwSection s;
    ASSERT_EQ(c.hold_as_writer ? s.EnterWrite(0) : s.EnterRead(0), 1);
    const auto t0 = Clock::now();
    EXPECT_EQ(c.wait_as_writer ? s.EnterWrite(30) : s.EnterRead(30), c.expect);
    EXPECT_GE(MsSince(t0), 25);
    EXPECT_EQ(s.GetWaitingReaders(), 0);
    EXPECT_EQ(s.GetWaitingWriters(), 0);
    EXPECT_EQ(s.GetActive(), c.hold_as_writer ? -1 : 1);
    s.Leave();
    // Nobody was handed the lock on the way out: it is free.
    EXPECT_EQ(s.GetActive(), 0);
    EXPECT_EQ(s.EnterWrite(0), 1);
    s.Leave();
  }
}

TEST(ComplexMrSwSection, ReaderHeldBackByAGoneWriterIsAdmitted) {
  // Reader inside, a writer waits with a short time-out, a second reader
  // queues behind the writer.  When the writer gives up, the second reader
  // must go in at once, not wait for a Leave that would never come.
  MComplexMrSwSection s;
  ASSERT_EQ(s.EnterRead(0), 1);
  std::thread writer([&] { EXPECT_EQ(s.EnterWrite(150), MErrorCode::kComplexMrSwWriteTimeout); });
  ASSERT_TRUE(WaitUntil([&] { return s.GetWaitingWriters() == 1; }));
  const auto t0 = Clock::now();
  const uint32_t bound = static_cast<uint32_t>(yz::test::Scaled(yz::test::kWaitMs));
  std::thread reader([&] {
    EXPECT_EQ(s.EnterRead(bound), 1);
    s.Leave();
  });
  reader.join();
  EXPECT_LT(MsSince(t0), bound / 2) << "the reader waited out its own time-out";
  writer.join();
  s.Leave();
  EXPECT_EQ(s.GetActive(), 0);
  EXPECT_EQ(s.GetWaitingReaders(), 0);
  EXPECT_EQ(s.GetWaitingWriters(), 0);
}

TEST(ComplexMrSwSection, StressWithTimeoutsKeepsCountsAndExclusion) {
  // Short random time-outs make waiters give up while Leave hands the lock to
  // them; afterwards every count must be back at 0 and the lock free.
  MComplexMrSwSection s;
  Occupancy occ;
  std::atomic<int> admitted{0}, timed_out{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        const bool write = rng() % 3 == 0;
        const uint32_t ms = rng() % 3;
        const int r = write ? s.EnterWrite(ms) : s.EnterRead(ms);
        if (r != 1) {
          EXPECT_EQ(r, write ? MErrorCode::kComplexMrSwWriteTimeout : MErrorCode::kComplexMrSwReadTimeout);
          timed_out.fetch_add(1);
          continue;
        }
        admitted.fetch_add(1);
        write ? occ.EnterWrite() : occ.EnterRead();
        if (rng() % 4 == 0) std::this_thread::yield();
        write ? occ.LeaveWrite() : occ.LeaveRead();
        s.Leave();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(occ.violations.load(), 0);
  EXPECT_EQ(admitted.load() + timed_out.load(), 8 * 300);
  EXPECT_EQ(s.GetActive(), 0);
  EXPECT_EQ(s.GetWaitingReaders(), 0);
  EXPECT_EQ(s.GetWaitingWriters(), 0);
  EXPECT_EQ(s.EnterWrite(0), 1);
  s.Leave();
}

TEST(ComplexMrSwSection, NoLostWakeUpsWithoutTimeouts) {
  MComplexMrSwSection s;
  Occupancy occ;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const bool write = (i + t) % 4 == 0;
        ASSERT_EQ(write ? s.EnterWrite(yz::plat::kInfinite) : s.EnterRead(yz::plat::kInfinite), 1);
        write ? occ.EnterWrite() : occ.EnterRead();
        write ? occ.LeaveWrite() : occ.LeaveRead();
        s.Leave();
      }
      done.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(occ.violations.load(), 0);
  EXPECT_EQ(s.GetActive(), 0);
}

TEST(LocalComplexSection, RemembersOnlyWhatItEntered) {
  MComplexMrSwSection s;
  {
    MLocalComplexSection hold;
    EXPECT_EQ(hold.LockRead(&s, 0), 1);
    EXPECT_EQ(s.GetActive(), 1);
    hold.Unlock();
    EXPECT_EQ(s.GetActive(), 0);
    hold.Unlock();  // nothing held: nothing left
    EXPECT_EQ(s.GetActive(), 0);
    EXPECT_EQ(hold.LockWrite(&s, 0), 1);
    EXPECT_EQ(s.GetActive(), -1);
  }
  EXPECT_EQ(s.GetActive(), 0);  // the destructor left

  ASSERT_EQ(s.EnterRead(0), 1);
  {
    MLocalComplexSection hold;
    EXPECT_EQ(hold.LockWrite(&s, 10), MErrorCode::kComplexMrSwWriteTimeout);
    int r = 0;
    MLocalComplexWrite w(s, &r, 10);
    EXPECT_EQ(r, MErrorCode::kComplexMrSwWriteTimeout);
  }
  EXPECT_EQ(s.GetActive(), 1);  // the failed holders left nothing
  s.Leave();
  EXPECT_EQ(s.GetActive(), 0);
}

// ---- MSemaphore --------------------------------------------------------------------

TEST(Semaphore, CreateReplacesAndHolderReleases) {
  MSemaphore sem;
  EXPECT_FALSE(sem.Wait(0));  // none yet
  EXPECT_EQ(sem.Release(1), 0);
  ASSERT_EQ(sem.Create(1, 2), 1);
  ASSERT_EQ(sem.Create(0, 2), 1);  // the first, with its unit, is gone
  EXPECT_FALSE(sem.Wait(0));
  EXPECT_NE(sem.Release(2), 0);
  EXPECT_EQ(sem.Release(1), 0);  // past the maximum
  {
    bool ok = false;
    MLocalSemaphore a(sem, &ok, 0);
    EXPECT_TRUE(ok);
    MLocalSemaphore b(sem, &ok, 0);
    EXPECT_TRUE(ok);
    MLocalSemaphore c(sem, &ok, 20);
    EXPECT_FALSE(ok);  // and c releases nothing
  }
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_FALSE(sem.Wait(0));

  EXPECT_EQ(sem.Create(3, 2), -1);  // refused by the system: none held
  EXPECT_FALSE(sem.Wait(0));
}

TEST(Semaphore, WakesAWaitingThread) {
  MSemaphore sem;
  ASSERT_EQ(sem.Create(0, 10), 1);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (sem.Wait(yz::plat::kInfinite)) woken.fetch_add(1);
    });
  EXPECT_NE(sem.Release(4), 0);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
}

}  // namespace
