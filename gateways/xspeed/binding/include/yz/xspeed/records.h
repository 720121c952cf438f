// The records between the host's thread, the vendor's threads and the
// worker: CTradeAsyncReq carries one filled vendor request structure to the
// worker, CTradeAsyncRsp one copied vendor callback.  Both are plain values
// of fixed size; their bytes are read through memcpy accessors, so no code
// takes a vendor structure's address inside them.
#pragma once

#include <yz/gateway/common/locked_queue.h>
#include <yz/gateway/common/bounded_queue.h>
#include <yz/section/section.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "yz/xspeed/func_codes.h"

namespace DFITCSEC {

// The 32-bit field at offset of a byte area.
inline std::int32_t ReadInt32(const char* area, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, area + offset, sizeof v);
  return v;
}
inline void WriteInt32(char* area, std::size_t offset, std::int32_t v) { std::memcpy(area + offset, &v, sizeof v); }

// Offsets in the vendor's error information.
inline constexpr std::size_t kRspInfoRequestAt = 0;
inline constexpr std::size_t kRspInfoErrorAt = 32;
inline constexpr std::size_t kRspInfoTextAt = 44;
// Where kind 46's request structure keeps its request number.
inline constexpr std::size_t kShareholderRequestIdAt = 24;

struct CTradeAsyncReq {
  std::int32_t Kind = 0;
  std::int32_t RequestID = 0;
  char Data[kRequestDataBytes] = {};

  CTradeAsyncReq() = default;
  // Copies the kind's request bytes of structure (none for a kind without
  // them, or a null structure) and takes its request number.
  CTradeAsyncReq(int kind, const void* structure);

  // Zeroes the structure (a password must not outlive its request).
  void Wipe() noexcept;
};

struct CTradeAsyncRsp {
  std::int32_t Kind = 0;
  bool ErrorFlag = false;
  std::int32_t RequestID = 0;
  bool IsLast = false;
  char RspInfo[kRspInfoBytes] = {};
  char Data[kAnswerDataBytes] = {};

  CTradeAsyncRsp() = default;
  // info: the vendor's error information (1068 bytes) or null; data: the
  // callback's structure or null.  Kind 2 takes its reason from reason.
  CTradeAsyncRsp(int kind, const void* info, const void* data, bool isLast, int reason = 0);

  std::int32_t ErrorNumber() const { return ReadInt32(RspInfo, kRspInfoErrorAt); }
  std::int32_t InfoRequestID() const { return ReadInt32(RspInfo, kRspInfoRequestAt); }
  // The error text, bounded by its field even when the vendor left it
  // unterminated.
  const char* ErrorText() const { return RspInfo + kRspInfoTextAt; }
  std::size_t ErrorTextLength() const { return ::strnlen(ErrorText(), kRspInfoBytes - kRspInfoTextAt); }
};

static_assert(sizeof(CTradeAsyncReq) == 8 + kRequestDataBytes);
static_assert(offsetof(CTradeAsyncReq, RequestID) == 4);
static_assert(offsetof(CTradeAsyncReq, Data) == 8);
static_assert(offsetof(CTradeAsyncRsp, ErrorFlag) == 4);
static_assert(offsetof(CTradeAsyncRsp, RequestID) == 8);
static_assert(offsetof(CTradeAsyncRsp, IsLast) == 12);
static_assert(offsetof(CTradeAsyncRsp, RspInfo) == 13);
static_assert(offsetof(CTradeAsyncRsp, Data) == 13 + kRspInfoBytes);

// The queues' wipe hook: a request record that carried a password is zeroed
// wherever the queue lets a copy go.
struct WipeSecretRequest {
  void operator()(CTradeAsyncReq& r) const noexcept {
    if (HoldsPassword(r.Kind)) r.Wipe();
  }
};

using CTradeReqQueue = yz::gateway::LockedQueue<CTradeAsyncReq, YZCriticalSection, WipeSecretRequest>;
// Bounded: a vendor thread posting into a full queue waits for the worker.
// One first-in, first-out list: answers, returns, notices and front events
// are taken in the order they were posted.
using CTradeRspQueue = yz::gateway::BoundedQueue<CTradeAsyncRsp>;

}  // namespace DFITCSEC
