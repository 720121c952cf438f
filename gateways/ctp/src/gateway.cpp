#include "yz/ctp/gateway.h"

#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/reply_bytes.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "YZTradeUtil.h"
#include "yz/ctp/app.h"
#include "yz/gateway/common/field_text.h"
#include "yz/platform/file.h"

namespace key = yz::gateway::key;
using yz::ctp::RecvPack;
using yz::ctp::SendPack;

CYZCTP::CYZCTP(yz::gateway::HostSink sink) : engine_(lock_, this, sink) {
  member_reply_ = NewSendPack();
  ResetState(true);
}

CYZCTP::~CYZCTP() {
  Release();
  {
    MLocalSection hold(lock_);
    ResetState(true);
  }
}

std::unique_ptr<SendPack> CYZCTP::TakeReplyPack() {
  if (kept_packs_.empty() || !OnWorkerThread()) return NewSendPack();
  std::unique_ptr<SendPack> p = std::move(kept_packs_.back());
  kept_packs_.pop_back();
  return p;
}

void CYZCTP::GiveBackReplyPack(std::unique_ptr<SendPack> pack) {
  if (pack == nullptr) return;
  // Not kept: freed on return.
  if (kept_packs_.size() >= kKeptPacks || !OnWorkerThread()) return;
  pack->Clear();
  kept_packs_.push_back(std::move(pack));
}

std::unique_ptr<RecvPack> CYZCTP::TakeRequestPack() {
  return request_packs_.TakeOrMake();
}

void CYZCTP::GiveBackRequestPack(std::unique_ptr<RecvPack> pack) {
  if (pack == nullptr) return;
  yz::pack::WipeIfSecret(*pack);
  // As a new pack: no records, no key.
  static constexpr char kNoKey[9] = {};
  pack->Clear();
  pack->SetKey(kNoKey, sizeof kNoKey);
  request_packs_.Keep(std::move(pack));
}

void CYZCTP::WipeSecrets() {
  yz::plat::SecureWipe(trade_pwd_, sizeof trade_pwd_);
  yz::plat::SecureWipe(auth_code_, sizeof auth_code_);
}

bool CYZCTP::HoldsSecrets() const {
  for (char c : trade_pwd_) {
    if (c != 0) return true;
  }
  for (char c : auth_code_) {
    if (c != 0) return true;
  }
  return false;
}

void CYZCTP::ResetState(bool full) {
  if (full) {
    done_flags_ = await_flags_ = 0;
    // The server table and the flow folder stay until the connection is
    // released: a connect after a disconnect connects to the same fronts and
    // keeps its flow files under the plug-in folder.
    connected_ = false;
  }
  done_flags_ = await_flags_ = 0;
  WipeSecrets();
  std::memset(broker_, 0, sizeof broker_);
  std::memset(account_, 0, sizeof account_);
  std::memset(product_info_, 0, sizeof product_info_);
  std::memset(app_id_, 0, sizeof app_id_);
  std::memset(acc_att_, 0, sizeof acc_att_);
  parked_.clear();
  // The request packs that held a password are wiped as they are freed.
  engine_.Reset();
  auth_answer_ = {};
  login_answer_ = {};
  order_ref_ = order_action_ref_ = exec_order_ref_ = 0;
  investors_.clear();
  accounts_.clear();
  trading_codes_.clear();
  exchanges_.clear();
  products_.clear();
  instruments_.clear();
  statuses_.clear();
  orders_.clear();
  order_index_.Reset();
  trades_.clear();
  exec_orders_.clear();
  exec_order_index_.Reset();
  parked_orders_.clear();
  parked_actions_.clear();
  banks_.clear();
  account_registers_.clear();
  idle_orders_req_ = idle_order_failures_ = 0;
  max_volumes_.clear();
  max_volumes_.reserve(56);
  positions_.clear();
  login_investor_index_ = 0;
  orders_answer_id_ = trades_answer_id_ = positions_answer_id_ = 0;
}

bool CYZCTP::Init(const char* baseFolder) {
  MLocalSection hold(lock_);
  if (baseFolder == nullptr || baseFolder[0] == '\0') return false;
  const int n = std::snprintf(flow_folder_, sizeof flow_folder_, "%s\\VUDER", baseFolder);
  if (n < 0 || n >= static_cast<int>(sizeof flow_folder_)) {
    // Refused rather than cut: a cut folder would name another place.
    std::memset(flow_folder_, 0, sizeof flow_folder_);
    LogError("[CYZCTP::Init]目录过长");
    return false;
  }
  return true;
}

void CYZCTP::Release() {
  DisConnect();
  MLocalSection hold(lock_);
  std::memset(flow_folder_, 0, sizeof flow_folder_);
  servers_.clear();
  proxies_.clear();
  done_flags_ = await_flags_ = 0;
}

int CYZCTP::SetData(int type, const char* data, int len) {
  RecvPack pack;
  // A pack that is not whole keeps what was read before the bad bytes.
  yz::gateway::DecodePack(data, len, pack);
  // The account pack holds the trade password.
  struct WipeOnExit {
    RecvPack& pack;
    ~WipeOnExit() { yz::pack::WipeIfSecret(pack); }
  } wipePack{pack};
  MLocalSection hold(lock_);
  if (type == SetDataServers) {
    // The address is put into the front text as it is.
    yz::gateway::ServerRowRule rule;
    rule.check_address = false;
    rule.read_conn_type = true;
    const std::size_t kept = yz::gateway::ReadServerRows(pack, servers_, rule, "CYZCTP", &CYZThostFtdcTraits::Log);
    proxies_.assign(kept, GatewayProxyEntry{});
  } else if (type == SetDataAccount) {
    pack.MoveFirst();
    pack.GetFieldValue(key::BROKER, broker_, sizeof broker_);
    pack.GetFieldValue(key::Account, account_, sizeof account_);
    pack.GetFieldDecrypt(key::TradePwd, trade_pwd_, sizeof trade_pwd_);
    pack.GetFieldValue("ProductInfo", product_info_, sizeof product_info_);
    pack.GetFieldValue("AuthCode", auth_code_, sizeof auth_code_);
    pack.GetFieldValue("AppID", app_id_, sizeof app_id_);
    pack.GetFieldValue(key::AccAtt, acc_att_, sizeof acc_att_);
    acc_att_value_ = std::atoi(acc_att_);
    char host[sizeof margin_monitor_host_] = {};
    pack.GetFieldValue("CFMMCHost", host, sizeof host);
    SetMarginMonitorHost(host);
  }
  return -1;
}

int CYZCTP::GetData(int type, char* buf, int len) {
  MLocalSection hold(lock_);
  static const std::vector<ServerEntry> kNone;
  return yz::gateway::WriteServerRows(type == SetDataServers ? servers_ : kNone, true, buf, len);
}

int CYZCTP::Connect() {
  // A connection whose worker was lost is released (its worker joined)
  // before it connects anew; a disconnect made inside the loss report left
  // the worker to end by itself.  Inside that report its thread is ending.
  if (!engine_.Fault().BeginConnect([this] {
        DisConnect();
        Base::Release();
      })) {
    LogError("[CYZCTP::Connect]工作线程已失效，正在结束，拒绝连接");
    return -1;
  }
  MLocalSection hold(lock_);
  if (connected_) {
    await_flags_ |= yz::ctp::state::kFront;
    if ((done_flags_ & yz::ctp::state::kFront) != 0) {
      lock_.Unlock();
      OnTdFrontConnected();
      lock_.Lock();
    }
    return 1;
  }
  if (flow_folder_[0] == '\0') {
    // Released, or never given a folder: a path built from nothing would
    // name the root of the drive.
    LogError("[CYZCTP::Connect]没有流文件目录，无法连接");
    return -1;
  }
  if (!yz::gateway::IsPlainName(account_) || !yz::gateway::IsPlainName(acc_att_, true)) {
    LogError("[CYZCTP::Connect]账号或账号属性含非法字符，拒绝建立流文件目录");
    return -1;
  }
  // VUDER itself is made too when missing: CTP needs the whole path.
  yz::plat::create_dir(flow_folder_);
  std::string path = std::string(flow_folder_) + "\\YZCTP";
  yz::plat::create_dir(path);
  path += "\\";
  if (account_[0] != '\0') {
    path += account_;
    path += acc_att_;
    yz::plat::create_dir(path);
    path += "\\";
  }
  if (!ConnectBinding(path.c_str())) return -1;
  ResetState(false);
  connected_ = true;
  await_flags_ = yz::ctp::state::kFront;
  for (const ServerEntry& s : servers_) {
    char front[160];
    std::snprintf(front, sizeof front, "%s://%s:%d", s.ConnType == 1 ? "ssl" : "tcp", s.Address,
                  static_cast<int>(s.Port));
    RegisterTdFront(front);
  }
  SubscribePublicTopic(THOST_TERT_RESTART);
  SubscribePrivateTopic(THOST_TERT_QUICK);
  CThostFtdcApi::Init();
  return 1;
}

int CYZCTP::DisConnect() {
  {
    MLocalSection hold(lock_);
    if (!connected_) return 0;
    connected_ = false;
    ResetState(true);
  }
  // The worker is stopped with no lock of ours held: a handler of its may be
  // waiting for the gateway lock.  From the worker itself this does not wait.
  Base::Release();
  return 1;
}

int CYZCTP::ReplyToHost(int kind, SendPack* reply, PendingNode taken) {
  // The reply is the caller's or taken's own pack: nobody else reaches it,
  // so it is read without the lock.
  return engine_.Deliver(kind, reply, [&](bool whole) noexcept {
    if (!whole) {
      LogError("[CYZCTP::ReplyToHost]应答过大，以错误应答回复(func=%d, req=%d, records=%d)",
               static_cast<int>(reply->GetFuncID()), static_cast<int>(reply->GetReqNum()),
               reply->GetRecordCount());
    }
    // The request ends with its reply (also when the host throws); its pack
    // serves a later request.
    if (!taken.empty()) GiveBackRequestPack(std::move(taken.mapped().RequestPack));
    taken = PendingNode();
  });
}

void CYZCTP::BuildReplyHeader(SendPack* reply, int funcNo, const CThostFtdcRspInfoField* info,
                              const PendingRequest* record) {
  if (reply == nullptr) return;
  if (record == nullptr) {
    reply->Clear();
    reply->SetFuncID(static_cast<unsigned short>(funcNo));
    reply->SetHeadInt(key::PushDataFlag, 1);
    reply->SetHeadInt(key::PushDataType, 4);
    return;
  }
  if (record->Serial == 0) return;
  if (reply != member_reply_.get()) reply->Clear();
  reply->SetFuncID(static_cast<unsigned short>(funcNo));
  reply->SetReqNum(record->ReqNum);
  if (info != nullptr && info->ErrorID != 0 && info->ErrorID != yz::ctp::kCachedAnswer) {
    // CTP may fill the text to the field's end without a terminator.
    reply->SetErrInfo(-1, yz::gateway::FieldText(info->ErrorMsg).text);
  }
}

bool CYZCTP::IsInvestorIndexValid(int index) const {
  return index >= 0 && index < static_cast<int>(investors_.size());
}

void CYZCTP::PostErrorReply(const PendingRequest& record, int code, const char* text) {
  CThostFtdcUserMessageField m{};
  std::uint16_t kind = 3;
  std::memcpy(&m.Data[0], &kind, sizeof kind);
  m.Data[2] = record.FuncNo;
  CThostFtdcRspInfoField info{};
  info.ErrorID = code;
  if (text != nullptr) std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "%.80s", text);
  PostResponse(CThostFtdcAsyncRsp(0, &m, &info, record.Serial, true));
}

// OnRspUserMessage is in cached.cpp.

// --- pending requests ---

PendingRequest* CYZCTP::AddPendingRequest(int number) {
  PendingRequest& r = engine_.Emplace(number);
  r.Retries = 2;
  return &r;
}

PendingRequest* CYZCTP::FindPendingRequest(int number) { return engine_.Find(number); }

PendingRequest* CYZCTP::FindPendingByFunction(int funcNo) {
  return engine_.FindIf([funcNo](const PendingRequest& r) { return r.FuncNo == funcNo; });
}

PendingNode CYZCTP::TakePending(int number) {
  return engine_.Extract(number);
}

bool CYZCTP::IsCancelNo(int funcNo) const {
  return funcNo == MapFunctionNo(12352) || funcNo == MapFunctionNo(12358);
}

void CYZCTP::DropPendingRequest(int number) {
  MLocalSection hold(lock_);
  engine_.Erase(number);
}

bool CYZCTP::IsBatchComplete(std::uint64_t sendNo) { return engine_.BatchAnswered(sendNo); }

void CYZCTP::ShareBatchReply(SendPack* reply, std::uint64_t sendNo) {
  if (reply == nullptr) return;
  engine_.ForEach([reply, sendNo](PendingRequest& r) {
    if (r.SendNo != sendNo || r.ReplyPack == nullptr || r.ReplyPack.get() == reply) return;
    char sno[32] = {};
    r.ReplyPack->GotoRecord(0);
    r.ReplyPack->GetFieldValue(key::SNO, sno, sizeof sno);
    const int at = reply->FindRecord(key::SNO, sno);
    r.ReplyPack->CopyRecord(0, reply, at >= 0 ? at : -1);
  });
}

void CYZCTP::DropBatch(std::uint64_t sendNo) {
  engine_.EraseIf([sendNo](const PendingRequest& r) { return r.SendNo == sendNo; });
}

// --- what the request engine needs of CTP ---

bool CtpVendor::IsBatchFunc(int funcNo) noexcept {
  const yz::ctp::FuncNumberInfo* fn = yz::ctp::FindFuncNumber(funcNo);
  return fn != nullptr && (fn->entry == yz::ctp::FuncEntry::BatchEntrust ||
                           fn->entry == yz::ctp::FuncEntry::BatchCancel);
}

bool CtpVendor::BatchRowOpen(const PendingRequest& r) {
  if (r.ReplyPack == nullptr || r.ReplyPack->GetRecordCount() == 0) return true;
  // Its current record: the row as the answer left it.
  char code[32] = {};
  r.ReplyPack->GetFieldValue(key::ErrorCode, code, sizeof code);
  return code[0] == '\0';
}

void CtpVendor::AddBatchFailureRow(SendPack* reply, RecvPack& request, const char* text) {
  if (reply->GetRecordCount() == 0) {
    // Not sent yet: its row is made from its record.
    reply->NewRecord();
    reply->SetFieldInt(key::SNO, request.GetFieldInt(key::SNO));
    reply->AddRecord();
  }
  char code[32] = {};
  reply->GotoRecord(0);
  reply->GetFieldValue(key::ErrorCode, code, sizeof code);
  if (code[0] != '\0') return;
  reply->SetFieldInt(key::ErrorCode, -1);
  reply->SetFieldValue(key::ErrorMsg, text);
  reply->UpdateRecord(0);
}
