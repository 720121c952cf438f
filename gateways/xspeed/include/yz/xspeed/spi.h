// CTradeAsyncSpi: the vendor receiver of one connection.  Each of its 59
// overrides copies its callback into an event record on the calling vendor
// thread's stack and posts it to the event queue; nothing else happens on a
// vendor thread.  The worker takes the records in queue order.
#pragma once

#include <yz/gateway/common/post_signal.h>

#include "dfitc/trader_api.h"
#include "yz/xspeed/records.h"

namespace DFITCSEC {

class CTradeAsyncSpi : public DFITCSECTraderSpi {
 public:
  CTradeAsyncSpi() = default;
  ~CTradeAsyncSpi() override = default;
  CTradeAsyncSpi(const CTradeAsyncSpi&) = delete;
  CTradeAsyncSpi& operator=(const CTradeAsyncSpi&) = delete;

  void PostResponse(const CTradeAsyncRsp& record);
  // A local answer of the plug-in (a refusal): posted without waiting.
  void PostLocal(const CTradeAsyncRsp& record);
  // The worker's thread (its posts never wait), and the stop that lets every
  // waiting vendor thread go.
  void SetWorkerThread(std::uint32_t id) noexcept { queue_.SetConsumer(id); }
  void SetStopping(bool stopping) { queue_.SetStopping(stopping); }
  CTradeRspQueue& Responses() noexcept { return queue_; }
  bool PopResponse(CTradeAsyncRsp& out) { return queue_.Pop(out); }
  void ClearResponses() { queue_.Clear(); }
  std::size_t PendingResponses() const { return queue_.Count(); }
  // The connection's post signal: every post to its queues raises it, its
  // worker waits on it.
  yz::gateway::PostSignal& Posted() noexcept { return posted_; }

  void OnFrontConnected() override;
  void OnFrontDisconnected(int nReason) override;
  void OnRtnNotice(DFITCSecNotice* pNotice) override;
  void OnRspError(DFITCSecRspInfo* pRspInfo) override;

#define YZXS_SPI_RSP2(name, T) void OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo) override;
#define YZXS_SPI_RSP3(name, T) void OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo, bool bIsLast) override;
#define YZXS_SPI_RTN(name, T) void OnRtn##name(T* p) override;
#define YZXS_SPI_DECLARE(slot, kind, form, name, T) YZXS_SPI_##form(name, T)
  YZDFITC_CALLBACKS(YZXS_SPI_DECLARE)
#undef YZXS_SPI_DECLARE
#undef YZXS_SPI_RSP2
#undef YZXS_SPI_RSP3
#undef YZXS_SPI_RTN

 private:
  CTradeRspQueue queue_;
  yz::gateway::PostSignal posted_;
};

}  // namespace DFITCSEC
