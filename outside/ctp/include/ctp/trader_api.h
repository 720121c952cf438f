// The CTP trader interface: CThostFtdcTraderApi, made by the library
// thosttraderapi_se, and CThostFtdcTraderSpi, the callbacks a user derives.
//
// The library reaches the broker's fronts over the front connection of
// outside/broker: Init connects to the registered fronts in turn, a lost
// connection is reported with a reason code and retried on the next front
// with a new session, requests become frames and answers, returns and
// front events become callbacks.
//
// Results of every request: 0 sent; -1 not connected (or a structure that
// cannot be sent); -2 too many requests in flight; -3 too many queries in
// the last second.  An answer of several records calls its OnRsp once per
// record with bIsLast on the last; an empty answer calls it once with a
// null structure and bIsLast.  A request the broker has no service for is
// answered empty.  Order life comes as returns (OnRtnOrder, OnRtnTrade); a
// request the front refuses comes back as OnRspXxx with the error and, for
// orders, cancels, exercise orders and transfers, as OnErrRtnXxx as well.
// An answer the broker cannot give yet carries ErrorID 90 and reaches
// OnRspError: ask again.
//
// Reason codes of OnFrontDisconnected: 0x1001 read failed or the front
// closed the connection, 0x1002 write failed, 0x2001 heartbeat not
// received in time, 0x2002 heartbeat could not be sent, 0x2003 a bad
// message.  OnHeartBeatWarning gives the seconds since the front was last
// heard from.
//
// Threads.  Every callback comes on one thread of the library, the front
// connection's delivery thread, one at a time and in arrival order; the
// requests may be called from any thread, callbacks included.  Release
// returns after the last callback has returned, and none comes after it.
// Release called from inside a callback is refused (it does nothing): a
// callback cannot wait for itself.
//
// The flow folder given to CreateFtdcTraderApi is the prefix of the
// library's one file, "yzctp_flow.dat": the last sequence seen of the
// private and the public flow, which CTP_RESUME_AFTER_LAST resumes after.
// CreateFtdcTraderApi returns null when that file cannot be written.
#pragma once

#include "ctp/structs.h"
#include "ctp/trader_lists.h"

#include <yz/platform/export.h>

#ifdef YZCTP_TRADER_BUILDING
#  define YZCTP_TRADER_API YZ_DLL_EXPORT
#else
#  define YZCTP_TRADER_API YZ_DLL_IMPORT
#endif

class CThostFtdcTraderSpi {
 public:
  virtual void OnFrontConnected() {}
  // nReason: one of the codes above.
  virtual void OnFrontDisconnected(int nReason) { (void)nReason; }
  virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; }

#define YZCTP_CB_RSP(name, T)                                                          \
  virtual void On##name(T* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) { \
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;                          \
  }
#define YZCTP_CB_RTN(name, T) \
  virtual void On##name(T* p) { (void)p; }
#define YZCTP_CB_ERR(name, T) \
  virtual void On##name(T* p, CThostFtdcRspInfoField* pRspInfo) { (void)p; (void)pRspInfo; }
#define YZCTP_CB_DECLARE(code, form, name, T) YZCTP_CB_##form(name, T)
  YZCTP_TRADER_CALLBACKS(YZCTP_CB_DECLARE)

  virtual void OnRspError(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
    (void)pRspInfo; (void)nRequestID; (void)bIsLast;
  }
  // Answers of requests the library does not offer; never called.
  YZCTP_CB_RSP(RspUserAuthMethod, CThostFtdcPlaceholderField)
  YZCTP_CB_RSP(RspGenUserCaptcha, CThostFtdcPlaceholderField)
  YZCTP_CB_RSP(RspGenUserText, CThostFtdcPlaceholderField)
  YZCTP_CB_RSP(RspQrySecAgentTradeInfo, CThostFtdcPlaceholderField)
#undef YZCTP_CB_DECLARE
#undef YZCTP_CB_RSP
#undef YZCTP_CB_RTN
#undef YZCTP_CB_ERR

 protected:
  virtual ~CThostFtdcTraderSpi() = default;
};

class CThostFtdcTraderApi {
 public:
  // A new interface whose flow file lives at pszFlowPath (a folder with its
  // separator, or a file-name prefix).  Null when that file cannot be
  // written.  Nothing connects before Init.
  YZCTP_TRADER_API static CThostFtdcTraderApi* CreateFtdcTraderApi(const char* pszFlowPath = "");
  // The library's version text.
  YZCTP_TRADER_API static const char* GetApiVersion();

  // Ends the session, waits for the last callback, frees the object.
  virtual void Release() = 0;
  // Starts connecting to the registered fronts (once).
  virtual void Init() = 0;
  // Waits until the object is released; 0.
  virtual int Join() = 0;
  // The trading day of the login answer, "" before it.
  virtual const char* GetTradingDay() = 0;
  // "tcp://host:port" or "ssl://host:port"; the scheme must be the front's.
  virtual void RegisterFront(char* pszFrontAddress) = 0;
  // A name server answers with fronts; here its address is taken as a front.
  virtual void RegisterNameServer(char* pszNsAddress) = 0;
  virtual void RegisterFensUserInfo(CThostFtdcFensUserInfoField* pFensUserInfo) = 0;
  virtual void RegisterSpi(CThostFtdcTraderSpi* pSpi) = 0;
  // Where the private and public flows start at the next login.
  virtual void SubscribePrivateTopic(CtpResumeType nResumeType) = 0;
  virtual void SubscribePublicTopic(CtpResumeType nResumeType) = 0;
  // Keeps the terminal information for the next authentication and login;
  // -1 when not connected, else 0.
  virtual int RegisterUserSystemInfo(CThostFtdcUserSystemInfoField* pUserSystemInfo) = 0;

#define YZCTP_REQ_DECLARE(code, name, T) virtual int Req##name(T* p, int nRequestID) = 0;
  YZCTP_TRADER_REQUESTS(YZCTP_REQ_DECLARE)
#undef YZCTP_REQ_DECLARE

  // Not offered by this library: each answers -1.
  virtual int SubmitUserSystemInfo(CThostFtdcUserSystemInfoField* p) = 0;
  virtual int ReqUserAuthMethod(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqGenUserCaptcha(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqGenUserText(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqUserLoginWithCaptcha(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqUserLoginWithText(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqUserLoginWithOTP(CThostFtdcPlaceholderField* p, int nRequestID) = 0;
  virtual int ReqQrySecAgentTradeInfo(CThostFtdcPlaceholderField* p, int nRequestID) = 0;

 protected:
  virtual ~CThostFtdcTraderApi() = default;
};
