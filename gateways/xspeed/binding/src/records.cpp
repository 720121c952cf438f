/*
 * Copies vendor structures into self-contained request and response records, sized by the kind's
 * byte count, and lifts out the request number the worker matches answers by; responses also
 * settle their error flag.
 */
#include "yz/xspeed/records.h"

#include "yz/platform/bytes.h"

namespace DFITCSEC {

CTradeAsyncReq::CTradeAsyncReq(int kind, const void* structure) : Kind(kind) {
  const std::size_t n = RequestBytes(kind);
  if (structure == nullptr || n == 0) return;
  std::memcpy(Data, structure, n);
  // The shareholders query keeps its number at kShareholderRequestIdAt, every other kind at byte
  // 0.
  RequestID = ReadInt32(Data, kind == OptShareholders ? kShareholderRequestIdAt : 0);
}

void CTradeAsyncReq::Wipe() noexcept { yz::plat::SecureWipe(Data, sizeof Data); }

CTradeAsyncRsp::CTradeAsyncRsp(int kind, const void* info, const void* data, bool isLast, int reason)
    : Kind(kind), ErrorFlag(info != nullptr && data == nullptr), IsLast(isLast) {
  if (info != nullptr) {
    std::memcpy(RspInfo, info, sizeof RspInfo);
    RequestID = InfoRequestID();
    // A refusal that echoes its request still carries its error number: it
    // is no success.
    if (data != nullptr && ErrorNumber() != 0) ErrorFlag = true;
  }
  if (kind == FrontDisconnected) WriteInt32(RspInfo, kRspInfoErrorAt, reason);
  if (kind == Error) ErrorFlag = true;
  const std::size_t n = AnswerBytes(kind);
  if (data != nullptr && n != 0) {
    std::memcpy(Data, data, n);
    const KindRole role = KindOf(kind).role;
    // This overrides the number taken from the info: request-role answers read it from Data's
    // first bytes, and other roles get 0.
    RequestID = role == KindRole::kRequest ? ReadInt32(Data, 0) : 0;
  }
}

}  // namespace DFITCSEC
