/*
 * Wraps the trader API's requests and callbacks in fixed-area records. A CKsftReqData copies a
 * request structure into its Data area, sized by the kind's table row, and CTradeAsyncApi::Execute
 * later hands that area to the vendor call named by the row's trader slot. Every vendor callback
 * generated here is turned into a CKsftRspData that keeps the kind, the response information, the
 * copied reply structure, the request id and the last flag, and then goes to Post.
 * WipeSecretRecord clears the data area of records whose kind HoldsSecret reports. Execute needs
 * the vendor object to be set first; otherwise it throws std::logic_error.
 */
#include "yz/ksft/records.h"

#include <cstring>
#include <stdexcept>

#include "yz/gateway/common/post_signal.h"
#include "yz/platform/bytes.h"

namespace Ksft {

CKsftReqData::CKsftReqData(int kind, const void* data, int requestId) {
  // A null structure is refused for every kind, even one that has no trader slot and would copy
  // nothing.
  if (data == nullptr) throw std::invalid_argument("CKsftReqData::CKsftReqData 请求字段不能为空！");
  Kind = kind;
  RequestID = requestId;
  const KindRow* row = FindKind(kind);
  // Only kinds with a row and a non-negative trader slot copy anything, exactly requestBytes of
  // it. For any other kind, Data keeps whatever it held before.
  if (row != nullptr && row->traderSlot >= 0) std::memcpy(Data, data, static_cast<std::size_t>(row->requestBytes));
}

// For callbacks that carry no data: there is no response information, no request id, and the
// record counts as last.
CKsftRspData::CKsftRspData(int kind) noexcept : Kind(kind), IsLast(true) {}

// NoData is left false when a list kind is answered with a null structure, so an empty list answer
// is not reported as missing data. HasData still shows whether anything was copied.
CKsftRspData::CKsftRspData(int kind, const ks::CThostFtdcRspInfoField* info, const void* data, int requestId,
                           bool isLast) noexcept
    : Kind(kind),
      NoData(data == nullptr && !IsEmptyListKind(kind)),
      HasData(data != nullptr),
      RequestID(requestId),
      IsLast(isLast) {
  // Without info, RspInfo stays at its default value.
  if (info != nullptr) std::memcpy(&RspInfo, info, sizeof RspInfo);
  const KindRow* row = FindKind(kind);
  // A kind with no row copies nothing, yet HasData is still true whenever data was non-null.
  if (data != nullptr && row != nullptr) std::memcpy(Data, data, static_cast<std::size_t>(row->replyBytes));
}

void WipeSecretRecord::operator()(CKsftReqData& r) const noexcept {
  // The whole Data area is wiped, not just the kind's requestBytes.
  if (HoldsSecret(r.Kind)) yz::plat::SecureWipe(r.Data, sizeof r.Data);
}
void WipeSecretRecord::operator()(CKsftRspData& r) const noexcept {
  // As above, the wipe covers the full reply area regardless of replyBytes.
  if (HoldsSecret(r.Kind)) yz::plat::SecureWipe(r.Data, sizeof r.Data);
}

// ---- CTradeAsyncApi -----------------------------------------------------------

CTradeAsyncApi::CTradeAsyncApi() = default;

CTradeAsyncApi::~CTradeAsyncApi() {
  // The vendor object is released before the two caches are cleared.
  ReleaseVendor();
  orders_.Clear();
  queries_.Clear();
}

namespace {

// One call of a trader request slot with the record's area as its
// structure; -1 for a slot the table does not name.
int CallSlot(ks::CThostFtdcTraderApi& api, int slot, unsigned char* data, int requestId) {
  // Each request row of form LOCAL or REQ becomes a case that calls Req<name> with the area cast
  // to that row's structure. NONE rows produce no case, so their slot falls through to -1.
  switch (slot) {
#define KSFT_EXECUTE_NONE(slot, name, T)
#define KSFT_EXECUTE_LOCAL(slot, name, T) \
  case slot: return api.Req##name(reinterpret_cast<ks::T*>(data), requestId);
#define KSFT_EXECUTE_REQ(slot, name, T) KSFT_EXECUTE_LOCAL(slot, name, T)
#define KSFT_EXECUTE(slot, form, name, T) KSFT_EXECUTE_##form(slot, name, T)
    KSFT_TRADER_REQUESTS(KSFT_EXECUTE)
#undef KSFT_EXECUTE
#undef KSFT_EXECUTE_REQ
#undef KSFT_EXECUTE_LOCAL
#undef KSFT_EXECUTE_NONE
    default: return -1;
  }
}

}  // namespace

int CTradeAsyncApi::Execute(CKsftReqData& record) {
  // With runs the first lambda when a vendor is present and the second one otherwise. The result
  // is the vendor call's return value, or -1 for a kind with no row or a negative slot.
  return vendor_.With(
      [&record](ks::CThostFtdcTraderApi& vendor) {
        const KindRow* row = FindKind(record.Kind);
        if (row == nullptr || row->traderSlot < 0) return -1;
        return CallSlot(vendor, row->traderSlot, record.Data, record.RequestID);
      },
      []() -> int { throw std::logic_error("CTradeAsyncApi::CTradeAsyncApi请求API还未初始化！"); });
}

// ---- CTradeAsyncSpi -----------------------------------------------------------

namespace {

// The request id an order push carries: the order insert's, at byte 224.
int OrderRequestId(const ks::CThostFtdcOrderField* order) noexcept {
  // A null push has no request id and gives 0.
  if (order == nullptr) return 0;
  std::int32_t id = 0;
  // The bytes are copied rather than read through a pointer, so the offset's alignment does not
  // matter.
  std::memcpy(&id, reinterpret_cast<const unsigned char*>(order) + 224, sizeof id);
  return id;
}

}  // namespace

#define KSFT_SPI_DEF_NONE(slot, name, T) \
  void CTradeAsyncSpi::On##name() { Post(CKsftRspData(KindOfSlot(slot))); }
#define KSFT_SPI_DEF_INT(slot, name, T) \
  void CTradeAsyncSpi::On##name(int) { Post(CKsftRspData(KindOfSlot(slot))); }
// The error answer keeps its request id and last flag, so the refused
// request is ended.
#define KSFT_SPI_DEF_INFO(slot, name, T)                                                    \
  void CTradeAsyncSpi::On##name(ks::CThostFtdcRspInfoField* info, int requestId, bool isLast) { \
    Post(CKsftRspData(KindOfSlot(slot), info, nullptr, requestId, isLast));                 \
  }
// The data pointer is passed unchanged, so a null reply gives a record with NoData set unless its
// kind is an empty-list kind.
#define KSFT_SPI_DEF_RSP(slot, name, T)                                                           \
  void CTradeAsyncSpi::On##name(ks::T* data, ks::CThostFtdcRspInfoField* info, int requestId, bool isLast) { \
    Post(CKsftRspData(KindOfSlot(slot), info, data, requestId, isLast));                          \
  }
// Error callbacks carry no request id and end at once: id 0, last true.
#define KSFT_SPI_DEF_ERR(slot, name, T)                                        \
  void CTradeAsyncSpi::On##name(ks::T* data, ks::CThostFtdcRspInfoField* info) { \
    Post(CKsftRspData(KindOfSlot(slot), info, data, 0, true));                  \
  }
// Pushes have no response information, and each one is its own last record. Only slot 63's push
// reads a request id from its structure; every other push posts id 0.
#define KSFT_SPI_DEF_RTN(slot, name, T)                                                      \
  void CTradeAsyncSpi::On##name(ks::T* data) {                                               \
    int requestId = 0;                                                                       \
    if constexpr (slot == 63) requestId = OrderRequestId(reinterpret_cast<const ks::CThostFtdcOrderField*>(data)); \
    Post(CKsftRspData(KindOfSlot(slot), nullptr, data, requestId, true));                   \
  }
#define KSFT_SPI_DEF_0(slot, form, name, T) KSFT_SPI_DEF_##form(slot, name, T)
#define KSFT_SPI_DEF_1(slot, form, name, T)
// KSFT_SPI_KEEPS_VENDOR_BODY(slot) must expand to 0 or 1 so that the concatenation names a macro.
// Rows giving 1 get no definition from this file.
#define KSFT_SPI_DEF(slot, form, name, T) \
  KSFT_SPI_CAT(KSFT_SPI_DEF_, KSFT_SPI_KEEPS_VENDOR_BODY(slot))(slot, form, name, T)
KSFT_TRADER_CALLBACKS(KSFT_SPI_DEF)
#undef KSFT_SPI_DEF
#undef KSFT_SPI_DEF_0
#undef KSFT_SPI_DEF_1
#undef KSFT_SPI_DEF_NONE
#undef KSFT_SPI_DEF_INT
#undef KSFT_SPI_DEF_INFO
#undef KSFT_SPI_DEF_RSP
#undef KSFT_SPI_DEF_ERR
#undef KSFT_SPI_DEF_RTN

}  // namespace Ksft
