// Response dispatch and collection: a queued response record becomes a
// call of its per-record handler and, once the last record of its request
// id has come, of the collected handler (the callback's name with All) with
// every structure of that id as one array.
//
// CThostFtdcMdSpiEx and CThostFtdcTdSpiEx give the seven callbacks that the
// market-data and trader interfaces share by name operations of their own
// (OnMd..., OnTd...), so one object can be both.
//
// Threads.  Both dispatches run on the worker of the owning asynchronous
// user only; the collector map has no lock.  Handlers run with no lock of
// the binding held; they may post requests but must not wait for the worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "yz/ctp/func_codes.h"

class CThostFtdcMdSpiEx : public CThostFtdcMdSpi {
 public:
  void OnFrontConnected() override { OnMdFrontConnected(); }
  void OnFrontDisconnected(int nReason) override { OnMdFrontDisconnected(nReason); }
  void OnHeartBeatWarning(int nTimeLapse) override { OnMdHeartBeatWarning(nTimeLapse); }
  void OnRspUserLogin(CThostFtdcRspUserLoginField* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID,
                      bool bIsLast) override {
    OnMdRspUserLogin(p, pRspInfo, nRequestID, bIsLast);
  }
  void OnRspUserLogout(CThostFtdcUserLogoutField* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID,
                       bool bIsLast) override {
    OnMdRspUserLogout(p, pRspInfo, nRequestID, bIsLast);
  }
  void OnRspError(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override {
    OnMdRspError(pRspInfo, nRequestID, bIsLast);
  }
  void OnRtnForQuoteRsp(CThostFtdcForQuoteRspField* p) override { OnMdRtnForQuoteRsp(p); }

  virtual void OnMdFrontConnected() {}
  virtual void OnMdFrontDisconnected(int) {}
  virtual void OnMdHeartBeatWarning(int) {}
  virtual void OnMdRspUserLogin(CThostFtdcRspUserLoginField*, CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnMdRspUserLogout(CThostFtdcUserLogoutField*, CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnMdRspError(CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnMdRtnForQuoteRsp(CThostFtdcForQuoteRspField*) {}
};

class CThostFtdcTdSpiEx : public CThostFtdcTraderSpi {
 public:
  void OnFrontConnected() override { OnTdFrontConnected(); }
  void OnFrontDisconnected(int nReason) override { OnTdFrontDisconnected(nReason); }
  void OnHeartBeatWarning(int nTimeLapse) override { OnTdHeartBeatWarning(nTimeLapse); }
  void OnRspUserLogin(CThostFtdcRspUserLoginField* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID,
                      bool bIsLast) override {
    OnTdRspUserLogin(p, pRspInfo, nRequestID, bIsLast);
  }
  void OnRspUserLogout(CThostFtdcUserLogoutField* p, CThostFtdcRspInfoField* pRspInfo, int nRequestID,
                       bool bIsLast) override {
    OnTdRspUserLogout(p, pRspInfo, nRequestID, bIsLast);
  }
  void OnRspError(CThostFtdcRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override {
    OnTdRspError(pRspInfo, nRequestID, bIsLast);
  }
  void OnRtnForQuoteRsp(CThostFtdcForQuoteRspField* p) override { OnTdRtnForQuoteRsp(p); }

  virtual void OnTdFrontConnected() {}
  virtual void OnTdFrontDisconnected(int) {}
  virtual void OnTdHeartBeatWarning(int) {}
  virtual void OnTdRspUserLogin(CThostFtdcRspUserLoginField*, CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnTdRspUserLogout(CThostFtdcUserLogoutField*, CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnTdRspError(CThostFtdcRspInfoField*, int, bool) {}
  virtual void OnTdRtnForQuoteRsp(CThostFtdcForQuoteRspField*) {}
};

class CThostFtdcSpi : public CThostFtdcMdSpiEx, public CThostFtdcTdSpiEx {
 public:
  // Code 0: the gateway's own messages.
  virtual void OnRspUserMessage(CThostFtdcUserMessageField*, CThostFtdcRspInfoField*, int, bool) {}
  // Calls the per-record handler of the record's code: its structure, or
  // null when the record holds none; nothing for 17, 21 and unknown codes.
  virtual void Dispatch(CThostFtdcAsyncRsp& record);
  // True when the information is given and its error id is not 0.
  virtual bool IsRspError(CThostFtdcRspInfoField* pRspInfo);
  // Forgets every answer in collection; the asynchronous user calls it once
  // its worker has ended.
  virtual void DropCollectors() {}
};

// The records of one request id.
class CThostFtdcRspCollector {
 public:
  static constexpr std::size_t kStep = 8192;

  CThostFtdcRspCollector(std::uint32_t code, const void* data, std::uint32_t count,
                         const CThostFtdcRspInfoField* info, std::int32_t requestId, bool isLast);
  ~CThostFtdcRspCollector() { Release(); }
  CThostFtdcRspCollector(const CThostFtdcRspCollector&) = delete;
  CThostFtdcRspCollector& operator=(const CThostFtdcRspCollector&) = delete;

  // Appends one structure (when data is given and count is 1), copies the
  // information when given, stores the id and the last flag.
  void Append(const void* data, std::uint32_t count, const CThostFtdcRspInfoField* info,
              std::int32_t requestId, bool isLast);
  void Release();
  // Bytes the block holds room for.
  std::size_t GetCapacity() const noexcept { return capacity_; }

  std::uint32_t Code = 0;   // the code of the opening record: the element type
  std::uint32_t Count = 0;  // structures held
  unsigned char* Data = nullptr;
  CThostFtdcRspInfoField RspInfo{};
  std::int32_t RequestID = 0;
  bool IsLast = false;

 private:
  std::size_t capacity_ = 0;
};

class CThostFtdcSpiEx : public CThostFtdcSpi {
 public:
  CThostFtdcSpiEx();
  virtual ~CThostFtdcSpiEx();

  // The collected handlers, in code order.
#define YZCTP_ALL_ARGS_RSP(T) T*, int, CThostFtdcRspInfoField*, int, bool
#define YZCTP_ALL_ARGS_MSG(T) T*, int, CThostFtdcRspInfoField*, int, bool
#define YZCTP_ALL_ARGS_RTN(T) T*, int
#define YZCTP_ALL_ARGS_ERR(T) T*, int, CThostFtdcRspInfoField*
#define YZCTP_ALL_DECLARE_ALL(H, Form, RspT) virtual void H##All(YZCTP_ALL_ARGS_##Form(RspT)) {}
#define YZCTP_ALL_DECLARE_SHARED(H, Form, RspT)
#define YZCTP_ALL_DECLARE_NOALL(H, Form, RspT)
#define YZCTP_ALL_DECLARE(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  YZCTP_ALL_DECLARE_##All(H, Form, RspT)
  YZCTP_FUNC_CODES(YZCTP_ALL_DECLARE)
#undef YZCTP_ALL_DECLARE

  // The per-record handler, then collection by request id.  A record whose
  // code differs from that of its id's open collector ends that collector
  // (logged, not delivered) and is taken as the first of a new request.
  void Dispatch(CThostFtdcAsyncRsp& record) override;
  void DropCollectors() override;
  std::size_t GetCollectorCount() const noexcept { return collectors_.size(); }

 private:
  void CallCollected(int code, void* data, int count, CThostFtdcRspInfoField* info, int requestId,
                     bool isLast);

  std::map<std::int32_t, std::unique_ptr<CThostFtdcRspCollector>> collectors_;
};
