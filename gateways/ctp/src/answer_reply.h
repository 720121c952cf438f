// The reply pattern of the answer handlers: under the gateway lock find the
// request of the answer's id (none: nothing is sent), write the header from
// its function number and CTP's RspInfo, let the handler add its records,
// then leave the lock and deliver the reply, which drops the request.
#pragma once

#include <utility>

#include "yz/ctp/gateway.h"

namespace yz::ctp {

// An RspInfo that the header turns into ErrCode -1: an error id other than 0
// and other than the gateway's own cached-answer code.
inline bool IsReplyError(const CThostFtdcRspInfoField* info) {
  return info != nullptr && info->ErrorID != 0 && info->ErrorID != kCachedAnswer;
}

// fill (SendPack& reply, PendingRequest& record) runs under the lock.
template <class Fill>
void ReplyWithRecords(CYZCTP& g, int requestId, const CThostFtdcRspInfoField* info, bool isLast, Fill&& fill) {
  SendPack reply;
  PendingNode taken;
  {
    MLocalSection hold(g.Lock());
    PendingRequest* record = g.FindPendingRequest(requestId);
    if (record == nullptr) return;
    g.BuildReplyHeader(&reply, record->FuncNo, info, record);
    fill(reply, *record);
    taken = g.TakePending(requestId);
  }
  g.ReplyToHost(isLast ? CallbackData : CallbackPartial, &reply, std::move(taken));
}

inline void ReplyPlain(CYZCTP& g, int requestId, const CThostFtdcRspInfoField* info, bool isLast) {
  ReplyWithRecords(g, requestId, info, isLast, [](SendPack&, PendingRequest&) {});
}

}  // namespace yz::ctp
