// CYZCTP: one account's connection to a CTP broker (the plug-in's
// GatewayConnection).  It is the binding's asynchronous user: the request
// side queues CTP requests, the worker "ctp_queue" sends them and delivers
// CTP's answers to the handlers, and one receiver copies CTP's callbacks.
//
// Locks.  The gateway lock guards everything below; the exports' operations
// and the handlers take it.  No lock of the gateway is held while the host
// is called (a handler takes the request its reply ends out of the map under
// the lock it built the reply in, and ReplyToHost calls the host with owned
// bytes) nor while the worker is stopped: DisConnect resets
// the state under the lock and releases the binding after leaving it.  A
// disconnect from the connection's own worker (inside the host callback)
// does not wait for itself.
//
// Secrets.  Passwords are read into fixed buffers that are wiped at every
// reset and after use; none reaches a log.
#pragma once

#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/pack_pool.h>
#include <yz/gateway/common/row_index.h>
#include <yz/gateway/common/row_table.h>
#include <yz/pack/package_gw.h>
#include <yz/pack/wipe.h>
#include <YZTradePub.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "yz/base/locks.h"
#include "yz/ctp/binding.h"
#include "yz/ctp/convert.h"
#include "yz/ctp/func_numbers.h"
#include "yz/gateway/common/request_engine.h"

namespace yz::ctp {
using RecvPack = yz::pack::gw::CYZPack;
using SendPack = yz::pack::gw::CYZPackSend;

// The error id of an answer the gateway gives from its own tables.
inline constexpr int kCachedAnswer = -100001;
// The option position query, whose records and CtrlFlag have rules of their own.
inline constexpr int kFuncOptQueryHold = 4104;
}  // namespace yz::ctp

// One host request waiting for its answer: the shared record (Serial is
// the plug-in request number and CTP request id, ReqNum the ReqNum of the
// received package header, RequestPack its one record, ReplyPack null until
// needed) and CTP's own fields.
struct PendingRequest : yz::gateway::PendingRecord<yz::ctp::RecvPack, yz::ctp::SendPack> {
  std::int32_t InvestorIndex = 0;
  std::int32_t Retries = 2;
};

// What the shared request life needs of CTP.
struct CtpVendor {
  using Request = PendingRequest;
  using RecvPack = yz::ctp::RecvPack;
  using SendPack = yz::ctp::SendPack;
  using Lock = MCriticalSection;
  using Hold = CThreadGuard;
  // An order refused for flow control waits, as a query does.
  static constexpr bool kRefusedOrdersWait = CThostFtdcAsyncUser::kRefusedOrdersWait;
  // One record of a host pack as a request pack of its own.
  static void CopyRecord(RecvPack& host, int i, RecvPack& out) {
    host.CopyKeyTo(&out);
    host.CopyRecord(i, &out);
  }
  // A batch's orders and cancels (one COM_Send, answered together).
  static bool IsBatchFunc(int funcNo) noexcept;
  // A member's row (placed when it was sent) still without its ErrorCode,
  // or no row yet.
  static bool BatchRowOpen(const PendingRequest& r);
  // The member's row (its request's SNO) marked failed with text, unless
  // it has its result already.
  static void AddBatchFailureRow(SendPack* reply, RecvPack& request, const char* text);
};
using CtpEngine = yz::gateway::RequestEngine<CtpVendor>;
// A pending request taken out of the map, owned by its holder.
using PendingNode = CtpEngine::Map::node_type;

using ServerEntry = yz::gateway::ServerRow;

// A proxy row per server row; always zero (fronts are reached directly).
struct GatewayProxyEntry {
  unsigned char Bytes[591];
};

// Product and instrument table entries: the CTP record and its price
// decimals (the decimals of its price tick).
struct ProductEntry {
  CThostFtdcProductField Field;
  int Decimals;
};
struct InstrumentEntry {
  CThostFtdcInstrumentField Field;
  int Decimals;
};

struct MaxVolumeEntry {
  CThostFtdcQueryMaxOrderVolumeField Field;
  std::uint32_t Tick;
};

// The answers that carry no rows of their own: the header only.
#define YZCTP_HEADER_ONLY_ANSWERS(X)                                                               \
  X(OnRspQryInvestorPositionCombineDetail) \
  X(OnRspQryEWarrantOffset) \
  X(OnRspQryInvestorProductGroupMargin) \
  X(OnRspQryExchangeMarginRate) \
  X(OnRspQryExchangeMarginRateAdjust) \
  X(OnRspQryExchangeRate) \
  X(OnRspQrySecAgentACIDMap) \
  X(OnRspQryProductExchRate) \
  X(OnRspQryProductGroup) \
  X(OnRspQrySecAgentCheckMode) \
  X(OnRspQryOptionInstrCommRate) \
  X(OnRspQryForQuote) \
  X(OnRspQryQuote) \
  X(OnRspQryOptionSelfClose) \
  X(OnRspQryInvestUnit) \
  X(OnRspQryCombInstrumentGuard) \
  X(OnRspQryCombAction) \
  X(OnRspQryContractBank) \
  X(OnRspQryBrokerTradingParams) \
  X(OnRspQryBrokerTradingAlgos)

class CYZCTP : public CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<CYZCTP>, CThostFtdcSpiEx, CThostFtdcTransfer>,
               public CYZCTPConvert {
 public:
  using Base = CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<CYZCTP>, CThostFtdcSpiEx, CThostFtdcTransfer>;
  static constexpr int kFolderSize = 260;

  // Its reports go to sink (the module object that made it; nobody for a
  // connection made without one).
  explicit CYZCTP(yz::gateway::HostSink sink = {});
  ~CYZCTP() override;

  // --- connection (exports) ---
  bool Init(const char* baseFolder);
  // DisConnect, then the flow folder and state words are cleared.
  void Release() override;
  int SetData(int type, const char* data, int len);
  int GetData(int type, char* buf, int len);
  int Connect();
  int DisConnect();
  int Send(int account, int funcNo, const char* data, int len);

  // --- state words ---
  void SetDone(std::uint32_t x) { done_flags_ = x; await_flags_ &= ~x; }
  void SetAwait(std::uint32_t x) { await_flags_ = x; }
  std::uint32_t GetDone() const { return done_flags_; }
  std::uint32_t GetAwait() const { return await_flags_; }

  // --- replies ---
  // The reply to the host (the engine's Deliver), then taken freed once the
  // host has returned: the request the reply ends, taken out of the map
  // (TakePending) under the lock the reply was built in, its request pack
  // kept for a later request.  Call without the lock.
  int ReplyToHost(int kind, yz::ctp::SendPack* reply, PendingNode taken = {});
  void BuildReplyHeader(yz::ctp::SendPack* reply, int funcNo, const CThostFtdcRspInfoField* info,
                        const PendingRequest* record);
  bool IsInvestorIndexValid(int index) const;
  int MapFunctionNo(int number) const { return yz::ctp::MapFunctionNo(number, acc_att_value_); }
  // Queues a gateway message (-1 refusal with text, kCachedAnswer cached answer).
  void PostErrorReply(const PendingRequest& record, int code, const char* text);
  void OnRspUserMessage(CThostFtdcUserMessageField* data, CThostFtdcRspInfoField* info, int requestId,
                        bool isLast) override;
  void OnTdFrontConnected() override;
  void OnTdFrontDisconnected(int reason) override;
  // A body of the worker threw: the connection ends as a front loss.
  void OnWorkerLost() noexcept override;
  // A request refused for flow control waits for the engine's session
  // time-out, the one every plug-in keeps; the setter replaces it (tests).
  std::uint32_t RefusedWaitMs() const override { return engine_.SessionTimeoutMs(); }
  void SetRefusedWaitMs(std::uint32_t ms) { engine_.SetSessionTimeoutMs(ms); }

  // --- pack factories ---
  static yz::ctp::RecvPack* NewRecvPack() { return new yz::ctp::RecvPack(); }
  static std::unique_ptr<yz::ctp::SendPack> NewSendPack() { return std::make_unique<yz::ctp::SendPack>(); }
  // A request pack that held a password is wiped before it is freed.
  static void DeletePack(yz::ctp::RecvPack* p) {
    if (p != nullptr) yz::pack::WipeIfSecret(*p);
    delete p;
  }
  // A pack for one reply or push: on the worker, one of the kept packs
  // (cleared, its buffers kept) when there is one; else a new one.
  std::unique_ptr<yz::ctp::SendPack> TakeReplyPack();
  // Cleared and kept for the next one on the worker (up to kKeptPacks),
  // else freed.
  void GiveBackReplyPack(std::unique_ptr<yz::ctp::SendPack> pack);
  static constexpr std::size_t kKeptPacks = 4;
  // A pack to decode a host request into: one of the kept request packs
  // when there is one, else a new one.  Any thread.
  std::unique_ptr<yz::ctp::RecvPack> TakeRequestPack();
  // Wiped if it held a password, cleared and kept for a later request (up
  // to kKeptRequestPacks), else freed.  Any thread.
  void GiveBackRequestPack(std::unique_ptr<yz::ctp::RecvPack> pack);
  static constexpr std::size_t kKeptRequestPacks = 8;

  // --- pending requests (gateway lock held) ---
  // The records stay in the map: a pointer is good while the lock is held.
  PendingRequest* AddPendingRequest(int number);
  PendingRequest* FindPendingRequest(int number);
  // The lowest pending number's record of that function number; null for none.
  PendingRequest* FindPendingByFunction(int funcNo);
  // The record taken out of the map, for ReplyToHost; empty when the number
  // is not pending.
  PendingNode TakePending(int number);
  // Takes the lock itself.
  void DropPendingRequest(int number);
  // A batch is keyed by its records' SendNo: the COM_Send they came with.
  bool IsBatchComplete(std::uint64_t sendNo);
  void ShareBatchReply(yz::ctp::SendPack* reply, std::uint64_t sendNo);
  void DropBatch(std::uint64_t sendNo);
  bool IsQueryInFlight(const PendingRequest& record);
  void ReplayParked();
  int CancelRequests(yz::ctp::RecvPack* pack);
  int DispatchRequest(PendingRequest& record);

  // --- login ---
  int NextLoginStep() const;
  int RunLoginStep(int step, PendingRequest& record);
  int RegisterSystemInfo();

  // --- order helpers ---
  bool FindInstrumentStatus(CThostFtdcInstrumentStatusField& status);
  bool FindMaxVolume(CThostFtdcQueryMaxOrderVolumeField& query);
  void StoreMaxVolume(const CThostFtdcQueryMaxOrderVolumeField& query);
  void FillInputOrder(CThostFtdcInputOrderField& o, const PendingRequest& r, const char* instrument);
  void FillParkedOrder(CThostFtdcParkedOrderField& o, const PendingRequest& r, const char* instrument);

  // --- reply records (records.cpp, records_order.cpp): one record per
  // call, added to the reply pack ---
  void BuildExchangeRecord(yz::pack::gw::CPackage* pack, const char* exchangeId);
  void BuildProductRecord(yz::pack::gw::CPackage* pack, const CThostFtdcProductField& p);
  void BuildInstrumentRecord(yz::pack::gw::CPackage* pack, const CThostFtdcInstrumentField& r);
  void BuildTradeCostRecord(yz::pack::gw::CPackage* pack, const CThostFtdcOptionInstrTradeCostField& c);
  void BuildDepthRecord(yz::pack::gw::CPackage* pack, const CThostFtdcDepthMarketDataField& m);
  void BuildPositionRecord(yz::pack::gw::CPackage* pack, int side, const PendingRequest* record,
                           const CThostFtdcInvestorPositionField& r);
  void BuildBankAccountRecords(yz::pack::gw::CPackage* pack);
  void BuildOrderRecord(yz::pack::gw::CPackage* pack, const PendingRequest* record, const CThostFtdcOrderField& o);
  // The last record of from (an order record built for no request) into
  // to, with the request's FunctionID after its fields: the record that
  // BuildOrderRecord(to, &record, ...) writes, without building it again.
  void CopyOrderRecord(yz::pack::gw::CPackage* from, yz::pack::gw::CPackage* to, const PendingRequest& record);
  void BuildParkedOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderField& q);
  void BuildParkedActionRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderActionField& a);
  void BuildRemovedParkedRecord(yz::pack::gw::CPackage* pack, const CThostFtdcRemoveParkedOrderField& r,
                                yz::ctp::RecvPack* request);
  void BuildRemovedActionRecord(yz::pack::gw::CPackage* pack, const CThostFtdcRemoveParkedOrderActionField& r);
  void BuildTradeRecord(yz::pack::gw::CPackage* pack, const CThostFtdcTradeField& t);
  void BuildExecOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcExecOrderField& g);
  // The volume of the cached orders that close the position (orders not
  // cancelled, not opening, of the same instrument ignoring case and hedge
  // flag, on the opposite side); 0 for a position of 0 or less.
  std::int64_t FrozenCloseVolume(const CThostFtdcInvestorPositionField& r) const;
  // A record's instrument, exchange and product entries; an empty entry
  // when the tables lack its key (nothing is added: the cached lists must
  // show only what CTP returned).  The pointers stay valid until the entry
  // is erased (map nodes do not move).
  struct RecordContext {
    const InstrumentEntry* Instrument;
    const CThostFtdcExchangeField* Exchange;
    const ProductEntry* Product;
  };
  RecordContext FindRecordContext(const char* instrumentId, std::size_t size) const;
  // Signed bank accounts, as the bank-account query returns them.  These
  // accessors are for the handlers and tests, with the lock held.
  std::vector<CThostFtdcAccountregisterField>& AccountRegisters() { return account_registers_; }
  std::map<std::string, CThostFtdcExchangeField>& Exchanges() { return exchanges_; }
  std::map<std::string, ProductEntry>& Products() { return products_; }
  yz::gateway::RowTable<CThostFtdcOrderField>& Orders() { return orders_; }
  std::vector<CThostFtdcTransferBankField>& Banks() { return banks_; }
  CThostFtdcRspUserLoginField& LoginAnswer() { return login_answer_; }
  int AccAtt() const { return acc_att_value_; }

 private:
  std::vector<CThostFtdcAccountregisterField> account_registers_;

 public:
  // --- end of reply records ---

  // --- login and connection, login and order answers (login.cpp,
  // handlers.cpp, account_answers.cpp) ---
  int RunNextLoginStep(PendingRequest& record);
  // Runs the next login step for the request of requestId (an empty record
  // when it is not pending), or sends the login reply (with the error of an
  // error RspInfo, else one record per investor).  Takes the lock.
  void SendLoginReply(int requestId, const CThostFtdcRspInfoField* info);
  // Rows of a table answered under one request id: the first answer of an
  // id replaces the table, later answers of that id add to it.
  template <class Table, class T>
  static void StoreAnswerRows(Table& table, int& lastId, int requestId, const T* rows, int count) {
    if (lastId != requestId) {
      table.clear();
      lastId = requestId;
    }
    for (int i = 0; rows != nullptr && i < count; ++i) table.push_back(rows[i]);
  }

  void OnTdHeartBeatWarning(int) override {}
  void OnRspAuthenticateAll(CThostFtdcRspAuthenticateField* r, int n, CThostFtdcRspInfoField* info, int id,
                            bool last) override;
  void OnTdRspUserLoginAll(CThostFtdcRspUserLoginField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnTdRspUserLogoutAll(CThostFtdcUserLogoutField* r, int n, CThostFtdcRspInfoField* info, int id,
                            bool last) override;
  void OnRspUserPasswordUpdateAll(CThostFtdcUserPasswordUpdateField* r, int n, CThostFtdcRspInfoField* info,
                                  int id, bool last) override;
  void OnRspTradingAccountPasswordUpdateAll(CThostFtdcTradingAccountPasswordUpdateField* r, int n,
                                            CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspOrderInsertAll(CThostFtdcInputOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspParkedOrderInsertAll(CThostFtdcParkedOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) override;
  void OnRspParkedOrderActionAll(CThostFtdcParkedOrderActionField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) override;
  void OnRspOrderActionAll(CThostFtdcInputOrderActionField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspQueryMaxOrderVolumeAll(CThostFtdcQueryMaxOrderVolumeField* r, int n, CThostFtdcRspInfoField* info,
                                   int id, bool last) override;
  void OnRspSettlementInfoConfirmAll(CThostFtdcSettlementInfoConfirmField* r, int n, CThostFtdcRspInfoField* info,
                                     int id, bool last) override;
  void OnRspRemoveParkedOrderAll(CThostFtdcRemoveParkedOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) override;
  void OnRspRemoveParkedOrderActionAll(CThostFtdcRemoveParkedOrderActionField* r, int n,
                                       CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspExecOrderInsertAll(CThostFtdcInputExecOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                               bool last) override;
  void OnRspExecOrderActionAll(CThostFtdcInputExecOrderActionField* r, int n, CThostFtdcRspInfoField* info,
                               int id, bool last) override;
  void OnRspForQuoteInsertAll(CThostFtdcPlaceholderField* r, int n, CThostFtdcRspInfoField* info, int id,
                              bool last) override;
  void OnRspQuoteInsertAll(CThostFtdcPlaceholderField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspQuoteActionAll(CThostFtdcPlaceholderField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspCombActionInsertAll(CThostFtdcPlaceholderField* r, int n, CThostFtdcRspInfoField* info, int id,
                                bool last) override;
  void OnRspQryOrderAll(CThostFtdcOrderField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQryTradeAll(CThostFtdcTradeField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQryInvestorPositionAll(CThostFtdcInvestorPositionField* r, int n, CThostFtdcRspInfoField* info, int id,
                                   bool last) override;
  void OnRspQryTradingAccountAll(CThostFtdcTradingAccountField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) override;
  void OnRspQryInvestorAll(CThostFtdcInvestorField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspQryTradingCodeAll(CThostFtdcTradingCodeField* r, int n, CThostFtdcRspInfoField* info, int id,
                              bool last) override;
  void OnRspQrySettlementInfoConfirmAll(CThostFtdcSettlementInfoConfirmField* r, int n, CThostFtdcRspInfoField* info,
                                        int id, bool last) override;
  // No market-data interface is ever created: its events and answers do
  // nothing.
  void OnMdFrontConnected() override {}
  void OnMdFrontDisconnected(int) override {}
  void OnMdHeartBeatWarning(int) override {}
  void OnMdRspUserLoginAll(CThostFtdcRspUserLoginField*, int, CThostFtdcRspInfoField*, int, bool) override {}
  void OnMdRspUserLogoutAll(CThostFtdcUserLogoutField*, int, CThostFtdcRspInfoField*, int, bool) override {}
  void OnRspSubMarketDataAll(CThostFtdcSpecificInstrumentField*, int, CThostFtdcRspInfoField*, int, bool) override {}
  void OnRspUnSubMarketDataAll(CThostFtdcSpecificInstrumentField*, int, CThostFtdcRspInfoField*, int,
                               bool) override {}
  void OnRspSubForQuoteRspAll(CThostFtdcSpecificInstrumentField*, int, CThostFtdcRspInfoField*, int, bool) override {}
  void OnRspUnSubForQuoteRspAll(CThostFtdcSpecificInstrumentField*, int, CThostFtdcRspInfoField*, int,
                                bool) override {}
  void OnRtnDepthMarketDataAll(CThostFtdcDepthMarketDataField*, int) override {}
  void OnMdRtnForQuoteRspAll(CThostFtdcForQuoteRspField*, int) override {}
  // --- end of login and answers ---

  // --- returns and notices (returns.cpp), bank and transfers (bank.cpp),
  // idle pass (idle.cpp) ---
  // The margin-monitoring centre's investor-service host used when the
  // account pack's `CFMMCHost` is empty or not a bare host name.  A name
  // under .invalid, which never resolves: a deployment names the centre's
  // host in the account pack.
  static constexpr const char* kMarginMonitorHost = "margin-monitor.yz.invalid";
  // Letters, digits, '-' and '.' in labels of 1 to 63 bytes, at most 253 in
  // all: no scheme, port, path, user or query.
  static bool IsBareHostName(const char* host);
  // Takes the `CFMMCHost` setting (never logged); refused values leave the default.
  void SetMarginMonitorHost(const char* host);
  // "https://host/loginByKey.do?..." with every substituted value
  // percent-encoded; the text, or empty when it does not fit.
  std::string MarginMonitorLink(const CThostFtdcCFMMCTradingAccountTokenField& t) const;

  void OnRtnOrder(CThostFtdcOrderField* o) override;
  void OnRtnTrade(CThostFtdcTradeField* t) override;
  void OnErrRtnOrderInsert(CThostFtdcInputOrderField* o, CThostFtdcRspInfoField* info) override;
  void OnErrRtnOrderAction(CThostFtdcInputOrderActionField* a, CThostFtdcRspInfoField* info) override;
  void OnRtnInstrumentStatus(CThostFtdcInstrumentStatusField* s) override;
  void OnRtnTradingNotice(CThostFtdcTradingNoticeField* n) override;
  void OnRtnErrorConditionalOrder(CThostFtdcErrorConditionalOrderField* e) override;
  void OnRtnExecOrder(CThostFtdcExecOrderField* e) override;
  void OnErrRtnExecOrderInsert(CThostFtdcInputExecOrderField* e, CThostFtdcRspInfoField* info) override;
  void OnErrRtnExecOrderAction(CThostFtdcInputExecOrderActionField* a, CThostFtdcRspInfoField* info) override;
  void OnRtnCFMMCTradingAccountToken(CThostFtdcCFMMCTradingAccountTokenField* t) override;
  void OnRspQueryCFMMCTradingAccountTokenAll(CThostFtdcQueryCFMMCTradingAccountTokenField* data, int count,
                                             CThostFtdcRspInfoField* info, int requestId, bool isLast) override;
  void OnTdRspError(CThostFtdcRspInfoField* info, int requestId, bool isLast) override;
  void OnRtnBulletin(CThostFtdcBulletinField*) override {}
  void OnErrRtnForQuoteInsert(CThostFtdcPlaceholderField*, CThostFtdcRspInfoField*) override {}
  void OnRtnQuote(CThostFtdcPlaceholderField*) override {}
  void OnErrRtnQuoteInsert(CThostFtdcPlaceholderField*, CThostFtdcRspInfoField*) override {}
  void OnErrRtnQuoteAction(CThostFtdcPlaceholderField*, CThostFtdcRspInfoField*) override {}
  void OnTdRtnForQuoteRsp(CThostFtdcForQuoteRspField*) override {}
  void OnErrRtnBatchOrderAction(CThostFtdcPlaceholderField*, CThostFtdcRspInfoField*) override {}
  void OnRtnCombAction(CThostFtdcPlaceholderField*) override {}
  void OnErrRtnCombActionInsert(CThostFtdcPlaceholderField*, CThostFtdcRspInfoField*) override {}

  // Login step 0x100: empties the bank tables and asks for the account
  // registers under the login's request number (their answer chains the
  // transfer banks).
  int RunBankStep(PendingRequest& record);
  // The BankName of the first transfer bank of that BankID; empty when none.
  void BankNameOf(const char* bankId, char* out, std::size_t size) const;
  void OnRspQryTransferBankAll(CThostFtdcTransferBankField* data, int count, CThostFtdcRspInfoField* info,
                               int requestId, bool isLast) override;
  void OnRspQryAccountregisterAll(CThostFtdcAccountregisterField* data, int count, CThostFtdcRspInfoField* info,
                                  int requestId, bool isLast) override;
  void OnRspQryTransferSerialAll(CThostFtdcTransferSerialField* data, int count, CThostFtdcRspInfoField* info,
                                 int requestId, bool isLast) override;
  void OnRspFromBankToFutureByFutureAll(CThostFtdcReqTransferField* data, int count, CThostFtdcRspInfoField* info,
                                        int requestId, bool isLast) override;
  void OnRspFromFutureToBankByFutureAll(CThostFtdcReqTransferField* data, int count, CThostFtdcRspInfoField* info,
                                        int requestId, bool isLast) override;
  void OnRspQueryBankAccountMoneyByFutureAll(CThostFtdcReqQueryAccountField* data, int count,
                                             CThostFtdcRspInfoField* info, int requestId, bool isLast) override;
  void OnRtnFromBankToFutureByFuture(CThostFtdcRspTransferField* r) override { TransferResult(r); }
  void OnRtnFromFutureToBankByFuture(CThostFtdcRspTransferField* r) override { TransferResult(r); }
  void OnRtnFromBankToFutureByBank(CThostFtdcRspTransferField* r) override { TransferResult(r); }
  void OnRtnFromFutureToBankByBank(CThostFtdcRspTransferField* r) override { TransferResult(r); }
  void OnRtnQueryBankBalanceByFuture(CThostFtdcQueryBankBalanceField* r) override;
  void OnErrRtnBankToFutureByFuture(CThostFtdcReqTransferField* r, CThostFtdcRspInfoField* info) override;
  void OnErrRtnFutureToBankByFuture(CThostFtdcReqTransferField* r, CThostFtdcRspInfoField* info) override;
  void OnErrRtnQueryBankBalanceByFuture(CThostFtdcReqQueryAccountField* r, CThostFtdcRspInfoField* info) override;
  void OnRtnRepealFromBankToFutureByBank(CThostFtdcRspRepealField*) override {}
  void OnRtnRepealFromFutureToBankByBank(CThostFtdcRspRepealField*) override {}
  void OnRtnRepealFromBankToFutureByFutureManual(CThostFtdcRspRepealField*) override {}
  void OnRtnRepealFromFutureToBankByFutureManual(CThostFtdcRspRepealField*) override {}
  void OnErrRtnRepealBankToFutureByFutureManual(CThostFtdcRspRepealField*, CThostFtdcRspInfoField*) override {}
  void OnErrRtnRepealFutureToBankByFutureManual(CThostFtdcRspRepealField*, CThostFtdcRspInfoField*) override {}
  void OnRtnRepealFromBankToFutureByFuture(CThostFtdcRspRepealField*) override {}
  void OnRtnRepealFromFutureToBankByFuture(CThostFtdcRspRepealField*) override {}
  void OnRtnOpenAccountByBank(CThostFtdcBankAccountNoticeField*) override {}
  void OnRtnCancelAccountByBank(CThostFtdcBankAccountNoticeField*) override {}
  void OnRtnChangeAccountByBank(CThostFtdcBankAccountNoticeField*) override {}

  // In-flight query kinds (gateway lock held).  EndQueryKind clears the
  // kind's bit in AwaitFlags and dispatches the requests parked under it
  // again, so they send their own query.
  void EndQueryKind(std::uint32_t bit);
  // The in-flight bits a request may hold (its kind's, and the orders bit a
  // holdings request sends the orders query under).
  std::uint32_t InFlightBitsOf(const PendingRequest& r) const;
  // Ends every in-flight kind that no pending request, and no idle-pass
  // query, still waits for.
  void EndOrphanedKinds();
  // --- end of returns, bank and idle ---

  // --- reference tables and cached answers (tables.cpp, cached.cpp) ---
  void OnRspQryExchangeAll(CThostFtdcExchangeField* r, int n, CThostFtdcRspInfoField* info, int id,
                           bool last) override;
  void OnRspQryProductAll(CThostFtdcProductField* r, int n, CThostFtdcRspInfoField* info, int id,
                          bool last) override;
  void OnRspQryInstrumentAll(CThostFtdcInstrumentField* r, int n, CThostFtdcRspInfoField* info, int id,
                             bool last) override;
  void OnRspQryExecOrderAll(CThostFtdcExecOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                            bool last) override;
  void OnRspQryParkedOrderAll(CThostFtdcParkedOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                              bool last) override;
  void OnRspQryParkedOrderActionAll(CThostFtdcParkedOrderActionField* r, int n, CThostFtdcRspInfoField* info,
                                    int id, bool last) override;
  void OnRspQryInstrumentMarginRateAll(CThostFtdcInstrumentMarginRateField* r, int n,
                                       CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQryInvestorPositionDetailAll(CThostFtdcInvestorPositionDetailField* r, int n,
                                         CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQrySettlementInfoAll(CThostFtdcSettlementInfoField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) override;
  void OnRspQryNoticeAll(CThostFtdcNoticeField* r, int n, CThostFtdcRspInfoField* info, int id,
                         bool last) override;
  // Answers of queries the gateway never sends: the header (and CTP's
  // error); four of them carry records.
  void OnRspQryOptionInstrTradeCostAll(CThostFtdcOptionInstrTradeCostField* r, int n, CThostFtdcRspInfoField* info,
                                       int id, bool last) override;
  void OnRspQryDepthMarketDataAll(CThostFtdcDepthMarketDataField* r, int n, CThostFtdcRspInfoField* info, int id,
                                  bool last) override;
  void OnRspQryTradingNoticeAll(CThostFtdcTradingNoticeField* r, int n, CThostFtdcRspInfoField* info, int id,
                                bool last) override;
  void OnRspQryCFMMCTradingAccountKeyAll(CThostFtdcCFMMCTradingAccountKeyField* r, int n,
                                         CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQryInstrumentCommissionRateAll(CThostFtdcInstrumentCommissionRateField* r, int n,
                                           CThostFtdcRspInfoField* info, int id, bool last) override;
  void OnRspQrySecAgentTradingAccountAll(CThostFtdcTradingAccountField* r, int n, CThostFtdcRspInfoField* info,
                                         int id, bool last) override;
#define YZCTP_HEADER_ONLY_ANSWER(H) \
  void H##All(CThostFtdcPlaceholderField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) override;
  YZCTP_HEADER_ONLY_ANSWERS(YZCTP_HEADER_ONLY_ANSWER)
#undef YZCTP_HEADER_ONLY_ANSWER

  // The first cached position row of the record's instrument and exchange
  // (ignoring case), direction and hedge flag, copied over the record.
  bool FindPosition(CThostFtdcInvestorPositionField& position) const;
  // Answers a request from the caches at once, as the cached-answer message
  // would (code -100001); CTP answers queued before it have been handled, so
  // it overtakes nothing.  Takes the lock: call it without the lock held.
  void AnswerFromCaches(int requestId, int funcNo, const CThostFtdcRspInfoField& info);
  // The replies built from the caches without an answer handler, into the
  // record's reply pack (lock held).
  void BuildCachedReply(PendingRequest& record, int funcNo, const CThostFtdcRspInfoField& info);
  // White-box access (lock held).
  yz::gateway::RowTable<CThostFtdcTradeField>& Trades() { return trades_; }
  std::vector<CThostFtdcExecOrderField>& ExecOrders() { return exec_orders_; }
  std::vector<CThostFtdcParkedOrderField>& ParkedOrders() { return parked_orders_; }
  std::vector<CThostFtdcParkedOrderActionField>& ParkedActions() { return parked_actions_; }
  std::vector<CThostFtdcInvestorPositionField>& Positions() { return positions_; }
  std::vector<CThostFtdcTradingCodeField>& TradingCodes() { return trading_codes_; }
  // --- end of tables and cached answers ---

  void OnIdle() override;

  // --- white-box access for tests and handlers (lock held by the caller) ---
  MCriticalSection& Lock() { return lock_; }
  std::vector<CThostFtdcInvestorField>& Investors() { return investors_; }
  std::vector<CThostFtdcTradingAccountField>& Accounts() { return accounts_; }
  std::map<std::string, InstrumentEntry>& Instruments() { return instruments_; }
  std::map<std::string, CThostFtdcInstrumentStatusField>& Statuses() { return statuses_; }
  std::vector<int>& Parked() { return parked_; }
  std::size_t PendingCount() const { return engine_.Count(); }
  int& OrderRef() { return order_ref_; }
  std::size_t ServerCount() const { return servers_.size(); }
  // Whether a password or authentication code setting holds any byte.
  bool HoldsSecrets() const;

 private:
  void ResetState(bool full);
  void WipeSecrets();
  int DispatchLocked(PendingRequest& record);
  // The negative result DispatchLocked would give a request of this number
  // and investor index now; 0 when it would be queued or answered.
  int RefusalOf(int funcNo, int investor) const;
  int Refuse(PendingRequest& record, const char* format);
  bool HasAccountRow(const PendingRequest& r) const;
  const CThostFtdcInvestorField& InvestorOf(const PendingRequest& r) const;
  int SendOrder(PendingRequest& r);
  int SendCancel(PendingRequest& r);
  int SendExecOrder(PendingRequest& r);
  int SendExecCancel(PendingRequest& r);
  int SendMaxAmount(PendingRequest& r);
  int SendBank(PendingRequest& r, bool transfer);
  // The request fills, one per function entry (kRequestFills): each fills
  // and sends the CTP request of the pending request (gateway lock held),
  // and gives the send's result.
  using RequestFill = int (CYZCTP::*)(PendingRequest& r, const CThostFtdcInvestorField& inv);
  struct RequestFillRow {
    yz::ctp::FuncEntry entry;
    RequestFill fill;
  };
  static const RequestFillRow kRequestFills[];
  // The fill of an entry; null for an entry not served.
  static RequestFill RequestFillOf(yz::ctp::FuncEntry entry) noexcept;
  // Whose broker a query names: the login's, the investor's, or none.
  enum class BrokerOf { kNone, kLogin, kInvestor };
  // The query T sent through Req: its broker, the investor when asked for,
  // every other field empty; Await joins the awaited state bits.
  template <class T, auto Req, BrokerOf From, bool WithInvestor, std::uint32_t Await>
  int FillQuery(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillLogin(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillLogout(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillModifyPwd(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillCached(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillSettlement(PendingRequest& r, const CThostFtdcInvestorField& inv);
  template <bool ByCurrency>
  int FillMoney(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillHold(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillHoldDetail(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillMarginRate(PendingRequest& r, const CThostFtdcInvestorField& inv);
  int FillTransferSerial(PendingRequest& r, const CThostFtdcInvestorField& inv);
  template <bool Transfer>
  int FillBank(PendingRequest& r, const CThostFtdcInvestorField& inv);
  template <int (CYZCTP::*Send)(PendingRequest&)>
  int FillSend(PendingRequest& r, const CThostFtdcInvestorField& inv);
  template <int (CYZCTP::*Send)(PendingRequest&)>
  int FillBatchMember(PendingRequest& r, const CThostFtdcInvestorField& inv);
  // Order and exercise-order cancels: a return of any session naming their
  // order answers them (FindCancelNaming).
  bool IsCancelNo(int funcNo) const;

  MCriticalSection lock_;
  // The pending requests and the request counter (their serials); the
  // host sink.
  CtpEngine engine_;
  char flow_folder_[kFolderSize] = {};
  std::vector<ServerEntry> servers_;
  std::vector<GatewayProxyEntry> proxies_;
  bool connected_ = false;
  // The worker's own: packs given back.
  std::vector<std::unique_ptr<yz::ctp::SendPack>> kept_packs_;
  // Request packs given back by the replies that ended their requests, for
  // the next COM_Send: the host's thread takes, the worker gives back.
  yz::gateway::PackPool<yz::ctp::RecvPack> request_packs_{kKeptRequestPacks};
  char broker_[11] = {};
  char account_[16] = {};
  char trade_pwd_[41] = {};
  char product_info_[11] = {};
  char app_id_[33] = {};
  char auth_code_[17] = {};
  char acc_att_[32] = {};
  int acc_att_value_ = 0;
  // Request numbers in arrival order; a number no longer pending is skipped.
  std::vector<int> parked_;
  CThostFtdcRspAuthenticateField auth_answer_{};
  CThostFtdcRspUserLoginField login_answer_{};
  int order_ref_ = 0;
  int order_action_ref_ = 0;
  int exec_order_ref_ = 0;
  std::vector<CThostFtdcInvestorField> investors_;
  std::vector<CThostFtdcTradingAccountField> accounts_;
  std::vector<CThostFtdcTradingCodeField> trading_codes_;
  std::map<std::string, CThostFtdcExchangeField> exchanges_;
  std::map<std::string, ProductEntry> products_;
  std::map<std::string, InstrumentEntry> instruments_;
  std::map<std::string, CThostFtdcInstrumentStatusField> statuses_;
  yz::gateway::RowTable<CThostFtdcOrderField> orders_;
  // orders_ by broker order sequence, exec_orders_ by sequence and local id.
  yz::gateway::RowIndex<int> order_index_;
  yz::gateway::RowTable<CThostFtdcTradeField> trades_;
  std::vector<CThostFtdcExecOrderField> exec_orders_;
  yz::gateway::RowIndex<std::string> exec_order_index_;
  std::vector<CThostFtdcParkedOrderField> parked_orders_;
  std::vector<CThostFtdcParkedOrderActionField> parked_actions_;
  std::vector<CThostFtdcTransferBankField> banks_;
  std::vector<MaxVolumeEntry> max_volumes_;
  std::vector<CThostFtdcInvestorPositionField> positions_;
  std::unique_ptr<yz::ctp::SendPack> member_reply_;
  // --- state of login and answers ---
  // The investor the login's funds or trading-code step asked for last.
  int login_investor_index_ = 0;
  // The request id whose answers the order, trade and position tables hold.
  int orders_answer_id_ = 0;
  int trades_answer_id_ = 0;
  int positions_answer_id_ = 0;
  // SendLoginReply under the lock: *send tells whether reply is to go out.
  void SendLoginReplyLocked(PendingRequest& record, const CThostFtdcRspInfoField* info, bool* send,
                            yz::ctp::SendPack* reply);
  // The login reply: the header and one record per investor row.
  void BuildLoginReply(yz::ctp::SendPack* reply, const PendingRequest& record);
  // --- end of state of login and answers ---
  // --- state of returns, bank and idle ---
  // Whether a return of this front and session is one of this login's.
  bool IsOwnSession(int frontId, int sessionId) const;
  // The first pending cancel (function number of the internal number) whose
  // request names the order: OrderID with FrontID and SessionID, or
  // OrderSysID with its exchange.  0 when none.
  int FindCancelNaming(int internalNo, const char* orderRef, int frontId, int sessionId, const char* sysId,
                       const char* exchangeId);
  // Records a batch entry's result; when the batch is complete, builds the
  // combined reply into combined (a new pack) and drops the batch.
  void SetBatchResult(PendingRequest& r, const CThostFtdcRspInfoField* info, const int* entrustNo,
                      std::unique_ptr<yz::ctp::SendPack>& combined);
  // An insert (cancel false) or cancel error return: answers its pending
  // order or cancel request, or records the batch entry's result.
  void AnswerErrorReturn(int requestId, CThostFtdcRspInfoField* info, bool cancel);
  void ReplyNoRecords(int requestId, const CThostFtdcRspInfoField* info, bool isLast);
  void TransferResult(CThostFtdcRspTransferField* r);
  bool IsPendingOf(int requestId, yz::ctp::FuncEntry entry);
  template <class T>
  void TransferAnswer(const T* data, int count, CThostFtdcRspInfoField* info, int requestId, bool isLast);
  char margin_monitor_host_[254] = {};
  // The request number of the idle pass's order queries (0: none yet), and
  // how often they failed since the login.
  int idle_orders_req_ = 0;
  int idle_order_failures_ = 0;
  // --- end of state of returns, bank and idle ---
  // --- state of tables and cached answers ---
  // --- end of state of tables and cached answers ---
  std::uint32_t done_flags_ = 0;
  std::uint32_t await_flags_ = 0;
};
