// The records, the kind table, the executor and the receiver: the record
// layout, the request numbers and error flags the records take, every
// request kind through the stand-in's recorded slots, and every receiver
// callback's kind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "dfitc/test_control.h"
#include "dfitc/trader_api.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/xspeed/api.h"
#include "yz/xspeed/spi.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace DFITCSEC;

// The request record is exactly 1080 bytes: two four-byte fields ahead of a 1072-byte structure
// area, with no padding anywhere.
static_assert(sizeof(CTradeAsyncReq) == 4 + 4 + 1072);
// The info area is 1068 bytes, the span the memcmp below compares, and the answer data starts
// right after it.
static_assert(offsetof(CTradeAsyncRsp, RspInfo) + 1068 == offsetof(CTradeAsyncRsp, Data));
// The answer area holds at least 1600 bytes.
static_assert(sizeof(CTradeAsyncRsp) >= offsetof(CTradeAsyncRsp, Data) + 1600);
// Offsets 0, 32 and 44 tie the vendor's info fields to the constants the records read. With 44 +
// 1024 = 1068, a 1024-byte error text ends exactly where the info area ends.
static_assert(offsetof(DFITCSecRspInfo, RequestID) == kRspInfoRequestAt && kRspInfoRequestAt == 0);
static_assert(offsetof(DFITCSecRspInfo, ErrorID) == kRspInfoErrorAt && kRspInfoErrorAt == 32);
static_assert(offsetof(DFITCSecRspInfo, ErrorMsg) == kRspInfoTextAt && kRspInfoTextAt == 44);
// This request structure keeps its number at byte 24, not at byte 0 as the others do.
static_assert(offsetof(DFITCSecOptShareholdersReq, RequestID) == 24);

// Builds an info with a fixed non-empty error text, so tests can check that the text survives the
// copy.
DFITCSecRspInfo Info(int requestId, int error) {
  DFITCSecRspInfo info{};
  info.RequestID = requestId;
  info.ErrorID = error;
  std::strcpy(info.ErrorMsg, "拒绝");
  return info;
}

// The cases show the rules. A structure's number wins over the info's (case three gives 5, not 7).
// Without a structure the info's number is used, and without both it is 0. Notices and returns
// always give 0, whatever their bytes hold. The Error kind always sets the flag, even when the
// info's ErrorID is 0.
TEST(XSpeedRecords, RequestIdAndErrorFlag) {
  DFITCSecStockOrderRsp order{};
  order.RequestID = 5;
  DFITCSecNotice notice{};
  notice.NoticeID = 99;
  DFITCSecStockOrderRtn ret{};
  std::int32_t first = 41;
  std::memcpy(&ret, &first, sizeof first);
  const DFITCSecRspInfo ok = Info(6, 0), refused = Info(7, -31);
  struct Case {
    const char* what;
    int kind;
    const void* info;
    const void* data;
    bool flag;
    int id;
  } cases[] = {
      {"structure and info without error", StockOrder, &ok, &order, false, 5},
      {"info alone", StockOrder, &refused, nullptr, true, 7},
      {"structure echoed beside an error number", StockOrder, &refused, &order, true, 5},
      {"structure alone", StockOrder, nullptr, &order, false, 5},
      {"notice", Notice, nullptr, &notice, false, 0},
      {"return", StockOrderReturn, nullptr, &ret, false, 0},
      {"error", Error, &ok, nullptr, true, 6},
      {"error without info", Error, nullptr, nullptr, true, 0},
  };
  for (const Case& c : cases) {
    // The last argument is the last-answer marker, passed as false so IsLast must stay false.
    const CTradeAsyncRsp r(c.kind, c.info, c.data, false);
    EXPECT_EQ(r.Kind, c.kind) << c.what;
    EXPECT_EQ(r.ErrorFlag, c.flag) << c.what;
    EXPECT_EQ(r.RequestID, c.id) << c.what;
    EXPECT_FALSE(r.IsLast) << c.what;
    if (c.info != nullptr) {
      EXPECT_EQ(std::memcmp(r.RspInfo, c.info, 1068), 0) << c.what;
      EXPECT_STREQ(r.ErrorText(), "拒绝") << c.what;
    }
  }
  // The fifth argument is an error number kept apart from the info. It does not set ErrorFlag.
  const CTradeAsyncRsp lost(FrontDisconnected, nullptr, nullptr, true, 0x1001);
  EXPECT_EQ(lost.ErrorNumber(), 0x1001);
  EXPECT_FALSE(lost.ErrorFlag);
  // Only the kind's answer bytes are copied.
  DFITCSecMaxVolumeRsp small{};
  // Fills every byte so any copied byte shows as 0x5A. Byte 43 copied and byte 44 left zero means
  // 44 bytes are taken for this kind.
  std::memset(&small, 0x5A, sizeof small);
  const CTradeAsyncRsp copied(StockMaxVolume, nullptr, &small, true);
  EXPECT_EQ(static_cast<unsigned char>(copied.Data[43]), 0x5Au);
  EXPECT_EQ(copied.Data[44], 0);
  // An unterminated error text stays within its field.
  DFITCSecRspInfo full = Info(1, 3);
  // The text is filled to its full size with no terminator, so the length must stop at the field's
  // 1024 bytes instead of running on.
  std::memset(full.ErrorMsg, 'x', sizeof full.ErrorMsg);
  const CTradeAsyncRsp bounded(StockOrder, &full, nullptr, true);
  EXPECT_EQ(bounded.ErrorTextLength(), 1024u);

  // Request records: the number from byte 0, kind 46's from byte 24.
  DFITCSecOptShareholdersReq holders{};
  holders.RequestID = 46;
  // Fills bytes 0 to 23 with 0x11, so reading the number from byte 0 would give a wrong value.
  std::memset(&holders, 0x11, offsetof(DFITCSecOptShareholdersReq, RequestID));
  EXPECT_EQ(CTradeAsyncReq(OptShareholders, &holders).RequestID, 46);
  DFITCSecLoginReq login{};
  login.RequestID = 12;
  EXPECT_EQ(CTradeAsyncReq(StockLogin, &login).RequestID, 12);
  // For this kind the constructor neither reads a number nor copies bytes, even though a structure
  // is given.
  const CTradeAsyncReq none(StockBatchOrder, &login);
  EXPECT_EQ(none.RequestID, 0);
  EXPECT_EQ(none.Data[0], 0);
}

class XSpeedExecutor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder per test holds the log and flow paths that Create needs.
    folder_ = yz::plat::create_temp_dir("yzxsexec");
    // Empties the recorded vendor requests, so counts and indexes start at zero.
    YZDFITC_TestClearRequests();
  }
  void TearDown() override { yz::plat::remove_tree(folder_); }
  std::string folder_;
};

// Every request kind reaches its slot; the other kinds reach nothing.
TEST_F(XSpeedExecutor, KindToSlot) {
  CTradeAsyncApi api;
  CTradeAsyncReq before(StockLogout, nullptr);
  // Before Create there is no trader object, so Execute refuses with -1.
  EXPECT_EQ(api.Execute(before), -1);
  ASSERT_TRUE(api.Create((folder_ + "/log").c_str(), (folder_ + "/flow").c_str()));
  for (int kind = -1; kind <= 61; ++kind) {
    // Kinds 5 to 28 map to slots 3 to 26, and kinds 32 to 56 map to slots 27 to 51. For example,
    // kind 10 goes to slot 8 and kind 40 to slot 35. Kinds -1 to 4, 29 to 31 and 57 to 61 map to
    // nothing.
    const int want = kind >= 5 && kind <= 28 ? kind - 2 : kind >= 32 && kind <= 56 ? kind - 5 : -1;
    const int count = YZDFITC_TestRequestCount();
    char structure[1072] = {};
    const std::int32_t id = 1000 + kind;
    // Each kind gets its own number, 1000 + kind, written where that kind's number is read.
    std::memcpy(structure + (kind == OptShareholders ? 24 : 0), &id, sizeof id);
    CTradeAsyncReq record(kind, structure);
    record.Kind = kind;
    const int result = api.Execute(record);
    if (want < 0) {
      EXPECT_EQ(result, -1) << kind;
      // An unmapped kind must not reach the vendor at all: the count stays unchanged.
      EXPECT_EQ(YZDFITC_TestRequestCount(), count) << kind;
      continue;
    }
    ASSERT_EQ(YZDFITC_TestRequestCount(), count + 1) << kind;
    YZDFITC_RequestRecord seen{};
    ASSERT_EQ(YZDFITC_TestRequestAt(count, &seen), 0);
    EXPECT_EQ(seen.slot, want) << kind;
    EXPECT_EQ(seen.kind, kind) << kind;
    // Execute hands back the vendor call's own return value.
    EXPECT_EQ(seen.result, result) << kind;
  }
  api.Release();
  CTradeAsyncReq after(StockLogout, nullptr);
  // After Release, Execute refuses again.
  EXPECT_EQ(api.Execute(after), -1);
}

// The trader object is released while another thread keeps executing
// requests on it: each call either runs on a live object or finds none.
TEST_F(XSpeedExecutor, ReleaseWhileExecuting) {
  // Repeats the race for twenty rounds, so different interleavings get exercised.
  for (int round = 0; round < 20; ++round) {
    CTradeAsyncApi api;
    ASSERT_TRUE(api.Create((folder_ + "/log").c_str(), (folder_ + "/flow").c_str()));
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false};
    std::thread worker([&] {
      DFITCSecAccountReq r{};
      r.RequestID = 1;
      while (!gone.load()) {
        CTradeAsyncReq record(StockLogout, &r);
        // The result is ignored, since it may come either before or after the release.
        api.Execute(record);
        calls.fetch_add(1);
      }
      CTradeAsyncReq record(StockLogout, &r);
      // This call starts only after gone is set, which follows Release, so it must find no object.
      EXPECT_EQ(api.Execute(record), -1);
    });
    // Makes sure the worker is really executing before the release happens.
    ASSERT_TRUE(yz::test::WaitUntil([&] { return calls.load() > 10; }));
    api.Release();
    gone = true;
    worker.join();
  }
  // Drops the many logout records left by the workers.
  YZDFITC_TestClearRequests();
}

// A record that carried a password is zeroed once the vendor has it, and
// the queue's hook zeroes the copies it lets go of.
TEST_F(XSpeedExecutor, PasswordRecordsWiped) {
  CTradeAsyncApi api;
  ASSERT_TRUE(api.Create((folder_ + "/log").c_str(), (folder_ + "/flow").c_str()));
  // A default record serves as the all-zero pattern for comparisons.
  const CTradeAsyncReq zero;
  // Includes a kind that may hold no password, so the check covers both outcomes of HoldsPassword.
  for (int kind : {StockLogin, StockPassword, OptLogin, OptPassword, StockLogout}) {
    char structure[1072];
    std::memset(structure, 'k', sizeof structure);
    std::int32_t id = 3;
    std::memcpy(structure, &id, sizeof id);
    CTradeAsyncReq record(kind, structure);
    const int count = YZDFITC_TestRequestCount();
    api.Execute(record);
    YZDFITC_RequestRecord seen{};
    ASSERT_EQ(YZDFITC_TestRequestAt(count, &seen), 0);
    // Byte 8 still reads 'k' in the vendor's copy, so the wipe happened only after the call.
    EXPECT_EQ(seen.data[8], 'k') << kind;  // the vendor had the bytes
    const bool wiped = std::memcmp(record.Data, zero.Data, sizeof zero.Data) == 0;
    EXPECT_EQ(wiped, HoldsPassword(kind)) << kind;
    CTradeAsyncReq queued(kind, structure);
    // The queue's hook applied directly must follow the same HoldsPassword rule.
    WipeSecretRequest{}(queued);
    EXPECT_EQ(std::memcmp(queued.Data, zero.Data, sizeof zero.Data) == 0, HoldsPassword(kind)) << kind;
  }
}

// Each receiver callback posts one record of its kind: slot n kind n + 1,
// but slot 23 kind 25 and slot 24 kind 24.
TEST(XSpeedReceiver, EveryCallbackPostsItsKind) {
  CTradeAsyncSpi spi;
  // Callbacks are made through the vendor's base interface, as the vendor library would make them.
  DFITCSECTraderSpi& vendor = spi;
  vendor.OnFrontConnected();
  vendor.OnFrontDisconnected(0x2001);
  DFITCSecNotice notice{};
  notice.NoticeID = 8;
  vendor.OnRtnNotice(&notice);
  DFITCSecRspInfo info = Info(4, 0);
  vendor.OnRspError(&info);
  // Taken in the order posted: the error, an answer, after the notice.
  const int fixed[][3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 4, 1}};
  for (const auto& f : fixed) {
    CTradeAsyncRsp r;
    ASSERT_TRUE(spi.PopResponse(r));
    EXPECT_EQ(r.Kind, f[0]);
    EXPECT_EQ(r.RequestID, f[1]);
    EXPECT_EQ(r.ErrorFlag, f[2] != 0);
  }
  // Starts at 4 for the four fixed callbacks. The final total of 59 leaves 55 from the list.
  int called = 4;
  auto check = [&](int slot, bool isReturn, bool hasLast) {
    // For example, slot 10 posts kind 11, but slots 23 and 24 post 25 and 24.
    const int want = slot == 23 ? 25 : slot == 24 ? 24 : slot + 1;
    CTradeAsyncRsp r;
    ASSERT_TRUE(spi.PopResponse(r)) << slot;
    EXPECT_EQ(r.Kind, want) << slot;
    // Returns give 0 even though their first four bytes hold 77. Answers keep the 500 + slot set
    // in the structure.
    EXPECT_EQ(r.RequestID, isReturn ? 0 : 500 + slot) << slot;
    // The two-argument form has no last marker and posts its record as last. The three-argument
    // form passes false, so IsLast stays false.
    EXPECT_EQ(r.IsLast, !hasLast) << slot;
    EXPECT_FALSE(r.ErrorFlag) << slot;
    ++called;
  };
#define CALL_RSP2(slot, name, T)              \
  {                                           \
    T s{};                                    \
    s.RequestID = 500 + (slot);               \
    DFITCSecRspInfo i = Info(0, 0);           \
    vendor.OnRsp##name(&s, &i);               \
    check(slot, false, false);                \
  }
#define CALL_RSP3(slot, name, T)              \
  {                                           \
    T s{};                                    \
    s.RequestID = 500 + (slot);               \
    vendor.OnRsp##name(&s, nullptr, false);   \
    check(slot, false, true);                 \
  }
// This structure is not value-initialized, so memset clears it before the number goes in.
#define CALL_RTN(slot, name, T)                                 \
  {                                                             \
    T s;                                                        \
    std::memset(&s, 0, sizeof s);                               \
    const std::int32_t n = 77;                                  \
    std::memcpy(&s, &n, sizeof n);                              \
    vendor.OnRtn##name(&s);                                     \
    check(slot, true, false);                                   \
  }
#define CALL(slot, kind, form, name, T) CALL_##form(slot, name, T)
  // Expands CALL once per listed callback. The kind column goes unused here, since check derives
  // the kind from the slot.
  YZDFITC_CALLBACKS(CALL)
#undef CALL
#undef CALL_RSP2
#undef CALL_RSP3
#undef CALL_RTN
  EXPECT_EQ(called, 59);
  CTradeAsyncRsp none;
  // Nothing is left queued, so each callback posted exactly one record.
  EXPECT_FALSE(spi.PopResponse(none));
}

}  // namespace YZ_TEST_UNIT
