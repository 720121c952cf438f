/*
 * Turns a queued response record back into the CTP-style callback for its code and, in the
 * extended receiver, gathers the parts of a multi-part answer per request id before calling its
 * All handler once with the whole array. The code table's form and callback columns choose each
 * call shape. A collector keeps records in one heap block grown in steps. DropCollectors discards
 * unfinished collections, so an id reused after a restart starts afresh.
 */
#include "yz/ctp/spi.h"

#include <cstring>

#include "YZTradeUtil.h"

void CThostFtdcSpi::Dispatch(CThostFtdcAsyncRsp& r) {
  // A record posted without a structure reaches the handler as a null pointer.
  const bool has = r.HasStruct();
  CThostFtdcRspInfoField* info = &r.RspInfo;
  switch (r.GetCode()) {
#define YZCTP_CALL_MSG(H, Enum) H(has ? &r.Data.Enum : nullptr, info, r.RequestID, r.IsLast)
#define YZCTP_CALL_RSP(H, Enum) H(has ? &r.Data.Enum : nullptr, info, r.RequestID, r.IsLast)
#define YZCTP_CALL_RTN(H, Enum) H(has ? &r.Data.Enum : nullptr)
#define YZCTP_CALL_ERR(H, Enum) H(has ? &r.Data.Enum : nullptr, info)
#define YZCTP_CALL_RSPERR(H, Enum) H(info, r.RequestID, r.IsLast)
#define YZCTP_CALL_CONN(H, Enum) H()
// Disconnect and heartbeat events carry their reason or time lapse in ErrorID, where the posting
// side put the integer.
#define YZCTP_CALL_DISC(H, Enum) H(info->ErrorID)
#define YZCTP_CALL_HB(H, Enum) H(info->ErrorID)
#define YZCTP_DISPATCH_CB(code, Form, H, Enum) \
  case code:                                   \
    YZCTP_CALL_##Form(H, Enum);                \
    break;
// Codes answered by the binding itself are dispatched like callback codes; NOCB codes get no case
// and fall to the default.
#define YZCTP_DISPATCH_OWN(code, Form, H, Enum) YZCTP_DISPATCH_CB(code, Form, H, Enum)
#define YZCTP_DISPATCH_NOCB(code, Form, H, Enum)
#define YZCTP_DISPATCH(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  YZCTP_DISPATCH_##Cb(code, Form, H, Enum)
    YZCTP_FUNC_CODES(YZCTP_DISPATCH)
#undef YZCTP_DISPATCH
    default:
      break;
  }
}

bool CThostFtdcSpi::IsRspError(CThostFtdcRspInfoField* pRspInfo) {
  return pRspInfo != nullptr && pRspInfo->ErrorID != 0;
}

CThostFtdcRspCollector::CThostFtdcRspCollector(std::uint32_t code, const void* data, std::uint32_t count,
                                               const CThostFtdcRspInfoField* info,
                                               std::int32_t requestId, bool isLast)
    : Code(code) {
  Append(data, count, info, requestId, isLast);
}

void CThostFtdcRspCollector::Append(const void* data, std::uint32_t count,
                                    const CThostFtdcRspInfoField* info, std::int32_t requestId,
                                    bool isLast) {
  // Zero element size means the code carries no record; then only the info, id and last flag are
  // kept.
  const std::size_t s = yz::ctp::ElementSize(static_cast<int>(Code));
  if (data != nullptr && count > 0 && s > 0) {
    const std::size_t used = static_cast<std::size_t>(Count) * s;
    // E.g. with a step of 8192, 8000 bytes used and 300-byte records, 8300 exceeds a capacity of
    // 8192, so the block grows to 8192 + 8192 = 16384.
    if (used + s > capacity_) {
      // The block grows by 8192 bytes at a time, so a long answer moves a
      // few times rather than once per record.
      const std::size_t grown = (used + kStep - 1) / kStep * kStep + kStep;
      auto* block = new unsigned char[grown]();
      if (used > 0) std::memcpy(block, Data, used);
      // The old block is wiped before it is freed when this code's answers carry a password, so no
      // copy survives the move.
      if (Data != nullptr && yz::ctp::AnswerCarriesPassword(static_cast<int>(Code))) {
        yz::plat::SecureWipe(Data, capacity_);
      }
      delete[] Data;
      Data = block;
      capacity_ = grown;
    }
    std::memcpy(Data + used, data, s);
    ++Count;
  }
  // Info, id and last flag of the latest part replace those of earlier parts; a null info keeps
  // the previous one.
  if (info != nullptr) RspInfo = *info;
  RequestID = requestId;
  IsLast = isLast;
}

void CThostFtdcRspCollector::Release() {
  if (Data != nullptr && yz::ctp::AnswerCarriesPassword(static_cast<int>(Code))) {
    yz::plat::SecureWipe(Data, capacity_);
  }
  delete[] Data;
  Data = nullptr;
  Count = 0;
  capacity_ = 0;
}

CThostFtdcSpiEx::CThostFtdcSpiEx() = default;
CThostFtdcSpiEx::~CThostFtdcSpiEx() = default;

void CThostFtdcSpiEx::CallCollected(int code, void* data, int count, CThostFtdcRspInfoField* info,
                                    int requestId, bool isLast) {
  switch (code) {
#define YZCTP_ALL_CALL_RSP(H, T) H##All(static_cast<T*>(data), count, info, requestId, isLast)
#define YZCTP_ALL_CALL_MSG(H, T) H##All(static_cast<T*>(data), count, info, requestId, isLast)
#define YZCTP_ALL_CALL_RTN(H, T) H##All(static_cast<T*>(data), count)
#define YZCTP_ALL_CALL_ERR(H, T) H##All(static_cast<T*>(data), count, info)
#define YZCTP_ALL_CASE_ALL(code, Form, H, T) \
  case code:                                 \
    YZCTP_ALL_CALL_##Form(H, T);             \
    break;
#define YZCTP_ALL_CASE_SHARED(code, Form, H, T) YZCTP_ALL_CASE_ALL(code, Form, H, T)
#define YZCTP_ALL_CASE_NOALL(code, Form, H, T)
#define YZCTP_ALL_CASE(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  YZCTP_ALL_CASE_##All(code, Form, H, RspT)
    YZCTP_FUNC_CODES(YZCTP_ALL_CASE)
#undef YZCTP_ALL_CASE
    default:
      break;
  }
}

void CThostFtdcSpiEx::Dispatch(CThostFtdcAsyncRsp& r) {
  CThostFtdcSpi::Dispatch(r);
  const int code = r.GetCode();
  // The record's single element, or null when it has no structure or the code has no element size.
  void* one = r.HasStruct() && yz::ctp::ElementSize(code) > 0 ? static_cast<void*>(&r.Data) : nullptr;
  const std::uint32_t n = one != nullptr ? 1u : 0u;
  auto it = collectors_.find(r.RequestID);
  // A request id that comes back under another code ends the earlier collection, whose records are
  // lost.
  if (it != collectors_.end() && it->second->Code != static_cast<std::uint32_t>(code)) {
    LogError("[CThostFtdcSpiEx::Dispatch]请求号%d的应答由代码%u变为%d，丢弃已收集的%u条记录",
             r.RequestID, it->second->Code, code, it->second->Count);
    collectors_.erase(it);
    it = collectors_.end();
  }
  if (it == collectors_.end()) {
    // A one-part answer goes to the handler directly with 0 or 1 records, and no collector is
    // made.
    if (r.IsLast) {
      CallCollected(code, one, static_cast<int>(n), &r.RspInfo, r.RequestID, r.IsLast);
    } else {
      collectors_.emplace(r.RequestID, std::make_unique<CThostFtdcRspCollector>(
                                           static_cast<std::uint32_t>(code), one, n, &r.RspInfo,
                                           r.RequestID, r.IsLast));
    }
    return;
  }
  CThostFtdcRspCollector& c = *it->second;
  c.Append(one, n, &r.RspInfo, r.RequestID, r.IsLast);
  if (!r.IsLast) return;
  // Out of the map before the handler runs; freed after it.
  std::unique_ptr<CThostFtdcRspCollector> done = std::move(it->second);
  collectors_.erase(it);
  // The data stays valid until done is destroyed when this method returns; an answer with no
  // records passes null.
  CallCollected(code, done->Count > 0 ? done->Data : nullptr, static_cast<int>(done->Count),
                &done->RspInfo, done->RequestID, done->IsLast);
}

void CThostFtdcSpiEx::DropCollectors() { collectors_.clear(); }
