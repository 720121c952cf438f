// CThostFtdcTransfer: the object CTP calls back.  It runs on CTP's own
// threads, where nothing of the gateway may run: every callback copies what
// CTP handed over into a response record and appends it to the response list
// of its asynchronous user, which the worker later dispatches.
//
// The user is linked before the trader API is created and unlinked after it
// has been released and the worker stopped; callbacks while unlinked are
// dropped.  Every override below is generated from the code table and says
// `override`, so a callback the CTP headers do not declare does not compile.
#pragma once

#include <atomic>

#include "yz/ctp/async_user.h"
#include "yz/ctp/spi.h"

class CThostFtdcAsyncSpi : public CThostFtdcSpi {};

class CThostFtdcTransfer : public CThostFtdcAsyncSpi {
 public:
  CThostFtdcTransfer();
  virtual ~CThostFtdcTransfer();

  void SetUser(CThostFtdcAsyncUser* user) noexcept { user_.store(user, std::memory_order_release); }
  CThostFtdcAsyncUser* GetUser() const noexcept { return user_.load(std::memory_order_acquire); }

#define YZCTP_POST_RSP(code, H, T)                                                          \
  void H(T* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override { \
    Note(p, bIsLast);                                                                       \
    Post(code, p, pRspInfo, nRequestID, bIsLast);                                           \
  }
#define YZCTP_POST_RTN(code, H, T) \
  void H(T* p) override { Post(code, p, nullptr, 0, true); }
#define YZCTP_POST_ERR(code, H, T) \
  void H(T* p, CThostFtdcRspInfoField* pRspInfo) override { Post(code, p, pRspInfo, 0, true); }
#define YZCTP_POST_RSPERR(code, H, T)                                               \
  void H(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override { \
    Post(code, nullptr, pRspInfo, nRequestID, bIsLast);                             \
  }
#define YZCTP_POST_CONN(code, H, T) \
  void H() override { Post(code, nullptr, nullptr, 0, true); }
#define YZCTP_POST_DISC(code, H, T) \
  void H(int nReason) override { PostEvent(code, nReason, yz::ctp::kFrontDisconnectedText); }
#define YZCTP_POST_HB(code, H, T) \
  void H(int nTimeLapse) override { PostEvent(code, nTimeLapse, yz::ctp::kHeartBeatWarningText); }
#define YZCTP_POST_CB(code, Form, H, T) YZCTP_POST_##Form(code, H, T)
#define YZCTP_POST_OWN(code, Form, H, T)
#define YZCTP_POST_NOCB(code, Form, H, T)
#define YZCTP_POST(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  YZCTP_POST_##Cb(code, Form, H, RspT)
  YZCTP_FUNC_CODES(YZCTP_POST)
#undef YZCTP_POST

 private:
  void Post(int code, const void* data, const CThostFtdcRspInfoField* info, int requestId, bool isLast);
  void PostEvent(int code, int value, const char* text);
  // Diagnostic lines of two answers; nothing for the others.
  void Note(CThostFtdcQueryMaxOrderVolumeField* p, bool isLast);
  void Note(CThostFtdcTradeField* p, bool isLast);
  template <class T>
  void Note(T*, bool) {}

  std::atomic<CThostFtdcAsyncUser*> user_{nullptr};
  // The trade-query counters, shared by every receiver of the plug-in.
  static std::atomic<int> trade_records_;
  static std::atomic<int> trade_volume_;
};
