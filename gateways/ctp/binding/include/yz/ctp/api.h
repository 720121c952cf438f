// CThostFtdcApi: owner of one connection's CTP trader API, with one
// operation per CTP operation the gateway needs and Execute, which runs a
// queued request record through the operation of its code.
//
// The request side (CThostFtdcAsyncApiT, binding.h) overrides the request
// operations so that they queue records; the worker then calls Execute,
// which reaches CTP through this class's own operations, so executing a
// record never queues it again.
//
// Threads.  Create, Release and Init come from the thread that connects or
// disconnects; Execute from the worker.  One execute lock is held around
// every call into the trader API and around its release, so the API object
// is never ended while the worker is inside one of its requests.  While a
// release is under way Execute returns -1 at once instead of waiting, so the
// worker keeps delivering the callbacks CTP makes while it ends.
//
// The market-data slot stays null in this system; its forwarders answer -1
// (or do nothing) without an object.
#pragma once

#include <atomic>

#include "yz/base/locks.h"
#include "yz/ctp/func_codes.h"

class CThostFtdcSpi;

// The wrapper declares the trader requests of one group in table order.
#define YZCTP_ONLY_G11_G12(x)
#define YZCTP_ONLY_G12_G12(x) x
#define YZCTP_ONLY_G13_G12(x)
#define YZCTP_ONLY_G14_G12(x)
#define YZCTP_ONLY_GN_G12(x)
#define YZCTP_ONLY_G11_G14(x)
#define YZCTP_ONLY_G12_G14(x)
#define YZCTP_ONLY_G13_G14(x)
#define YZCTP_ONLY_G14_G14(x) x
#define YZCTP_ONLY_GN_G14(x)

class CThostFtdcApi {
 public:
  CThostFtdcApi();
  // Does not release the API objects: the owner calls Release first.
  virtual ~CThostFtdcApi();
  CThostFtdcApi(const CThostFtdcApi&) = delete;
  CThostFtdcApi& operator=(const CThostFtdcApi&) = delete;

  // Creates the folder flowRoot + "td\" and the trader API keeping its flow
  // files there, and registers the receiver's trader-callback part (or none).
  // False when CTP gives no API, or the folder does not fit 8192 bytes.
  virtual bool Create(CThostFtdcSpi* receiver, const char* flowRoot);
  // Market data, then trader: the member is cleared, then the object ended.
  virtual void Release();
  virtual void Init();
  virtual const char* GetMdTradingDay();
  virtual const char* GetTdTradingDay();
  // Forward only a text that is neither null nor empty.
  virtual void RegisterMdFront(char* address);
  virtual void RegisterTdFront(char* address);
  virtual void RegisterMdNameServer(char* address);
  virtual void RegisterTdNameServer(char* address);
  // Forward only a structure that is given.
  virtual void RegisterMdFensUserInfo(CThostFtdcFensUserInfoField* info);
  virtual void RegisterTdFensUserInfo(CThostFtdcFensUserInfoField* info);
  virtual void SubscribePrivateTopic(CtpResumeType type);
  virtual void SubscribePublicTopic(CtpResumeType type);
  virtual int SubscribeMarketData(char* ids[], int count);
  virtual int UnSubscribeMarketData(char* ids[], int count);
  virtual int SubscribeForQuoteRsp(char* ids[], int count);
  virtual int UnSubscribeForQuoteRsp(char* ids[], int count);

  // The requests return CTP's result unchanged (-1 without the API object).
  virtual int ReqAuthenticate(CThostFtdcAuthenticateField* p, int nRequestID);
  virtual int RegisterUserSystemInfo(CThostFtdcUserSystemInfoField* p);
  virtual int ReqUserLogin(CThostFtdcUserLoginField* p, int nRequestID);
  virtual int ReqMdUserLogin(CThostFtdcUserLoginField* p, int nRequestID);
  virtual int ReqUserLogout(CThostFtdcUserLogoutField* p, int nRequestID);
  virtual int ReqMdUserLogout(CThostFtdcUserLogoutField* p, int nRequestID);
  virtual int ReqUserPasswordUpdate(CThostFtdcUserPasswordUpdateField* p, int nRequestID);
  // Calls the trader API's ReqUserPasswordUpdate, as ReqUserPasswordUpdate does.
  virtual int ReqTradePasswordUpdate(CThostFtdcUserPasswordUpdateField* p, int nRequestID);
  virtual int ReqTradingAccountPasswordUpdate(CThostFtdcTradingAccountPasswordUpdateField* p,
                                              int nRequestID);
#define YZCTP_DECLARE_G12(code, Enum, RK, Op, CtpOp, ReqT, Grp, ...) \
  YZCTP_ONLY_##Grp##_G12(virtual int Op(ReqT* p, int nRequestID);)
  YZCTP_FUNC_CODES(YZCTP_DECLARE_G12)
#undef YZCTP_DECLARE_G12
  virtual int ReqQryOptionInstrTradeCost(CThostFtdcPlaceholderField* p, int nRequestID);
  virtual int ReqQrySecAgentTradingAccount(CThostFtdcQryTradingAccountField* p, int nRequestID);
  virtual int ReqQrySecAgentCheckMode(CThostFtdcPlaceholderField* p, int nRequestID);
#define YZCTP_DECLARE_G14(code, Enum, RK, Op, CtpOp, ReqT, Grp, ...) \
  YZCTP_ONLY_##Grp##_G14(virtual int Op(ReqT* p, int nRequestID);)
  YZCTP_FUNC_CODES(YZCTP_DECLARE_G14)
#undef YZCTP_DECLARE_G14

  // Runs the record through the operation of its code, with its request area
  // whether or not it holds a structure: -1 without a trader API, for a code
  // that is not a request code, and while the API is being released.
  virtual int Execute(CThostFtdcAsyncReq& record);

  bool HasTraderApi() const noexcept { return trader_api_.load(std::memory_order_acquire) != nullptr; }

 private:
  CThostFtdcMdApi* md_api_ = nullptr;
  std::atomic<CThostFtdcTraderApi*> trader_api_{nullptr};
  MCriticalSection execute_lock_;
  std::atomic<bool> releasing_{false};
};
