#include "yz/xspeed/api.h"

#include <cstring>

#include "yz/platform/bytes.h"

#include "dfitc/trader_api.h"

namespace DFITCSEC {

namespace {

// The vendor's declaration and the kind table must name the same slot and
// fit the same bytes; a mismatch would send a kind to another operation.
#define YZXS_CHECK_REQUEST(slot, kind, name, T)                                  \
  static_assert(SlotOf(kind) == (slot), "slot of kind " #kind);                   \
  static_assert(sizeof(T) <= kRequestDataBytes, "request structure of " #kind);   \
  static_assert(RequestBytes(kind) == 0 || RequestBytes(kind) == sizeof(T), "request bytes of " #kind);
YZDFITC_REQUESTS(YZXS_CHECK_REQUEST)
#undef YZXS_CHECK_REQUEST

// Calls the operation with a copy of the record's structure taken by
// memcpy, so no pointer into the record's bytes is cast to a vendor type.
template <class T, class Op>
int Call(DFITCSECTraderApi& trader, Op op, CTradeAsyncReq& record) {
  T request;
  std::memcpy(&request, record.Data, sizeof request);
  const int result = (trader.*op)(&request);
  if (HoldsPassword(record.Kind)) yz::plat::SecureWipe(&request, sizeof request);
  return result;
}

}  // namespace

CTradeAsyncApi::~CTradeAsyncApi() {
  Release();
  queue_.Clear();
}

bool CTradeAsyncApi::Create(const char* logFolder, const char* flowFolder) {
  if (HasTrader()) return true;
  DFITCSECTraderApi* trader = DFITCSECTraderApi::CreateDFITCSECTraderApi(logFolder, flowFolder);
  if (trader == nullptr) return false;
  trader_.Set(trader);
  return true;
}

int CTradeAsyncApi::Start(const char* fronts, DFITCSECTraderSpi* receiver) {
  return trader_.With([&](DFITCSECTraderApi& trader) { return trader.Init(fronts, receiver); }, [] { return -1; });
}

int CTradeAsyncApi::SubscribePrivateTopic(int resumeType) {
  return trader_.With([resumeType](DFITCSECTraderApi& trader) { return trader.SubscribePrivateTopic(resumeType); },
                      [] { return -1; });
}

void CTradeAsyncApi::Release() { trader_.Release(); }

void CTradeAsyncApi::PostRequest(const CTradeAsyncReq& record) {
  queue_.Push(record);
}

int CTradeAsyncApi::Execute(CTradeAsyncReq& record) {
  const int result = trader_.With(
      [&record](DFITCSECTraderApi& trader) {
        switch (record.Kind) {
#define YZXS_EXECUTE(slot, kind, name, T) \
  case kind:                              \
    return Call<T>(trader, &DFITCSECTraderApi::Req##name, record);
          YZDFITC_REQUESTS(YZXS_EXECUTE)
#undef YZXS_EXECUTE
          default:
            return -1;
        }
      },
      [] { return -1; });
  if (HoldsPassword(record.Kind)) record.Wipe();
  return result;
}

}  // namespace DFITCSEC
