/*
 * Wraps the CTP trader API, held in the atomic trader_api_, and the market-data API md_api_ behind
 * one set of calls. Every trader call takes execute_lock_, so Release cannot free the trader API
 * while a call is inside CTP; market-data calls take no lock. The request operations are generated
 * from the code table by request kind, and Execute routes a queued request record to them by its
 * code. Without an API, operations return -1 and the trading-day getters an empty string.
 */
#include "yz/ctp/api.h"

#include <cstdio>
#include <cstring>

#include "YZTradeUtil.h"
#include "ctp/trader_api.h"
#include "yz/ctp/spi.h"
#include "yz/gateway/common/field_text.h"
#include "yz/platform/debug.h"
#include "yz/platform/file.h"

namespace {

// Room for the flow folder path and its terminator; Create refuses a root too long to fit.
constexpr std::size_t kFlowFolderSize = 8192;

using yz::gateway::FieldText;

// The line written before a maximum-volume query goes to CTP.
void NoteRequest(const CThostFtdcQueryMaxOrderVolumeField* p) {
  if (p == nullptr) return;
  char line[1024];
  // One byte is held back so the newline appended below still fits with the terminator.
  std::snprintf(line, sizeof line - 1, "[CThostFtdcApi::ReqQueryMaxOrderVolume]Req> Code:%s%s, Dir:%d, Flag:%d",
                FieldText(p->ExchangeID).text, FieldText(p->InstrumentID).text, p->Direction,
                p->OffsetFlag);
  LogInfo("%s", line);
  std::strcat(line, "\n");
  yz::plat::debug_output(line);
}
// Every other request type writes no line; overload resolution picks the non-template overload
// above for the maximum-volume query.
template <class T>
void NoteRequest(const T*) {}

}  // namespace

CThostFtdcApi::CThostFtdcApi() = default;
CThostFtdcApi::~CThostFtdcApi() = default;

bool CThostFtdcApi::Create(CThostFtdcSpi* receiver, const char* flowRoot) {
  char flow[kFlowFolderSize];
  const int n = std::snprintf(flow, sizeof flow, "%s%s", flowRoot != nullptr ? flowRoot : "", "td\\");
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof flow) {
    LogError("[CThostFtdcApi::Create]流文件目录过长，未创建交易接口");
    return false;
  }
  // An existing folder is no error; CTP reports a folder it cannot use.
  yz::plat::create_dir(std::string_view(flow, static_cast<std::size_t>(n)));
  // A second Create replaces the trader API; Release also releases the market-data API.
  if (HasTraderApi()) {
    LogError("[CThostFtdcApi::Create]交易接口已存在，先释放");
    Release();
  }
  CThostFtdcTraderApi* api = CThostFtdcTraderApi::CreateFtdcTraderApi(flow);
  if (api == nullptr) return false;
  // The receiver becomes CTP's trader callback object; a null receiver is passed on as null.
  api->RegisterSpi(receiver != nullptr ? static_cast<CThostFtdcTraderSpi*>(receiver) : nullptr);
  // Published only after RegisterSpi, so a thread that loads the pointer finds the callback object
  // already registered.
  trader_api_.store(api, std::memory_order_release);
  return true;
}

void CThostFtdcApi::Release() {
  if (CThostFtdcMdApi* md = md_api_) {
    md_api_ = nullptr;
    md->Release();
  }
  // Execute stops waiting for the lock from here on; one already inside CTP
  // finishes first.
  releasing_.store(true, std::memory_order_release);
  {
    MLocalSection hold(execute_lock_);
    // The pointer is cleared before CTP's Release, so a call that was waiting on the lock
    // afterwards finds null and returns -1 instead of using the released API.
    if (CThostFtdcTraderApi* api = trader_api_.exchange(nullptr, std::memory_order_acq_rel)) {
      api->Release();
    }
  }
  // Cleared again so that Execute serves an API made by a later Create.
  releasing_.store(false, std::memory_order_release);
}

void CThostFtdcApi::Init() {
  if (md_api_ != nullptr) md_api_->Init();
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->Init();
}

const char* CThostFtdcApi::GetMdTradingDay() { return md_api_ != nullptr ? md_api_->GetTradingDay() : ""; }

const char* CThostFtdcApi::GetTdTradingDay() {
  MLocalSection hold(execute_lock_);
  CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire);
  return api != nullptr ? api->GetTradingDay() : "";
}

void CThostFtdcApi::RegisterMdFront(char* address) {
  if (md_api_ != nullptr && address != nullptr && address[0] != '\0') md_api_->RegisterFront(address);
}

void CThostFtdcApi::RegisterTdFront(char* address) {
  // Null or empty addresses return before the lock is taken.
  if (address == nullptr || address[0] == '\0') return;
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->RegisterFront(address);
}

void CThostFtdcApi::RegisterMdNameServer(char* address) {
  if (md_api_ != nullptr && address != nullptr && address[0] != '\0') md_api_->RegisterNameServer(address);
}

void CThostFtdcApi::RegisterTdNameServer(char* address) {
  if (address == nullptr || address[0] == '\0') return;
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->RegisterNameServer(address);
}

void CThostFtdcApi::RegisterMdFensUserInfo(CThostFtdcFensUserInfoField* info) {
  if (md_api_ != nullptr && info != nullptr) md_api_->RegisterFensUserInfo(info);
}

void CThostFtdcApi::RegisterTdFensUserInfo(CThostFtdcFensUserInfoField* info) {
  if (info == nullptr) return;
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->RegisterFensUserInfo(info);
}

void CThostFtdcApi::SubscribePrivateTopic(CtpResumeType type) {
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->SubscribePrivateTopic(type);
}

void CThostFtdcApi::SubscribePublicTopic(CtpResumeType type) {
  MLocalSection hold(execute_lock_);
  if (CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire)) api->SubscribePublicTopic(type);
}

// Gives -1 without a market-data API, as the request operations do.
int CThostFtdcApi::SubscribeMarketData(char* ids[], int count) {
  return md_api_ != nullptr ? md_api_->SubscribeMarketData(ids, count) : -1;
}
int CThostFtdcApi::UnSubscribeMarketData(char* ids[], int count) {
  return md_api_ != nullptr ? md_api_->UnSubscribeMarketData(ids, count) : -1;
}
int CThostFtdcApi::SubscribeForQuoteRsp(char* ids[], int count) {
  return md_api_ != nullptr ? md_api_->SubscribeForQuoteRsp(ids, count) : -1;
}
int CThostFtdcApi::UnSubscribeForQuoteRsp(char* ids[], int count) {
  return md_api_ != nullptr ? md_api_->UnSubscribeForQuoteRsp(ids, count) : -1;
}

// The request operations, one per request code of the table.
#define YZCTP_DEFINE_TD(Op, CtpOp, ReqT)                                  \
  int CThostFtdcApi::Op(ReqT* p, int nRequestID) {                        \
    NoteRequest(p);                                                       \
    MLocalSection hold(execute_lock_);                                    \
    CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire); \
    return api != nullptr ? api->CtpOp(p, nRequestID) : -1;               \
  }
// System requests take no request id; like trader requests they hold the lock and give -1 when no
// trader API exists.
#define YZCTP_DEFINE_SYS(Op, CtpOp, ReqT)                                 \
  int CThostFtdcApi::Op(ReqT* p) {                                        \
    MLocalSection hold(execute_lock_);                                    \
    CThostFtdcTraderApi* api = trader_api_.load(std::memory_order_acquire); \
    return api != nullptr ? api->CtpOp(p) : -1;                           \
  }
// Market-data requests go straight to md_api_, without the lock.
#define YZCTP_DEFINE_MD(Op, CtpOp, ReqT) \
  int CThostFtdcApi::Op(ReqT* p, int nRequestID) { return md_api_ != nullptr ? md_api_->CtpOp(p, nRequestID) : -1; }
#define YZCTP_DEFINE_NONE(Op, CtpOp, ReqT)
#define YZCTP_DEFINE_MSG(Op, CtpOp, ReqT)
// The request kind column picks the expansion; NONE and MSG codes define no operation and so have
// no Execute case either.
#define YZCTP_DEFINE(code, Enum, RK, Op, CtpOp, ReqT, ...) YZCTP_DEFINE_##RK(Op, CtpOp, ReqT)
YZCTP_FUNC_CODES(YZCTP_DEFINE)
#undef YZCTP_DEFINE

int CThostFtdcApi::Execute(CThostFtdcAsyncReq& r) {
  // Checked before the lock, so while Release holds it Execute returns -1 at once instead of
  // waiting.
  if (releasing_.load(std::memory_order_acquire)) return -1;
  MLocalSection hold(execute_lock_);
  // Checked again under the lock, since the API may have been released between the flag test and
  // taking the lock.
  if (!HasTraderApi()) return -1;
  switch (r.GetCode()) {
#define YZCTP_EXEC_TD(code, Enum, Op) \
  case code:                          \
    return CThostFtdcApi::Op(&r.Request.Enum, r.RequestID);
#define YZCTP_EXEC_MD(code, Enum, Op) YZCTP_EXEC_TD(code, Enum, Op)
#define YZCTP_EXEC_SYS(code, Enum, Op) \
  case code:                           \
    return CThostFtdcApi::Op(&r.Request.Enum);
#define YZCTP_EXEC_NONE(code, Enum, Op)
#define YZCTP_EXEC_MSG(code, Enum, Op)
#define YZCTP_EXEC(code, Enum, RK, Op, ...) YZCTP_EXEC_##RK(code, Enum, Op)
    YZCTP_FUNC_CODES(YZCTP_EXEC)
#undef YZCTP_EXEC
    default:
      // Codes without a request operation give -1, as a missing API does.
      return -1;
  }
}
