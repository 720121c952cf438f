// The Kingstar plug-in's records, queues, executor and receiver: what a
// record keeps of a callback, which answers end their request, what the
// executor calls, and the receiver on callbacks injected into the trader
// stand-in against the simulated broker on port 0.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

#include "kingstar/test_control.h"
#include "ksft_desk.h"
#include "yz/ksft/ksft.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

using namespace Ksft;

// ---- records ------------------------------------------------------------------

TEST(KsftRecords, AnswerKindDataAndErrorGiveNoDataAndOutcome) {
  // Each row gives a callback's kind, whether it carried a structure, and its error id, then what
  // the record's NoData and FillError must come out as.
  struct Row {
    int kind;
    bool data;
    int error;
    bool noData;
    bool ends;  // FillError ends the request
  };
  // NoData depends on the kind as well as on the data: QryFunds and QryInstrument with no
  // structure and no error give NoData and end the request. QryOrder and the other listed queries
  // in the same case give neither. OrderInsert with error 31 ends only when no structure came (the
  // table expects NoData then).
  const Row rows[] = {
      {KindUserLogin, true, 0, false, false},       {KindUserLogin, false, 0, true, true},
      {KindUserLogin, true, 3, false, true},        {KindPasswordUpdate, true, 7, false, true},
      {KindQryOrder, false, 0, false, false},       {KindQryOrder, false, 5, false, true},
      {KindQryFunds, false, 0, true, true},         {KindQryBanks, false, 0, false, false},
      {KindQryTradingParams, false, 0, false, false}, {KindQryNotice, false, 0, false, false},
      {KindQryTransferSerial, false, 0, false, false}, {KindQryExecOrder, false, 0, false, false},
      {KindQryTrade, false, 0, false, false},       {KindQryPosition, false, 0, false, false},
      {KindQryInstrument, false, 0, true, true},    {KindOrderInsert, true, 31, false, false},
      {KindOrderAction, true, 25, false, false},    {KindExecOrderInsert, true, 9, false, false},
      {KindOrderInsert, false, 31, true, true},     {KindRtnOrder, true, 0, false, false},
  };
  // Only the first three bytes are non-zero. The buffer is passed only for rows whose data flag is
  // set; the others pass null.
  alignas(8) unsigned char data[kReplyArea] = {1, 2, 3};
  // One connection object, used only for its lock and its FillError.
  CYZKsft c;
  for (const Row& r : rows) {
    ks::CThostFtdcRspInfoField info{};
    info.ErrorID = r.error;
    // Each row's message carries its own error number, so a failing row's record can be told
    // apart.
    std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "错误%d", r.error);
    // The record's request id 9 never reaches the reply: the header checked below must carry the
    // pending request's 4106 and 4.
    const CKsftRspData rec(r.kind, &info, r.data ? data : nullptr, 9, true);
    EXPECT_EQ(rec.NoData, r.noData) << r.kind << " data " << r.data;
    // A pending request whose chain holds one kind; the chain is expected to be emptied exactly
    // when FillError reports that the request ends.
    PendingRequest p;
    p.FuncNo = 4106;
    p.ReqNum = 4;
    p.Chain = {KindQryInvestor};
    p.RequestPack = std::make_unique<RecvPack>();
    {
      // FillError is called with the connection's lock held for the length of the scoped section.
      YZLocalSection hold(&c.Lock());
      EXPECT_EQ(c.FillError(rec, p), r.ends) << r.kind << " data " << r.data << " error " << r.error;
    }
    EXPECT_EQ(p.Chain.empty(), r.ends);
    if (r.ends) {
      // An ended request must have a reply pack, whose first package header is parsed and checked
      // for error code -1.
      ASSERT_NE(p.ReplyPack, nullptr);
      int length = 0;
      const char* bytes = p.ReplyPack->GetPackages(length);
      // At least 16 bytes must be present before the header is parsed.
      ASSERT_GE(length, 16);
      yz::pack::PackageInfo head{};
      ASSERT_EQ(yz::pack::gw::GetPackageInfo(bytes, length, &head), 1);
      EXPECT_EQ(head.ErrCode, -1);
      EXPECT_EQ(head.FuncID, 4106);
      EXPECT_EQ(head.ReqNum, 4);
    }
  }
}

// A reply record copies only as many bytes as its kind's structure has and leaves the rest of the
// reply area zero.
TEST(KsftRecords, ReplyKeepsOnlyItsKindsBytes) {
  unsigned char bytes[kReplyArea];
  // i % 251 + 1 lies in 1..251, so no source byte is zero. Any zero past the copied count can
  // therefore only come from the record itself.
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i % 251 + 1);
  struct Row {
    int kind;
    std::size_t copied;
  };
  // Per-kind copy sizes; KindRspError and the plain number 110 copy nothing.
  const Row rows[] = {{KindQryExchange, 71}, {KindUserLogin, 156}, {KindQryOrder, 824}, {KindRtnExecOrder, 672},
                      {KindQryBanks, 121},   {KindRspError, 0},    {110, 0}};
  for (const Row& r : rows) {
    // No response info is given, so the record's ErrorID must stay 0; the last flag passed as
    // false must stay false.
    const CKsftRspData rec(r.kind, nullptr, bytes, 3, false);
    EXPECT_EQ(std::memcmp(rec.Data, bytes, r.copied), 0) << r.kind;
    for (std::size_t i = r.copied; i < kReplyArea; ++i) ASSERT_EQ(rec.Data[i], 0) << r.kind << " byte " << i;
    EXPECT_EQ(rec.RspInfo.ErrorID, 0);
    EXPECT_EQ(rec.RequestID, 3);
    EXPECT_FALSE(rec.IsLast);
  }
  // The kind-only constructor gives an event record: IsLast true, NoData false, request id 0.
  const CKsftRspData event(KindFrontDisconnected);
  EXPECT_TRUE(event.IsLast);
  EXPECT_FALSE(event.NoData);
  EXPECT_EQ(event.RequestID, 0);
}

TEST(KsftRecords, RequestRecordsAndTheExecutor) {
  alignas(8) unsigned char bytes[kRequestArea];
  std::memset(bytes, 0x5A, sizeof bytes);
  // A request record refuses null data by throwing invalid_argument.
  EXPECT_THROW(CKsftReqData(KindQryOrder, nullptr, 1), std::invalid_argument);
  const CKsftReqData order(KindQryOrder, bytes, 1);
  // KindQryOrder keeps 156 bytes of the 0x5A pattern; byte 156 is cleared.
  EXPECT_EQ(std::memcmp(order.Data, bytes, 156), 0);
  EXPECT_EQ(order.Data[156], 0);
  CTradeAsyncApi api;
  CKsftReqData none(KindUserLogout, bytes, 2);
  // Execute with no vendor object set throws logic_error instead of returning a code.
  EXPECT_THROW(api.Execute(none), std::logic_error);

  const std::string folder = yz::plat::create_temp_dir("yzksftrec");
  // The vendor object is created with a flow path inside a fresh temporary folder, removed at the
  // end.
  api.SetVendor(ks::CThostFtdcTraderApi::CreateFtdcTraderApi((folder + "/YZKSFT").c_str()));
  ASSERT_NE(api.Vendor(), nullptr);
  // For these kinds the record keeps no bytes at all, and Execute returns -1 without any call
  // reaching the vendor.
  for (int kind : {int(KindUserLogout), int(KindNothingSent), int(KindOrderInsertForm), int(KindRtnOrder)}) {
    CKsftReqData r(kind, bytes, 5);
    for (unsigned char b : r.Data) ASSERT_EQ(b, 0) << kind;
    KSFT_TestClearCalls();
    EXPECT_EQ(api.Execute(r), -1) << kind;
    EXPECT_EQ(KSFT_TestCallCount(), 0) << kind;
  }
  // A served kind reaches its slot with the record's id (refused: not
  // connected).
  KSFT_TestClearCalls();
  CKsftReqData query(KindQryBanks, bytes, 8);
  EXPECT_EQ(api.Execute(query), -1);
  ASSERT_EQ(KSFT_TestCallCount(), 1);
  KSFT_CallRecord call{};
  ASSERT_EQ(KSFT_TestCallAt(0, &call), 0);
  // KindQryBanks goes to slot 69 with the record's id 8.
  EXPECT_EQ(call.slot, 69);
  EXPECT_EQ(call.request_id, 8);
  // After ReleaseVendor the api holds no vendor object.
  api.ReleaseVendor();
  EXPECT_EQ(api.Vendor(), nullptr);
  yz::plat::remove_tree(folder);
}

TEST(KsftRecords, QueuesKeepOrderAndWipeSecrets) {
  RequestQueue q;
  alignas(8) unsigned char bytes[kRequestArea];
  std::memset(bytes, 0x31, sizeof bytes);
  // Three login records with ids 1, 2 and 3, pushed in that order.
  for (int i = 1; i <= 3; ++i) q.Push(CKsftReqData(KindUserLogin, bytes, i));
  CKsftReqData out;
  ASSERT_TRUE(q.Pop(out));
  EXPECT_EQ(out.RequestID, 1);
  // PutBack returns a popped record to the front, so the pops that follow still see 1, 2, 3.
  q.PutBack(out);
  std::vector<int> ids;
  while (q.Pop(out)) ids.push_back(out.RequestID);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  // Pop on an empty queue returns false.
  EXPECT_FALSE(q.Pop(out));

  // The wipe the queues run on every copy they let go of: the records of a
  // login and a password change lose their bytes, the others keep them.
  struct Case {
    int kind;
    bool secret;
  };
  for (const Case c : {Case{KindUserLogin, true}, Case{KindPasswordUpdate, true}, Case{KindOrderInsert, false},
                       Case{KindQryBanks, false}}) {
    SCOPED_TRACE(c.kind);
    // The kind table supplies each kind's request and reply byte counts, which bound the checks
    // below.
    const KindRow* row = FindKind(c.kind);
    ASSERT_NE(row, nullptr);
    CKsftReqData request(c.kind, bytes, 1);
    CKsftRspData reply(c.kind, nullptr, bytes, 1, true);
    WipeSecretRecord{}(request);
    WipeSecretRecord{}(reply);
    // Secret kinds must be all zero after the wipe; the others must still hold 0x31 in every
    // counted byte.
    const unsigned char kept = c.secret ? 0 : 0x31;
    int requestLeft = 0, replyLeft = 0;
    for (int i = 0; i < row->requestBytes; ++i) requestLeft += request.Data[i] != kept ? 1 : 0;
    for (int i = 0; i < row->replyBytes; ++i) replyLeft += reply.Data[i] != kept ? 1 : 0;
    EXPECT_EQ(requestLeft, 0);
    EXPECT_EQ(replyLeft, 0);
  }
}

// ---- the receiver -----------------------------------------------------------------

class KsftReceiver : public KsftDesk {
 protected:
  // The api is released before the desk's own teardown runs.
  void TearDown() override {
    ReleaseApi();
    KsftDesk::TearDown();
  }
  // The receiver registered with the api; its reply queue is where each callback's record lands.
  CTradeAsyncSpi receiver_;
};

TEST_F(KsftReceiver, InjectedCallbacksBecomeRecords) {
  ASSERT_TRUE(MakeApi());
  // The receiver is registered before the front and Init, so the first record popped is the
  // front's connection event.
  api_->RegisterSpi(&receiver_);
  api_->RegisterFront(const_cast<char*>(fronts_[0].c_str()));
  api_->Init();
  CKsftRspData rec;
  ASSERT_TRUE(WaitUntil([&] { return receiver_.Replies().Pop(rec); }));
  EXPECT_EQ(rec.Kind, KindFrontConnected);

  unsigned char bytes[1080];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  std::int32_t orderId = 4321, execId = 8765;
  // The order id goes at byte 224 and the exercise-order id at byte 144 of the injected structure,
  // where the checks below expect to find them.
  std::memcpy(bytes + 224, &orderId, sizeof orderId);
  std::memcpy(bytes + 144, &execId, sizeof execId);
  ks::CThostFtdcRspInfoField info{};
  info.ErrorID = 42;
  // Slots 0 to 111 are each injected once with error 42, request id slot + 1, and last flag slot %
  // 2.
  for (int slot = 0; slot < 112; ++slot) {
    ASSERT_EQ(KSFT_TestInjectCallback(api_, slot, bytes, sizeof bytes, &info, slot + 1, slot % 2), 0);
  }
  // Each slot's record, in order; none for 64 and 67.
  std::vector<CKsftRspData> got;
  // The queue is drained until 110 records have arrived, 112 slots less the two that make none.
  ASSERT_TRUE(WaitUntil([&] {
    while (receiver_.Replies().Pop(rec)) got.push_back(rec);
    return got.size() >= 110;
  }));
  ASSERT_EQ(got.size(), 110u);
  std::size_t at = 0;
  for (int slot = 0; slot < 112; ++slot) {
    if (slot == 64 || slot == 67) continue;
    const CKsftRspData& r = got[at++];
    ASSERT_EQ(r.Kind, KindOfSlot(slot)) << "slot " << slot;
    // Only these slots, and 62, take the injected id and last flag. For slot 10: id 11, last false
    // because 10 % 2 is 0.
    const bool four = (slot >= 3 && slot <= 61) || (slot >= 83 && slot <= 89) || (slot >= 106 && slot <= 108);
    int id = 0;
    bool last = true;
    // Every other slot is expected to give id 0 and last true.
    if (four || slot == 62) {
      id = slot + 1;
      last = slot % 2 != 0;
    }
    // Slot 63's id comes from the structure's byte 224, 4321, not from the injected argument.
    if (slot == 63) id = orderId;
    EXPECT_EQ(r.RequestID, id) << "slot " << slot;
    EXPECT_EQ(r.IsLast, last) << "slot " << slot;
    // Slots 0 to 2 carry error 0 although 42 was injected.
    if (slot <= 2) {
      EXPECT_EQ(r.RspInfo.ErrorID, 0) << "slot " << slot;
    }
    if (four || slot == 62) {
      EXPECT_EQ(r.RspInfo.ErrorID, 42) << "slot " << slot;
    }
  }
  // The exercise-order push keeps request id 0 in the record; its id is in
  // the structure, at byte 144.
  const CKsftRspData& exec = got[70 - 2];  // after the two slots without a record
  EXPECT_EQ(exec.Kind, KindRtnExecOrder);
  EXPECT_EQ(exec.RequestID, 0);
  std::int32_t inData = 0;
  std::memcpy(&inData, exec.Data + 144, sizeof inData);
  EXPECT_EQ(inData, execId);
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test
