// CTradeAsyncSpi: the vendor receiver of one connection.  Each of its 59
// overrides copies its callback into an event record on the calling vendor
// thread's stack and posts it to the event queue; nothing else happens on a
// vendor thread.  The worker takes the records in queue order.
#pragma once

#include <yz/gateway/common/async_receiver.h>

#include "dfitc/trader_api.h"
#include "yz/xspeed/records.h"

namespace DFITCSEC {

class CTradeAsyncSpi : public DFITCSECTraderSpi, public yz::gateway::AsyncReceiver<CTradeAsyncRsp> {
 public:
  CTradeAsyncSpi() = default;
  ~CTradeAsyncSpi() override = default;
  CTradeAsyncSpi(const CTradeAsyncSpi&) = delete;
  CTradeAsyncSpi& operator=(const CTradeAsyncSpi&) = delete;

  void PostResponse(const CTradeAsyncRsp& record) { Post(record); }
  CTradeRspQueue& Responses() noexcept { return Records(); }
  bool PopResponse(CTradeAsyncRsp& out) { return Records().Pop(out); }
  void ClearResponses() { Records().Clear(); }
  std::size_t PendingResponses() { return Records().Count(); }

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

};

}  // namespace DFITCSEC
