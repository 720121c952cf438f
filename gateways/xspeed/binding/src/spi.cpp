/*
 * Defines the receiver's callbacks, each wrapping its arguments in a CTradeAsyncRsp and posting
 * it. YZDFITC_CALLBACKS expands twice: into static checks that tie each slot to its kind and each
 * kind's answer bytes to its structure, so a drifting table fails to build, and into the bodies.
 */
#include "yz/xspeed/spi.h"

#include <yz/gateway/common/post_signal.h>

namespace DFITCSEC {

namespace {

// Receiver slot n posts kind n + 1, except slots 23 and 24: the
// fund-transfer-details answer comes through slot 24.
constexpr int KindOfSlot(int slot) { return slot == 23 ? 25 : slot == 24 ? 24 : slot + 1; }

#define YZXS_CHECK_CALLBACK(slot, kind, form, name, T)                       \
  static_assert(KindOfSlot(slot) == (kind), "kind of receiver slot " #slot); \
  static_assert(AnswerBytes(kind) == sizeof(T), "answer bytes of kind " #kind);
YZDFITC_CALLBACKS(YZXS_CHECK_CALLBACK)
#undef YZXS_CHECK_CALLBACK
static_assert(sizeof(DFITCSecRspInfo) == kRspInfoBytes);
// The notice size is pinned here because OnRtnNotice passes it as data outside the callback
// table's checks.
static_assert(sizeof(DFITCSecNotice) == 1024);

}  // namespace

void CTradeAsyncSpi::OnFrontConnected() { PostResponse(CTradeAsyncRsp(FrontConnected, nullptr, nullptr, true)); }

void CTradeAsyncSpi::OnFrontDisconnected(int nReason) {
  // The reason rides in the fifth argument, which the record writes into its RspInfo error field.
  PostResponse(CTradeAsyncRsp(FrontDisconnected, nullptr, nullptr, true, nReason));
}

void CTradeAsyncSpi::OnRtnNotice(DFITCSecNotice* pNotice) {
  PostResponse(CTradeAsyncRsp(Notice, nullptr, pNotice, true));
}

void CTradeAsyncSpi::OnRspError(DFITCSecRspInfo* pRspInfo) {
  PostResponse(CTradeAsyncRsp(Error, pRspInfo, nullptr, true));
}

#define YZXS_SPI_RSP2(kind, name, T)                                  \
  void CTradeAsyncSpi::OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo) { \
    PostResponse(CTradeAsyncRsp(kind, pRspInfo, p, true));            \
  }
#define YZXS_SPI_RSP3(kind, name, T)                                                \
  void CTradeAsyncSpi::OnRsp##name(T* p, DFITCSecRspInfo* pRspInfo, bool bIsLast) { \
    PostResponse(CTradeAsyncRsp(kind, pRspInfo, p, bIsLast));                       \
  }
#define YZXS_SPI_RTN(kind, name, T) \
  void CTradeAsyncSpi::OnRtn##name(T* p) { PostResponse(CTradeAsyncRsp(kind, nullptr, p, true)); }
// The form column picks the signature; RSP2 answers and RTN pushes are always posted as last.
#define YZXS_SPI_DEFINE(slot, kind, form, name, T) YZXS_SPI_##form(kind, name, T)
YZDFITC_CALLBACKS(YZXS_SPI_DEFINE)
#undef YZXS_SPI_DEFINE
#undef YZXS_SPI_RSP2
#undef YZXS_SPI_RSP3
#undef YZXS_SPI_RTN

}  // namespace DFITCSEC
