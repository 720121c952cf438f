// CYZKsft: one account's connection to a Kingstar trading front.  It owns
// the vendor binding (CTradeAsyncApi with the order and query queues), the
// callback receiver (CTradeAsyncSpi with the reply queue), the worker thread
// "Ksft工作线程", the pending host requests and the caches the reply
// builders fill.
//
// Request flow.  Send splits a host pack into one pending request per
// record, each with the chain of vendor request kinds its function number
// names, and queues the first request of each.  The worker, per pass, takes
// at most one reply record (runs its builder and finishes its request), one
// order-queue request and one query-queue request; it waits (up to 1 ms, for
// the stop event or a post) only after a pass that did nothing.  A request
// the vendor refuses for flow control (-2, -3) keeps its place and is
// answered ErrCode -1 once it has waited longer than the session time-out;
// any other failure is answered at once.  Requests queued while the front
// is down wait for it, within the same bound.
//
// Threads and locks.  The host's thread runs SetData, Connect, DisConnect
// and Send; the worker runs everything else; the vendor's threads only
// append to the reply queue.  The connection lock guards the settings, the
// counters, the pending requests and the caches; a queue lock may be taken
// under it, never the reverse.  No lock of the connection is held while the
// vendor is called or the host callback runs.  DisConnect from the
// connection's own worker (inside the host callback) does not wait for it.
//
// Secrets.  The trade password is wiped at every reset; request packs, the
// decoded COM_Send pack and the login and password-change records are wiped
// once used.  The plug-in writes no log.
#pragma once

#include <yz/gateway/common/vendor_tables.h>
#include <yz/gateway/plugin_api.h>
#include <yz/pack/package_gw.h>
#include <YZTradePub.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "yz/gateway/common/host_data.h"
#include "yz/gateway/common/request_engine.h"
#include "yz/gateway/common/thread.h"
#include "yz/ksft/builders.h"
#include "yz/ksft/records.h"
#include "yz/section/section.h"

namespace Ksft {

using RecvPack = yz::pack::gw::CYZPack;
using SendPack = yz::pack::gw::CYZPackSend;

// The longest flow path the vendor takes.
inline constexpr std::size_t kFlowPathMax = 127;

// One served record of a host request.
struct PendingRequest : yz::gateway::PendingRecord<RecvPack, SendPack> {
  // The reference an order or exercise order was sent with: only a push of
  // this login carrying it answers the request.
  char OrderRef[13] = {};
};

// What the shared request life needs of the vendor.
struct KsftVendor {
  using Request = PendingRequest;
  using RecvPack = Ksft::RecvPack;
  using SendPack = Ksft::SendPack;
  using Lock = YZCriticalSection;
  using Hold = YZLocalSection;
  // A record keeps the pack's key fields beside its own.
  static void CopyRecord(RecvPack& host, int i, RecvPack& out);
  static bool IsBatchFunc(int funcNo) noexcept;
  static void AddBatchFailureRow(SendPack* reply, RecvPack& request, const char* text);
  static std::int32_t IdOf(const CKsftReqData& r) noexcept { return r.RequestID; }
  static std::int32_t KindOf(const CKsftReqData& r) noexcept { return r.Kind; }
  static void WipeRecord(CKsftReqData& r) noexcept { WipeSecretRecord{}(r); }
  // -2, -3: the vendor's flow control.
  static bool IsFlowControl(int result) noexcept { return yz::gateway::IsFlowControlResult(result); }
  static bool IsOrderKind(int kind) noexcept { return IsOrderQueueKind(kind); }
};
using RequestEngine = yz::gateway::RequestEngine<KsftVendor>;

class CYZKsft;

// A request builder: fills the vendor structure of its kind from the
// connection's login block and the pending request's record (connection
// lock held).  False when the record cannot be sent as it is: the request
// is answered ErrCode -1 with kTextTooLong and nothing goes to the vendor.
using RequestBuilder = bool (CYZKsft::*)(PendingRequest& request, unsigned char* data);
// A reply builder: runs on the worker under no lock and takes the lock
// itself.  A push points the record's request id at the request it answers
// (0 when it answers none), so FinishEvent ends that request.
using ReplyBuilder = void (CYZKsft::*)(CKsftRspData& record);

class CYZKsft {
 public:
  explicit CYZKsft(yz::gateway::HostSink sink = {});
  ~CYZKsft();
  CYZKsft(const CYZKsft&) = delete;
  CYZKsft& operator=(const CYZKsft&) = delete;

  // --- the module object's calls ---
  // Copies the folder; always true.
  bool Init(const char* folder);
  int SetFolder(const char* folder);
  // Always -1.
  int SetData(int type, const char* data, int len);
  // Nothing is written; 0.
  int GetData(int type, char* buf, int len);
  // 1 (started, or reported connected on this thread when already linked);
  // -1 without a usable folder, flow path or server, when the vendor
  // object cannot be made, or inside the loss report of a failed worker.
  // After a fault the failed run is ended first and the front reported
  // anew.
  int Connect();
  // Always 0.
  int DisConnect();
  // 1 when the last record was served; -1 for a pack without records, a
  // function number not served, or a connection whose worker has failed.
  int Send(int callerValue, int funcNo, const char* data, int len);
  void Release() { DisConnect(); }
  // Whether nothing of the connection runs any more: no worker, or one whose
  // body has returned.
  bool Ended() const noexcept;

  // --- request flow (connection lock held) ---
  static bool BuildRequestChain(int funcNo, yz::gateway::KindChain& chain, const RecvPack* request);
  int SendNextRequest(PendingRequest& request);
  // Under no lock: takes it for its own steps.
  bool ProcessEvent();
  bool SendQueuedOrder();
  bool SendQueuedQuery();
  SendPack* GetReplyPack(PendingRequest& request);
  bool FillError(const CKsftRspData& record, PendingRequest& request);
  // Takes the lock.  True when something goes to the host: hostKind, and
  // the pack to deliver or none.
  bool FinishEvent(const CKsftRspData& record, int& hostKind, std::unique_ptr<SendPack>& pack);
  void ResetPending();

  // The opening steps every reply builder shares: the pending request of the
  // record, its reply pack and the error check.  The pending request when
  // the builder is to add rows, else null (connection lock held).
  PendingRequest* BeginAnswer(const CKsftRspData& record);
  // The reply builder of the kinds that answer without rows: the opening
  // steps.
  void AnswerOpening(CKsftRspData& record);
  // What the fills and the row builders read of the connection (lock held).
  yz::ksft::BuildContext Context() const noexcept {
    return {acc_att_value_, broker_, account_, customer_name_, instruments_, exchanges_, products_, orders_,
            login_answer_};
  }

  // --- request builders ---
  // The login: broker, user and password of the request's record, which
  // also become the login block's broker and account.
  bool FillLogin(PendingRequest& request, unsigned char* data);
  // Broker and investor (or account) of the login block.
  template <class T>
  bool FillBrokerInvestor(PendingRequest& request, unsigned char* data);
  template <class T>
  bool FillBroker(PendingRequest& request, unsigned char* data);
  // Every field empty (all exchanges, all products).
  bool FillNothing(PendingRequest& request, unsigned char* data);
  // The order, exercise order and cancel take the order-reference counter;
  // the first two keep the reference sent.
  bool FillOrderInsert(PendingRequest& request, unsigned char* data);
  bool FillExecOrderInsert(PendingRequest& request, unsigned char* data);
  bool FillOrderAction(PendingRequest& request, unsigned char* data);
  // A fill of the shared builders that reads the request's record and the
  // context only.
  template <class T, auto Fill>
  bool FillFromRecord(PendingRequest& request, unsigned char* data);
  template <class T, auto Fill>
  bool FillFromContext(PendingRequest& request, unsigned char* data);

  // --- reply builders ---
  // The opening steps, then add (entry, reply, vendor structure) when the
  // record carries one and the request is not refused (lock held in add).
  template <class T, class Add>
  void AnswerRecord(const CKsftRspData& record, Add&& add);
  void AnswerLogin(CKsftRspData& record);
  void AnswerInvestor(CKsftRspData& record);
  void AnswerFunds(CKsftRspData& record);
  void AnswerExchange(CKsftRspData& record);
  void AnswerProduct(CKsftRspData& record);
  void AnswerInstrument(CKsftRspData& record);
  void AnswerMarginRate(CKsftRspData& record);
  void AnswerMaxVolume(CKsftRspData& record);
  void AnswerNotice(CKsftRspData& record);
  void AnswerOrders(CKsftRspData& record);
  void AnswerExecOrders(CKsftRspData& record);
  void AnswerTrades(CKsftRspData& record);
  void AnswerPositions(CKsftRspData& record);
  void AnswerOrderInsert(CKsftRspData& record);
  // The cancel and exercise-order answers: only a refusal shows.
  void AnswerRefusal(CKsftRspData& record);
  // The pushes: the order cache, then the request the push answers.
  void AnswerOrderPush(CKsftRspData& record);
  void AnswerExecOrderPush(CKsftRspData& record);

  // --- for the worker and tests ---
  static std::int32_t WorkerProc(void* self);
  // A body that threw: every pending request answered, the loss reported.
  static void OnWorkerFault(void* self);
  // Replaces kSessionTimeoutMs for this connection (tests).
  void SetSessionTimeoutMs(std::uint32_t ms) noexcept { engine_.SetSessionTimeoutMs(ms); }
  YZCriticalSection& Lock() noexcept { return lock_; }
  std::size_t PendingCount();
  CTradeAsyncApi& Api() noexcept { return api_; }
  CTradeAsyncSpi& Spi() noexcept { return spi_; }
  const std::string& FlowPath() const noexcept { return flow_path_; }
  bool Linked() const noexcept { return linked_.load(std::memory_order_acquire); }
  // Whether the trade password setting holds any byte (lock taken).
  bool HoldsPassword();
  const char* Account() const noexcept { return account_; }
  int AccAtt() const noexcept { return acc_att_value_; }

 private:
  // The pending request a reply record answers: its request id, and a kind
  // that answers the request's current step (its own answer, the error
  // answer, or for an order or exercise order its push), so a push about
  // someone else's order never ends a query of the same number.
  PendingRequest* FindAnswered(const CKsftRspData& record);
  // Sends one popped request record; refusals and failures as described at
  // the top.  True when the pass did something.
  bool SendQueued(RequestQueue& queue);
  // Posts an answer of the record's request that ends it with ErrCode -1.
  void PostFailure(const CKsftReqData& record, const char* format, int result);
  void WipeSecrets() noexcept;
  static std::int32_t RunWorker(void* self);

  YZCriticalSection lock_;
  std::string folder_;
  std::string flow_path_;
  std::vector<yz::gateway::ServerRow> servers_;
  char broker_[11] = {};
  char account_[16] = {};
  char customer_name_[81] = {};
  char trade_pwd_[41] = {};
  char acc_att_[32] = {};
  int acc_att_value_ = -1;
  CTradeAsyncApi api_;
  CTradeAsyncSpi spi_;
  int order_ref_ = 0;
  ks::CThostFtdcRspUserLoginField login_answer_{};
  RequestEngine engine_;
  yz::ksft::ExchangeCache exchanges_;
  yz::ksft::ProductCache products_;
  yz::ksft::InstrumentCache instruments_;
  yz::ksft::OrderCache orders_;
  std::atomic<bool> linked_{false};
  std::atomic<bool> worker_started_{false};
  CYZThread worker_;
};

template <class T, auto Fill>
bool CYZKsft::FillFromRecord(PendingRequest& request, unsigned char* data) {
  auto& f = *reinterpret_cast<T*>(data);
  if constexpr (std::is_void_v<decltype(Fill(Context(), *request.RequestPack, f))>) {
    Fill(Context(), *request.RequestPack, f);
    return true;
  } else {
    return Fill(Context(), *request.RequestPack, f);
  }
}

template <class T, auto Fill>
bool CYZKsft::FillFromContext(PendingRequest&, unsigned char* data) {
  Fill(Context(), *reinterpret_cast<T*>(data));
  return true;
}

// The builders of every kind, one table each: a kind without a row has no
// builder.  Requests whose fills are not made here yet have no row; replies
// whose rows are not made here yet run the opening steps.
using RequestBuilderRow = yz::gateway::BuilderRow<RequestBuilder>;
inline constexpr RequestBuilderRow kRequestBuilders[] = {
    {KindUserLogin, &CYZKsft::FillLogin},
    {KindPasswordUpdate,
     &CYZKsft::FillFromRecord<ks::CThostFtdcUserPasswordUpdateField, yz::ksft::FillPasswordChange>},
    {KindOrderInsert, &CYZKsft::FillOrderInsert},
    {KindExecOrderInsert, &CYZKsft::FillExecOrderInsert},
    {KindOrderAction, &CYZKsft::FillOrderAction},
    {KindMaxOrderVolume, &CYZKsft::FillFromRecord<ks::CThostFtdcQueryMaxOrderVolumeField, yz::ksft::FillMaxVolume>},
    {KindQryOrder, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryOrderField>},
    {KindQryTrade, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradeField>},
    {KindQryPosition, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryInvestorPositionField>},
    {KindQryFunds, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradingAccountField>},
    {KindQryInvestor, &CYZKsft::FillFromContext<ks::CThostFtdcQryInvestorField, yz::ksft::FillInvestorQuery>},
    {KindQryMarginRate,
     &CYZKsft::FillFromRecord<ks::CThostFtdcQryInstrumentMarginRateField, yz::ksft::FillMarginRate>},
    {KindQryExchange, &CYZKsft::FillNothing},
    {KindQryProduct, &CYZKsft::FillNothing},
    {KindQryInstrument, &CYZKsft::FillFromRecord<ks::CThostFtdcQryInstrumentField, yz::ksft::FillInstrumentQuery>},
    {KindQrySettlement,
     &CYZKsft::FillFromRecord<ks::CThostFtdcQrySettlementInfoField, yz::ksft::FillSettlementQuery>},
    {KindQryNotice, &CYZKsft::FillFromContext<ks::CThostFtdcQryNoticeField, yz::ksft::FillNoticeQuery>},
    {KindQryTradingParams, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradingParamsField>},
    {KindQryExecOrder, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryExecOrderField>},
    {KindQryTransferSerial, &CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTransferSerialField>},
    {KindQryBanks, &CYZKsft::FillBroker<ks::CThostFtdcQryAccountregisterField>},
};

using ReplyBuilderRow = yz::gateway::BuilderRow<ReplyBuilder>;
inline constexpr ReplyBuilderRow kReplyBuilders[] = {
    {KindUserLogin, &CYZKsft::AnswerLogin},
    {KindPasswordUpdate, &CYZKsft::AnswerOpening},
    {KindQrySettlement, &CYZKsft::AnswerOpening},
    {KindQryTradingParams, &CYZKsft::AnswerOpening},
    {KindQryTransferSerial, &CYZKsft::AnswerOpening},
    {KindQryBanks, &CYZKsft::AnswerOpening},
    {KindOrderInsert, &CYZKsft::AnswerOrderInsert},
    {KindOrderAction, &CYZKsft::AnswerRefusal},
    {KindMaxOrderVolume, &CYZKsft::AnswerMaxVolume},
    {KindExecOrderInsert, &CYZKsft::AnswerRefusal},
    {KindQryOrder, &CYZKsft::AnswerOrders},
    {KindQryTrade, &CYZKsft::AnswerTrades},
    {KindQryPosition, &CYZKsft::AnswerPositions},
    {KindQryFunds, &CYZKsft::AnswerFunds},
    {KindQryInvestor, &CYZKsft::AnswerInvestor},
    {KindQryMarginRate, &CYZKsft::AnswerMarginRate},
    {KindQryExchange, &CYZKsft::AnswerExchange},
    {KindQryProduct, &CYZKsft::AnswerProduct},
    {KindQryInstrument, &CYZKsft::AnswerInstrument},
    {KindQryNotice, &CYZKsft::AnswerNotice},
    {KindQryExecOrder, &CYZKsft::AnswerExecOrders},
    {KindRtnOrder, &CYZKsft::AnswerOrderPush},
    {KindRtnExecOrder, &CYZKsft::AnswerExecOrderPush},
    // The error answer: no data, so it ends its request with its text.
    {KindRspError, &CYZKsft::AnswerOpening},
};

constexpr RequestBuilder RequestBuilderOf(int kind) noexcept {
  return yz::gateway::FindBuilder<RequestBuilder>(kRequestBuilders, kind);
}
constexpr ReplyBuilder ReplyBuilderOf(int kind) noexcept {
  return yz::gateway::FindBuilder<ReplyBuilder>(kReplyBuilders, kind);
}

// The function numbers served and their chains, in sending order.
using yz::gateway::ChainRow;
inline constexpr ChainRow kChains[] = {
    {{yz::gateway::FuncUserLogin}, {KindUserLogin, KindQryInvestor}},
    {{272}, {KindPasswordUpdate, 0}},
    {{304}, {KindQryFunds, 0}},
    {{1282}, {KindQryFunds, 0}},
    {{4103}, {KindQryFunds, 0}},
    {{4160}, {KindQryFunds, 0}},
    {{2048}, {KindQryBanks, 0}},
    {{2052}, {KindQryTransferSerial, 0}},
    {{4097}, {KindQryInstrument, 0}},
    {{12305}, {KindQryInstrument, 0}},
    {{4098}, {KindMaxOrderVolume, 0}},
    {{4099}, {KindOrderInsert, 0}},
    {{4100}, {KindOrderAction, 0}},
    {{4104}, {KindQryPosition, 0}},
    {{4111}, {KindQryPosition, 0}},
    {{4146}, {KindQryPosition, 0}},
    {{4106}, {KindQryOrder, 0}},
    {{4107}, {KindQryOrder, 0}},
    {{4108}, {KindQryTrade, 0}},
    {{4145}, {KindQryExecOrder, 0}},
    {{4166}, {KindQrySettlement, 0}},
    {{yz::gateway::FuncLocalEcho}, {KindQryTradingParams, 0}},
    {{4351}, {KindOrderInsert, 0}},
    {{12353}, {KindOrderInsert, 0}},
    {{12299}, {KindQryExchange, 0}},
    {{12300}, {KindQryProduct, 0}},
    {{12315}, {KindQryMarginRate, 0}},
    {{12324}, {KindQryNotice, 0}},
    {{1}, {KindNothingSent, 0}},
    {{1281}, {KindNothingSent, 0}},
    {{1536}, {KindNothingSent, 0}},
    {{4096}, {KindNothingSent, 0}},
    {{12321}, {KindNothingSent, 0}},
};

constexpr const ChainRow* FindChain(int funcNo) noexcept { return yz::gateway::FindChain(kChains, funcNo); }

// The batch orders: every record one order, answered together.
constexpr bool IsBatchFunc(int funcNo) noexcept { return funcNo == 4351 || funcNo == 12353; }

}  // namespace Ksft
