// The outstanding-request queue: numbering, the record's bytes, time-outs on
// the fake clock, cancel translation, and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <yz/comm/dymque.h>
#include <yz/comm/result.h>
#include <yz/platform/time.h>

#include "log_capture.h"

namespace YZ_TEST_UNIT {

using yz::comm::_tagReqAtt;
using yz::comm::CDymQue;

std::array<unsigned char, 37> BytesOf(const _tagReqAtt& rec) {
  std::array<unsigned char, 37> b{};
  std::memcpy(b.data(), &rec, sizeof(rec));
  return b;
}

// The fake clock reads local time; with the zone pinned to UTC its start,
// 2026-01-01 09:30:00, is 1767259800 = 0x69563E98 seconds.
class DymQueClock : public ::testing::Test {
 protected:
  yz::test::ScopedEnv tz_{"TZ", "UTC0"};
  yz::plat::ScopedFakeTime time_;
  CDymQue queue_;
};

TEST(DymQueNumbers, CountUpFromOneAndWrapAfter50000) {
  CDymQue q;
  EXPECT_EQ(q.NewReqNum(), 1);
  EXPECT_EQ(q.NewReqNum(), 2);
  EXPECT_EQ(q.NewReqNum(), 3);
  std::uint16_t last = 3;
  for (int i = 4; i <= 50000; ++i) {
    last = q.NewReqNum();
    ASSERT_NE(last, 0);
  }
  EXPECT_EQ(last, 50000);
  EXPECT_EQ(q.NewReqNum(), 1);
  EXPECT_EQ(q.NewReqNum(), 2);
  // Clearing starts the numbering again.
  q.ClearRequests();
  EXPECT_EQ(q.NewReqNum(), 1);
}

TEST_F(DymQueClock, RecordBytesAsLaidOutForTheTradeManager) {
  ASSERT_EQ(queue_.AddRequest(0x00012345, 0x00010002, -1, 7, 9, 0x1234), 0);
  ASSERT_EQ(queue_.SetPluginReqNum(9, 0x0A0B0C0D), 0x0A0B0C0D);
  _tagReqAtt rec;
  ASSERT_EQ(queue_.MarkAnswered(9, &rec), 0);
  const std::array<unsigned char, 37> want = {
      0x45, 0x23,                    // handle, low 16 bits
      0x02, 0x00,                    // account, low 16 bits
      0x45, 0x23, 0x01, 0x00,        // handle
      0x02, 0x00, 0x01, 0x00,        // account
      0xFF, 0xFF, 0xFF, 0xFF,        // caller value 1
      0x07, 0x00, 0x00, 0x00,        // caller value 2
      0x34, 0x12,                    // function number
      0x09, 0x00,                    // request number
      0x98, 0x3E, 0x56, 0x69,        // 2026-01-01 09:30:00 UTC
      0x00, 0x00,                    // answers before this one
      0x00, 0x00, 0x00,              // piece count, IsLast
      0x0D, 0x0C, 0x0B, 0x0A};       // plug-in number
  EXPECT_EQ(BytesOf(rec), want);
  // The copy is taken before the count grows.
  ASSERT_EQ(queue_.TouchRequest(9, &rec), 0);
  EXPECT_EQ(+rec.nAnsCount, 1);
}

TEST_F(DymQueClock, AddOverwritesAnEntryCompletely) {
  queue_.AddRequest(1, 2, 3, 4, 17, 100);
  queue_.SetPluginReqNum(17, 55);
  queue_.MarkAnswered(17);
  queue_.MarkAnswered(17);
  time_.advance(30'000);
  queue_.AddRequest(8, 9, 10, 11, 17, 200);
  _tagReqAtt rec;
  ASSERT_EQ(queue_.TouchRequest(17, &rec), 0);
  EXPECT_EQ(+rec.hCom, 8);
  EXPECT_EQ(+rec.lFuncID, 200);
  EXPECT_EQ(+rec.nAnsCount, 0);
  EXPECT_EQ(+rec.nPluginReqNum, 0);
  EXPECT_EQ(+rec.nTimeStamp, 1767259800u + 30);
  EXPECT_EQ(queue_.GetCount(), 1);
}

TEST_F(DymQueClock, MissingNumbersAreReportedAndZeroTheOutput) {
  queue_.AddRequest(1, 0, 0, 0, 4, 100);
  EXPECT_EQ(queue_.RemoveRequest(4), 0);
  struct Op {
    const char* name;
    int (*call)(CDymQue&, _tagReqAtt*);
  };
  const Op ops[] = {
      {"TouchRequest", [](CDymQue& q, _tagReqAtt* o) { return q.TouchRequest(4, o); }},
      {"MarkAnswered", [](CDymQue& q, _tagReqAtt* o) { return q.MarkAnswered(4, o); }},
      {"CheckTimeout", [](CDymQue& q, _tagReqAtt* o) { return q.CheckTimeout(-100, o); }},
  };
  for (const Op& op : ops) {
    _tagReqAtt rec;
    std::memset(&rec, 0xAB, sizeof(rec));
    EXPECT_EQ(op.call(queue_, &rec), CDymQue::kNotFound) << op.name;
    EXPECT_EQ(BytesOf(rec), (std::array<unsigned char, 37>{})) << op.name;
  }
  EXPECT_EQ(queue_.RemoveRequest(4), CDymQue::kNotFound);
  // A plug-in number for a request removed meanwhile makes no entry.
  EXPECT_EQ(queue_.SetPluginReqNum(4, 12), yz::comm::kGeneral);
  EXPECT_EQ(queue_.GetCount(), 0);
  EXPECT_EQ(queue_.TouchRequest(4), CDymQue::kNotFound);
}

TEST_F(DymQueClock, TimeoutOnlyPastTheLimitAndOnlyWithoutAnswer) {
  // 15000 ms session time-out: the scan's limit is 150 s.
  const std::int32_t limit = 15000 / 100;
  queue_.AddRequest(1, 0, 0, 0, 30, 100);
  queue_.AddRequest(1, 0, 0, 0, 31, 101);
  _tagReqAtt rec;
  time_.advance(150'000);
  EXPECT_EQ(queue_.CheckTimeout(limit, &rec), CDymQue::kNotFound);
  time_.advance(1'000);
  ASSERT_EQ(queue_.CheckTimeout(limit, &rec), 0);
  EXPECT_EQ(+rec.ReqNum, 30);  // the lowest number first
  // The scan renews what it reported and asks again: then 31, then nothing.
  queue_.TouchRequest(30);
  ASSERT_EQ(queue_.CheckTimeout(limit, &rec), 0);
  EXPECT_EQ(+rec.ReqNum, 31);
  queue_.TouchRequest(31);
  EXPECT_EQ(queue_.CheckTimeout(limit, &rec), CDymQue::kNotFound);
  // One answer package and 31 is never reported again; 30 once per period.
  queue_.MarkAnswered(31);
  time_.advance(151'000);
  ASSERT_EQ(queue_.CheckTimeout(limit, &rec), 0);
  EXPECT_EQ(+rec.ReqNum, 30);
  queue_.TouchRequest(30);
  queue_.MarkAnswered(30);
  time_.advance(100'000'000);
  EXPECT_EQ(queue_.CheckTimeout(limit, &rec), CDymQue::kNotFound);
}

TEST_F(DymQueClock, TimeoutIgnoresNumberZeroAndAClockThatWentBack) {
  queue_.AddRequest(1, 0, 0, 0, 0, 100);
  _tagReqAtt rec;
  time_.advance(1'000'000);
  EXPECT_EQ(queue_.CheckTimeout(150, &rec), CDymQue::kNotFound);
  // A stamp ahead of the clock (set back by 16 minutes) is not four
  // thousand million seconds old.
  queue_.AddRequest(1, 0, 0, 0, 5, 100);
  time_.fake().set_local_time({2026, 1, 4, 1, 9, 30, 0, 0});
  EXPECT_EQ(queue_.CheckTimeout(150, &rec), CDymQue::kNotFound);
  EXPECT_EQ(queue_.CheckTimeout(-1000, &rec), CDymQue::kNotFound);
  // Added at 09:46:40: 151 s later it is stale.
  time_.fake().set_local_time({2026, 1, 4, 1, 9, 49, 11, 0});
  ASSERT_EQ(queue_.CheckTimeout(150, &rec), 0);
  EXPECT_EQ(+rec.ReqNum, 5);
}

TEST(DymQueCancel, TranslateCancelTable) {
  struct Entry {
    int reqNum;
    int pluginNum;  // 0: SetPluginReqNum not called
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::set<int> cancel;
    int removed;
    std::set<int> plugin;
    int left;
  };
  const Case cases[] = {
      {"one with and one without plug-in number", {{5, 12}, {9, 0}}, {5, 9}, 2, {12}, 0},
      {"nothing outstanding", {{5, 12}}, {6, 7}, 0, {}, 1},
      {"only the named entries go", {{1, 3}, {2, 4}, {3, 5}}, {2}, 1, {4}, 2},
      {"negative plug-in number is not collected", {{5, -2}, {6, 8}}, {5, 6}, 2, {8}, 0},
      {"numbers out of range have no entry", {{4464, 9}}, {4464 + 65536, -1, 70000}, 0, {}, 1},
      {"two requests with one plug-in number", {{10, 77}, {11, 77}}, {10, 11}, 2, {77}, 0},
      {"empty set", {{10, 77}}, {}, 0, {}, 1},
  };
  for (const Case& c : cases) {
    CDymQue q;
    for (const Entry& e : c.entries) {
      q.AddRequest(1, 0, 0, 0, static_cast<std::uint16_t>(e.reqNum), 300);
      if (e.pluginNum != 0) q.SetPluginReqNum(static_cast<std::uint16_t>(e.reqNum), e.pluginNum);
    }
    std::set<int> plugin;
    EXPECT_EQ(q.TranslateCancel(c.cancel, plugin), c.removed) << c.name;
    EXPECT_EQ(plugin, c.plugin) << c.name;
    EXPECT_EQ(q.GetCount(), c.left) << c.name;
    for (const int n : c.cancel) {
      if (n < 0 || n > 0xFFFF) continue;
      EXPECT_EQ(q.TouchRequest(static_cast<std::uint16_t>(n)), CDymQue::kNotFound) << c.name;
    }
  }
}

// Sending, receiving and scanning threads on one queue: numbers stay unique
// and every entry is accounted for.
TEST(DymQueThreads, ConcurrentSendersReceiversAndScan) {
  CDymQue q;
  constexpr int kSenders = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<std::uint16_t>> drawn(kSenders);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::uint16_t n = q.NewReqNum();
        q.AddRequest(t + 1, 0, i, 0, n, 100);
        drawn[t].push_back(n);
      }
    });
  }
  std::atomic<int> taken{0};
  std::thread receiver([&] {
    std::uint16_t n = 1;
    while (!done.load()) {
      _tagReqAtt rec;
      if (q.TouchRequest(n, &rec) == 0) {
        EXPECT_EQ(q.MarkAnswered(n), 0);
        // Only this thread removes, so the entry is still there.
        EXPECT_EQ(q.RemoveRequest(n), 0);
        ++taken;
      }
      n = n >= CDymQue::kMaxReqNum ? 1 : n + 1;
    }
  });
  std::thread scanner([&] {
    _tagReqAtt rec;
    while (!done.load()) q.CheckTimeout(-1, &rec);
  });
  for (auto& t : threads) t.join();
  done = true;
  receiver.join();
  scanner.join();
  std::vector<std::uint16_t> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kSenders * kEach));
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), kSenders * kEach);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // What the receiver did not take is still there, once each.
  int left = 0;
  for (const std::uint16_t n : all) left += q.RemoveRequest(n) == 0 ? 1 : 0;
  EXPECT_EQ(q.GetCount(), 0);
  EXPECT_EQ(left + taken.load(), kSenders * kEach);
}

}  // namespace
