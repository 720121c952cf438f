// The Kingstar trader interface: KingstarAPI::CThostFtdcTraderApi, made by
// the library KSTradeAPI, and CThostFtdcTraderSpi, the callback receiver a
// user derives.  Both classes are made from trader_lists.h, so every
// operation and callback sits at its fixed virtual slot.
//
// Trader slots: 0 Release, 1 Init, 2 Join, 3 GetTradingDay, 4 RegisterFront,
// 5 RegisterNameServer, 6 RegisterFensUserInfo, 7 RegisterSpi, 8 and 9 the
// flow subscriptions, 10 to 69 requests (int ReqXxx(Struct*, int
// nRequestID)), then the destructor.
//
// The library reaches the broker's fronts over the front connection of
// outside/broker: Init connects to the registered fronts in turn, a lost
// connection is reported (OnFrontDisconnected) and retried on the next front
// with a new session.  A second Init does nothing; a second RegisterFront
// replaces the front list.
//
// Results of every request: 0 sent; -1 not connected, a null structure, a
// structure that cannot be sent, or a request this library does not offer;
// -2 too many requests in flight; -3 too many queries in the last second.
// Answers echo their request id.  A list calls its OnRspXxx once per record
// with bIsLast on the last; an empty list calls it once with a null
// structure and bIsLast.  A refused request gets its OnRspXxx with a
// non-zero ErrorID, echoing the request's structure where the answer's
// structure is the request's (orders, cancels, exercise orders also get
// their OnErrRtnXxx).  An accepted order or exercise order gets no answer:
// pushes (OnRtnOrder, OnRtnExecOrder) tell it, the first with the exchange's
// number, and fills come as order pushes and trade returns (OnRtnTrade).
// The order and exercise-order structures hold the request id of the
// request that placed them.  The trading-parameters query is answered here,
// empty.  The login answer's MaxOrderRef is the next free order reference.
//
// OnFrontDisconnected reason codes: 0x1001 read failed or the front closed
// the connection, 0x1002 write failed, 0x2001 heartbeat not received in
// time, 0x2002 heartbeat could not be sent, 0x2003 a bad message.
//
// Threads.  Every callback comes on one thread of the library, one at a
// time and in arrival order; requests may be called from any thread,
// callbacks included.  Release returns after the last callback has
// returned, and none comes after it; called from inside a callback it is
// refused (it does nothing).
//
// The flow folder given to CreateFtdcTraderApi is created when missing; it
// holds the library's one file, "ksft_flow.dat": the last sequence seen of
// the private and the public flow, which KS_TERT_RESUME resumes after.
// CreateFtdcTraderApi returns null when that file cannot be written.
#pragma once

#include "kingstar/structs.h"
#include "kingstar/trader_lists.h"

#include <yz/platform/export.h>

#ifdef KSFT_TRADER_BUILDING
#  define KSFT_TRADER_API YZ_DLL_EXPORT
#else
#  define KSFT_TRADER_API YZ_DLL_IMPORT
#endif

namespace KingstarAPI {

class CThostFtdcTraderSpi {
 public:
#define KSFT_CB_NONE(name, T) \
  virtual void On##name() {}
#define KSFT_CB_INT(name, T) \
  virtual void On##name(int nValue) { (void)nValue; }
#define KSFT_CB_INFO(name, T)                                                            \
  virtual void On##name(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) { \
    (void)pRspInfo; (void)nRequestID; (void)bIsLast;                                     \
  }
#define KSFT_CB_RSP(name, T)                                                                  \
  virtual void On##name(T* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) { \
    (void)p; (void)pRspInfo; (void)nRequestID; (void)bIsLast;                                \
  }
#define KSFT_CB_ERR(name, T) \
  virtual void On##name(T* p, CThostFtdcRspInfoField* pRspInfo) { (void)p; (void)pRspInfo; }
#define KSFT_CB_RTN(name, T) \
  virtual void On##name(T* p) { (void)p; }
#define KSFT_CB_DECLARE(slot, form, name, T) KSFT_CB_##form(name, T)
  KSFT_TRADER_CALLBACKS(KSFT_CB_DECLARE)
#undef KSFT_CB_DECLARE
#undef KSFT_CB_NONE
#undef KSFT_CB_INT
#undef KSFT_CB_INFO
#undef KSFT_CB_RSP
#undef KSFT_CB_ERR
#undef KSFT_CB_RTN

 protected:
  virtual ~CThostFtdcTraderSpi() = default;
};

class CThostFtdcTraderApi {
 public:
  // A new interface whose flow file lives in the folder pszFlowPath
  // (created when missing; empty: the current folder).  Null when that file
  // cannot be written.  Nothing connects before Init.
  KSFT_TRADER_API static CThostFtdcTraderApi* CreateFtdcTraderApi(const char* pszFlowPath = "");
  // The library's version text.
  KSFT_TRADER_API static const char* GetApiVersion();

  // Ends the session, waits for the last callback, frees the object.
  virtual void Release() = 0;
  // Starts connecting to the registered fronts; 0 (a second call does nothing).
  virtual int Init() = 0;
  // Waits until the object is released; 0.
  virtual int Join() = 0;
  // The trading day of the login answer, "" before it.
  virtual const char* GetTradingDay() = 0;
  // "tcp://host:port"; replaces the fronts registered before.
  virtual void RegisterFront(char* pszFrontAddress) = 0;
  // Taken as a front, as RegisterFront.
  virtual void RegisterNameServer(char* pszNsAddress) = 0;
  // Not used by this library.
  virtual void RegisterFensUserInfo(CThostFtdcPlaceholderField* pFensUserInfo) = 0;
  virtual void RegisterSpi(CThostFtdcTraderSpi* pSpi) = 0;
  // Where the private and public flows start at the next login.
  virtual void SubscribePrivateTopic(KS_TE_RESUME_TYPE nResumeType) = 0;
  virtual void SubscribePublicTopic(KS_TE_RESUME_TYPE nResumeType) = 0;

#define KSFT_REQ_DECLARE(slot, form, name, T) virtual int Req##name(T* p, int nRequestID) = 0;
  KSFT_TRADER_REQUESTS(KSFT_REQ_DECLARE)
#undef KSFT_REQ_DECLARE

 protected:
  virtual ~CThostFtdcTraderApi() = default;
};

}  // namespace KingstarAPI
