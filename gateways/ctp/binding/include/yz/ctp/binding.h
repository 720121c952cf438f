// The two templates that assemble the binding into the one object the
// gateway is:
//
//   class CYZCTP : public CThostFtdcAsyncUserT<CThostFtdcAsyncApiT<CYZCTP>,
//                                              CThostFtdcSpiEx, CThostFtdcTransfer>
//
// CThostFtdcAsyncApiT keeps the wrapper's interface but turns every trader
// request into a queued record (each returns 1 at once; CTP's answer, or the
// worker's error record for a refused send, arrives later under the same
// request id).  CThostFtdcAsyncUserT joins the request side, the response
// side and the asynchronous user and holds the callback receiver.
//
// Connecting (ConnectBinding): link the receiver, create the trader API with
// it, start the worker with this object as executor and receiver of records.
// Releasing (Release): release the CTP API (the worker keeps delivering what
// CTP still calls back), wait 100 ms, stop the worker and empty the lists,
// unlink the receiver.  Both run on the thread that connects or disconnects.
// The owner releases the object before destroying it; the destructor
// releases one that is still connected.
#pragma once

#include "yz/base/mthread.h"
#include "yz/ctp/api.h"
#include "yz/ctp/async_user.h"
#include "yz/ctp/spi.h"
#include "yz/ctp/transfer.h"

template <class Final>
class CThostFtdcAsyncApiT : public CThostFtdcApi {
 public:
  ~CThostFtdcAsyncApiT() override = default;

#define YZCTP_QUEUE_TD(code, Op, ReqT) \
  int Op(ReqT* p, int nRequestID) override { return Queue(code, p, nRequestID); }
#define YZCTP_QUEUE_SYS(code, Op, ReqT) \
  int Op(ReqT* p) override { return Queue(code, p, 0); }
#define YZCTP_QUEUE_MD(code, Op, ReqT)
#define YZCTP_QUEUE_NONE(code, Op, ReqT)
#define YZCTP_QUEUE_MSG(code, Op, ReqT)
#define YZCTP_QUEUE(code, Enum, RK, Op, CtpOp, ReqT, ...) YZCTP_QUEUE_##RK(code, Op, ReqT)
  YZCTP_FUNC_CODES(YZCTP_QUEUE)
#undef YZCTP_QUEUE

 private:
  int Queue(int code, const void* p, int requestId) {
    CThostFtdcAsyncReq record(code, p, requestId);
    CThostFtdcAsyncUser& user = static_cast<Final&>(*this);
    const bool posted = user.PostRequest(record);
    yz::ctp::ScrubRecord(record);
    return posted ? 1 : 0;
  }
};

template <class ReqSide, class RspSide, class Receiver>
class CThostFtdcAsyncUserT : public ReqSide, public RspSide, public CThostFtdcAsyncUser {
 public:
  static constexpr unsigned kReleasePauseMs = 100;

  CThostFtdcAsyncUserT() = default;
  ~CThostFtdcAsyncUserT() override {
    if (this->HasTraderApi() || this->IsWorking()) Release();
  }

  // Creates the trader API under flowRoot + "td\" and starts the worker.
  // False, with everything released again, when CTP gives no API or the
  // worker cannot start; false, changing nothing, while still connected.
  bool ConnectBinding(const char* flowRoot) {
    if (this->HasTraderApi() || this->IsWorking()) return false;
    receiver_.SetUser(this);
    if (!this->Create(&receiver_, flowRoot) ||
        !CThostFtdcAsyncUser::Start(static_cast<CThostFtdcApi*>(this),
                                    static_cast<CThostFtdcSpi*>(static_cast<RspSide*>(this)))) {
      Release();
      return false;
    }
    return true;
  }

  void Release() override {
    // No CTP thread waits for room in the response list from here on: the
    // API's release waits for them.
    CThostFtdcAsyncUser::StopPosting();
    ReqSide::Release();
    MThread::Sleep(kReleasePauseMs);
    CThostFtdcAsyncUser::Stop();
    receiver_.SetUser(nullptr);
  }

  Receiver& GetReceiver() noexcept { return receiver_; }

 private:
  Receiver receiver_;
};
