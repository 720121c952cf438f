// The life of a plug-in connection after its worker failed, driven through
// the export bodies with the recording host (HostLog), the same for every
// plug-in: the host callback throws on the answer of a query, having sent a
// second query that is still queued, unsent, at the fault.  Then:
//   - the queued query is answered once (ErrCode -1), the thrown-on one is
//     not answered again, the loss is reported exactly once;
//   - a send made inside the loss report, or after it before the next
//     connect, is refused, or answered in time;
//   - DisConnect + Connect inside the report (how == kInsideReport), or a
//     Connect from outside after it (kAfterReport), gives kind 1 in time: a
//     Connect inside the report may be refused (negative), the next one from
//     outside must then connect;
//   - a login afterwards is answered in time, without error.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "gateway_host.h"
#include "yz/gateway/plugin_api.h"
#include "yz_test.h"

namespace yz::test {

// How long a reconnect or an answer after the fault may take.
inline constexpr int kAfterFaultMs = 3000;

struct FaultDrive {
  int handle = 0;
  int queryFunc = 0;
  int loginFunc = 256;
  // COM_Send of one query / login with this host request number.
  std::function<int(int req)> query;
  std::function<int(int req)> login;
  std::function<int()> connect;
  std::function<int()> disconnect;
};

enum class AfterFault { kInsideReport, kAfterReport };

inline std::vector<Report> RepliesOfReq(int h, int func, int req) {
  std::vector<Report> out;
  for (const Report& r : HostLog::Get().Of(h, CallbackData)) {
    if (r.func == func && r.req == req) out.push_back(r);
  }
  return out;
}

inline void CheckLifeAfterFault(const FaultDrive& d, AfterFault how) {
  HostLog& log = HostLog::Get();
  const int h = d.handle;
  const std::size_t connected = log.Of(h, CallbackConnected).size();
  const std::size_t lost = log.Of(h, CallbackDisconnected).size();
  constexpr int kThrownOn = 601, kQueued = 602, kInside = 603, kBetween = 604, kLogin = 605;
  std::atomic<int> queuedResult{0}, insideResult{0}, connectResult{0};
  std::atomic<bool> thrown{false}, reported{false};
  log.SetHook([&](const Report& r, const char*, int) {
    if (r.handle != h) return;
    if (r.kind == CallbackData && r.req == kThrownOn && !thrown.exchange(true)) {
      // Queued behind the delivery in hand: not sent when the fault comes.
      queuedResult = d.query(kQueued);
      throw std::runtime_error("host");
    }
    if (r.kind == CallbackDisconnected && thrown.load() && !reported.load()) {
      insideResult = d.query(kInside);
      if (how == AfterFault::kInsideReport) {
        d.disconnect();
        connectResult = d.connect();
      }
      reported = true;
    }
  });
  ASSERT_EQ(d.query(kThrownOn), 1);
  ASSERT_TRUE(WaitUntil([&] { return reported.load(); })) << "no loss report";
  log.SetHook(nullptr);
  EXPECT_EQ(queuedResult.load(), 1);
  // A send inside the report: refused, or answered.
  if (insideResult.load() >= 0) {
    EXPECT_TRUE(WaitUntil([&] { return !RepliesOfReq(h, d.queryFunc, kInside).empty(); }, kAfterFaultMs))
        << "a send accepted inside the loss report is never answered";
  }
  // A send after the report, before a connect from outside: refused, or
  // answered.
  const int between = d.query(kBetween);
  if (between >= 0) {
    EXPECT_TRUE(WaitUntil([&] { return !RepliesOfReq(h, d.queryFunc, kBetween).empty(); }, kAfterFaultMs))
        << "a send accepted after the loss report is never answered";
  }
  // The queued request was answered by the loss, once; the one thrown on is
  // not answered again.
  const std::vector<Report> queued = RepliesOfReq(h, d.queryFunc, kQueued);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].err, -1);
  EXPECT_EQ(RepliesOfReq(h, d.queryFunc, kThrownOn).size(), 1u);

  // Connected again: inside the report, or by the next connect from outside.
  bool connectOutside = how == AfterFault::kAfterReport;
  if (how == AfterFault::kInsideReport) {
    EXPECT_NE(connectResult.load(), 0);
    connectOutside = connectResult.load() < 0;
  }
  if (connectOutside) {
    EXPECT_EQ(d.connect(), 1);
  }
  EXPECT_TRUE(WaitUntil([&] { return log.Of(h, CallbackConnected).size() > connected; }, kAfterFaultMs))
      << "no kind 1 after the reconnect";
  ASSERT_EQ(d.login(kLogin), 1);
  ASSERT_TRUE(WaitUntil([&] { return !RepliesOfReq(h, d.loginFunc, kLogin).empty(); }, kAfterFaultMs))
      << "the login after the reconnect is not answered";
  EXPECT_EQ(RepliesOfReq(h, d.loginFunc, kLogin)[0].err, 0) << RepliesOfReq(h, d.loginFunc, kLogin)[0].msg;
  // The fault was reported once, nothing else reported a loss.
  EXPECT_EQ(log.Of(h, CallbackDisconnected).size(), lost + 1);
}

}  // namespace yz::test
