// The DFITC securities trader interface: DFITCSECTraderApi, made by the
// library DFITCSECTraderApi, and DFITCSECTraderSpi, the receiver a user
// derives.  Both are reached through their tables of virtual operations, in
// the slot order of trader_lists.h (the destructors come last, so they take
// no slot before the operations).
//
// The library reaches the broker's fronts over the front connection of
// outside/broker.  Init takes the front list ("tcp://host:port" entries
// joined by ';') and connects to the first that answers; a lost front is
// retried on the next one.  A second Init while connected returns 0 and does
// nothing; after a front loss it starts connecting again.
//
// Results of every request: 0 sent; -1 no link (or a null structure); -2 too
// many requests in flight, -3 too many queries in the last second (the
// front's limits); -31 not logged in (every request but the logins); -301 a
// text field not terminated within its array.
//
// Answers echo the request number of the structure.  A refused request is
// answered with a null structure and the error information; an empty result
// with one zeroed structure; a list with one callback per row and bIsLast on
// the last row only.  Callbacks without bIsLast give one row.  Order, trade
// and cancel returns of the account follow the events.  The paged queries:
// option orders and trades give the rows after the structure's position (each
// row carries its own position as decimal text), option positions the rows
// from the offset; a page holds at most the page size (50 unless a test sets
// it), and a page past the end is empty.  Requests the library offers no
// service for are answered empty.
//
// Threads.  Callbacks come on the library's threads: the front connection's
// delivery thread, or spread over several (a test mode), where one
// request's answers stay on one thread.  Release returns after the running
// callbacks have returned, and none comes after it; called from inside a
// callback it does nothing (a callback cannot wait for itself).
#pragma once

#include "dfitc/structs.h"
#include "dfitc/trader_lists.h"

#include <yz/platform/export.h>

#ifdef YZDFITC_TRADER_BUILDING
#define YZDFITC_TRADER_API YZ_DLL_EXPORT
#else
#define YZDFITC_TRADER_API YZ_DLL_IMPORT
#endif

class DFITCSECTraderSpi {
 public:
  virtual void OnFrontConnected() {}
  // nReason: 0x1001 read failed or the front closed, 0x1002 write failed,
  // 0x2001 heartbeat not received, 0x2002 heartbeat not sent, 0x2003 bad message.
  virtual void OnFrontDisconnected(int nReason) { (void)nReason; }
  virtual void OnRtnNotice(DFITCSecNotice* pNotice) { (void)pNotice; }
  virtual void OnRspError(DFITCSecRspInfo* pRspInfo) { (void)pRspInfo; }

#define YZDFITC_CB_RSP2(name, T)                              \
  virtual void OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo) { \
    (void)p;                                                  \
    (void)pRspInfo;                                           \
  }
#define YZDFITC_CB_RSP3(name, T)                                            \
  virtual void OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo, bool bIsLast) { \
    (void)p;                                                                \
    (void)pRspInfo;                                                         \
    (void)bIsLast;                                                          \
  }
#define YZDFITC_CB_RTN(name, T) \
  virtual void OnRtn##name(T* p) { (void)p; }
#define YZDFITC_CB_DECLARE(slot, kind, form, name, T) YZDFITC_CB_##form(name, T)
  YZDFITC_CALLBACKS(YZDFITC_CB_DECLARE)
#undef YZDFITC_CB_DECLARE
#undef YZDFITC_CB_RSP2
#undef YZDFITC_CB_RSP3
#undef YZDFITC_CB_RTN

#define YZDFITC_CB_PLACEHOLDER(slot) \
  virtual void OnUnused##slot() {}
  YZDFITC_PLACEHOLDERS(YZDFITC_CB_PLACEHOLDER)
#undef YZDFITC_CB_PLACEHOLDER

 protected:
  virtual ~DFITCSECTraderSpi() = default;
};

class DFITCSECTraderApi {
 public:
  // A new interface.  It makes both folders (and their parents) when they
  // are missing; null when it cannot.
  YZDFITC_TRADER_API static DFITCSECTraderApi* CreateDFITCSECTraderApi(const char* pszLogAddress = "",
                                                                       const char* pszFlowAddress = "");

  // Slot 0: ends the session, waits for the running callbacks, frees the object.
  virtual void Release() = 0;
  // Slot 1: connects to the fronts of the list; 0 started, -1 no valid front.
  virtual int Init(const char* pszFrontAddress, DFITCSECTraderSpi* pSpi) = 0;
  // Slot 2: how the library keeps the flows; any value is taken and kept.
  virtual int SubscribePrivateTopic(int nResumeType) = 0;

#define YZDFITC_REQ_DECLARE(slot, kind, name, T) virtual int Req##name(T* p) = 0;
  YZDFITC_REQUESTS(YZDFITC_REQ_DECLARE)
#undef YZDFITC_REQ_DECLARE

 protected:
  virtual ~DFITCSECTraderApi() = default;
};
