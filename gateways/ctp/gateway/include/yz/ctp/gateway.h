// CYZCTP: one account's connection to a CTP broker (the plug-in's
// GatewayConnection).  It is the binding's asynchronous user: the request
// side queues CTP requests, the worker "ctp_queue" sends them and delivers
// CTP's answers to the handlers, and one receiver copies CTP's callbacks.
//
// Locks.  The gateway lock guards everything below; the exports' operations
// and the handlers take it.  No lock of the gateway is held while the host
// is called (ReplyToHost detaches what it sends under the lock and calls the
// host with owned bytes) nor while the worker is stopped: DisConnect resets
// the state under the lock and releases the binding after leaving it.  A
// disconnect from the connection's own worker (inside the host callback)
// does not wait for itself.
//
// Secrets.  Passwords are read into fixed buffers that are wiped at every
// reset and after use; none reaches a log.
#pragma once

#include <yz/pack/package_gw.h>
#include <YZTradePub.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "yz/base/locks.h"
#include "yz/ctp/binding.h"
#include "yz/ctp/convert.h"
#include "yz/ctp/func_numbers.h"

namespace yz::ctp {
using RecvPack = yz::pack::gw::CYZPack;
using SendPack = yz::pack::gw::CYZPackSend;
}  // namespace yz::ctp

// One host request waiting for its answer.
struct PendingRequest {
  std::int32_t InvestorIndex = 0;
  std::int32_t ReqNo = 0;      // plug-in request number, the CTP request id
  std::int32_t HostReqNo = 0;  // ReqNum of the received package header
  std::int32_t FuncNo = 0;
  yz::ctp::RecvPack* Request = nullptr;  // owned
  yz::ctp::SendPack* Reply = nullptr;    // owned, null until needed
  std::int32_t Retries = 2;
};

struct ServerEntry {
  char Name[64];
  char Address[64];
  std::uint16_t Port;
  std::int32_t ConnType;
};

// A proxy row per server row; always zero (fronts are reached directly).
struct GatewayProxyEntry {
  unsigned char Bytes[591];
};

struct MaxVolumeEntry {
  CThostFtdcQueryMaxOrderVolumeField Field;
  std::uint32_t Tick;
};

class CYZCTP : public CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<CYZCTP>, CThostFtdcSpiEx, CThostFtdcTransfer>,
               public CYZCTPConvert {
 public:
  using Base = CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<CYZCTP>, CThostFtdcSpiEx, CThostFtdcTransfer>;
  static constexpr int kFolderSize = 260;

  CYZCTP();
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
  // Serialises the reply and calls the host with owned bytes; drops the
  // record (looked up by number under the lock).  Call without the lock.
  int ReplyToHost(int kind, yz::ctp::SendPack* reply, const PendingRequest* record);
  void BuildReplyHeader(yz::ctp::SendPack* reply, int funcNo, const CThostFtdcRspInfoField* info,
                        const PendingRequest* record);
  bool IsInvestorIndexValid(int index) const;
  int MapFunctionNo(int number) const { return yz::ctp::MapFunctionNo(number, acc_att_value_); }
  // Queues a gateway message (-1 refusal with text, -100001 cached answer).
  void PostErrorReply(const PendingRequest& record, int code, const char* text);
  void OnRspUserMessage(CThostFtdcUserMessageField* data, CThostFtdcRspInfoField* info, int requestId,
                        bool isLast) override;
  void OnTdFrontConnected() override;
  void OnTdFrontDisconnected(int reason) override;

  // --- pack factories ---
  static yz::ctp::RecvPack* NewRecvPack() { return new yz::ctp::RecvPack(); }
  static yz::ctp::SendPack* NewSendPack() { return new yz::ctp::SendPack(); }
  static void DeletePack(yz::ctp::RecvPack* p) { delete p; }
  static void DeletePack(yz::ctp::SendPack* p) { delete p; }

  // --- pending requests (gateway lock held) ---
  PendingRequest* AddPendingRequest(int number);
  bool FindPendingRequest(int number, PendingRequest* copy);
  int FindPendingByFunction(int funcNo, PendingRequest* copy);
  // Takes the lock itself.
  void DropPendingRequest(int number, bool deletePacks);
  bool IsBatchComplete(int hostReqNo);
  void ShareBatchReply(yz::ctp::SendPack* reply, int hostReqNo);
  void DropBatch(int hostReqNo);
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

  void OnIdle() override;
  void Run() override;
  // Whether the calling thread is this connection's worker.
  bool IsOwnWorker() const;

  // --- white-box access for tests and handlers (lock held by the caller) ---
  MCriticalSection& Lock() { return lock_; }
  std::vector<CThostFtdcInvestorField>& Investors() { return investors_; }
  std::vector<CThostFtdcTradingAccountField>& Accounts() { return accounts_; }
  std::map<std::string, CThostFtdcInstrumentField>& Instruments() { return instruments_; }
  std::map<std::string, CThostFtdcInstrumentStatusField>& Statuses() { return statuses_; }
  std::vector<int>& Parked() { return parked_; }
  std::size_t PendingCount() const { return pending_.size(); }
  int& OrderRef() { return order_ref_; }
  std::size_t ServerCount() const { return servers_.size(); }
  // Whether a password or authentication code setting holds any byte.
  bool HoldsSecrets() const;

 private:
  void ResetState(bool full);
  void WipeSecrets();
  int DispatchLocked(PendingRequest& record);
  int Refuse(PendingRequest& record, const char* format);
  bool HasAccountRow(const PendingRequest& r) const;
  const CThostFtdcInvestorField& InvestorOf(const PendingRequest& r) const;
  int SendOrder(PendingRequest& r);
  int SendCancel(PendingRequest& r);
  int SendExecOrder(PendingRequest& r);
  int SendExecCancel(PendingRequest& r);
  int SendMaxAmount(PendingRequest& r);
  int SendBank(PendingRequest& r, bool transfer);
  void DropRecordLocked(std::map<int, PendingRequest>::iterator it, bool deletePacks);

  MCriticalSection lock_;
  char flow_folder_[kFolderSize] = {};
  std::vector<ServerEntry> servers_;
  std::vector<GatewayProxyEntry> proxies_;
  bool connected_ = false;
  char broker_[11] = {};
  char account_[16] = {};
  char trade_pwd_[41] = {};
  char product_info_[11] = {};
  char app_id_[33] = {};
  char auth_code_[17] = {};
  char acc_att_[32] = {};
  int acc_att_value_ = 0;
  int request_counter_ = 0;
  std::map<int, PendingRequest> pending_;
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
  std::map<std::string, CThostFtdcProductField> products_;
  std::map<std::string, CThostFtdcInstrumentField> instruments_;
  std::map<std::string, CThostFtdcInstrumentStatusField> statuses_;
  std::vector<CThostFtdcOrderField> orders_;
  std::vector<CThostFtdcTradeField> trades_;
  std::vector<CThostFtdcExecOrderField> exec_orders_;
  std::vector<CThostFtdcParkedOrderField> parked_orders_;
  std::vector<CThostFtdcParkedOrderActionField> parked_actions_;
  std::vector<CThostFtdcTransferBankField> banks_;
  std::vector<MaxVolumeEntry> max_volumes_;
  std::vector<CThostFtdcInvestorPositionField> positions_;
  yz::ctp::SendPack* member_reply_ = nullptr;
  std::uint32_t done_flags_ = 0;
  std::uint32_t await_flags_ = 0;
  std::atomic<std::uint32_t> worker_thread_{0};
};
