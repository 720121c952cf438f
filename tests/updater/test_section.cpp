#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "yz/section/section.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

// True when another thread can enter the section now (it leaves at once).
bool FreeForOthers(YZCriticalSection& section) {
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.Enter();
    entered = true;
    section.Leave();
  });
  const bool got = yz::test::WaitUntil([&] { return entered.load(); }, 300);
  if (!got) {
    // The test's own thread still holds it: let the other one finish.
    return other.detach(), false;
  }
  other.join();
  return true;
}

TEST(UpdSection, NullSectionGuardsNothing) {
  YZLocalSection none(nullptr);
  EXPECT_FALSE(none.Holds());
  none.Detach();
  YZLocalSection empty;
  EXPECT_FALSE(empty.Holds());
}

TEST(UpdSection, SecondAttachThrowsTheGbkTextAndKeepsTheFirst) {
  YZCriticalSection first, second;
  {
    YZLocalSection lock;
    lock.Attach(&first);
    try {
      lock.Attach(&second);
      FAIL() << "no exception";
    } catch (const std::exception& e) {
      // "<YZLocalSection::Attach>" and the GBK bytes of 重复绑定一个临界区对象.
      EXPECT_EQ(yz::test::Hex(e.what()),
                yz::test::Hex(std::string("<YZLocalSection::Attach>") +
                              yz::test::Unhex("d6 d8 b8 b4 b0 f3 b6 a8 d2 bb b8 f6 c1 d9 bd e7 c7 f8 b6 d4 cf f3")));
    }
    EXPECT_TRUE(lock.Holds());
    EXPECT_TRUE(FreeForOthers(second));
  }
  // The destructor left the first section exactly once.
  EXPECT_TRUE(FreeForOthers(first));
}

TEST(UpdSection, DetachLeavesOnceAndNestingCounts) {
  YZCriticalSection section;
  {
    YZLocalSection lock(&section);
    lock.Detach();
    lock.Detach();
    EXPECT_FALSE(lock.Holds());
    EXPECT_TRUE(FreeForOthers(section));
  }
  EXPECT_TRUE(FreeForOthers(section));

  std::atomic<bool> entered{false};
  std::thread other;
  {
    YZLocalSection outer(&section);
    {
      YZLocalSection inner(&section);  // the same thread enters again
    }
    other = std::thread([&] {
      YZLocalSection lock(&section);
      entered = true;
    });
    // Still held by the outer scope after the inner one ended.
    EXPECT_FALSE(yz::test::WaitUntil([&] { return entered.load(); }, 100));
  }
  EXPECT_TRUE(yz::test::WaitUntil([&] { return entered.load(); }));
  other.join();
}

}  // namespace
