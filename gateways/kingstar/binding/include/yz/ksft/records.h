// The asynchronous layer between a Kingstar connection and the vendor
// library: request records (CKsftReqData) carried from the request builders
// to the worker, reply records (CKsftRspData) carried from the vendor's
// callback threads to the worker, their locked queues, the request executor
// (CTradeAsyncApi) and the callback receiver (CTradeAsyncSpi).
//
// Every record is a plain value of fixed size: the vendor structure is
// copied into it byte for byte, nothing in it points anywhere.
//
// Threads.  Request records are pushed by the host's thread (COM_Send) and
// the worker (a chain's next step) and popped and executed by the worker
// only.  Reply records are pushed by the vendor's callback threads and
// popped by the worker only.  Each queue has its own lock, held for one
// push, pop or clear; the vendor is never called under a queue lock.
// CTradeAsyncApi's execute lock is held around each Execute and around the
// release of the vendor object, so a release never frees the object under a
// request in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "kingstar/trader_api.h"
#include "yz/gateway/common/async_receiver.h"
#include "yz/gateway/common/locked_queue.h"
#include "yz/gateway/common/vendor_object.h"
#include "yz/section/section.h"

namespace Ksft {

namespace ks = KingstarAPI;

// Kinds of vendor requests and callbacks (a record's Kind).  A callback's
// kind is its receiver slot + 12 (slots 0 to 103) or + 14 (104 to 111); a
// request has the kind of the callback that answers it.
enum KsftFuncCode : std::int32_t {
  KindFrontConnected = 12,
  KindFrontDisconnected = 13,
  KindHeartBeatWarning = 14,
  KindUserLogin = 16,
  KindUserLogout = 17,
  KindPasswordUpdate = 19,
  KindOrderInsert = 20,
  KindOrderAction = 23,
  KindMaxOrderVolume = 24,
  KindExecOrderInsert = 28,
  KindQryOrder = 35,
  KindQryTrade = 36,
  KindQryPosition = 37,
  KindQryFunds = 38,
  KindQryInvestor = 39,
  KindQryMarginRate = 41,
  KindQryExchange = 43,
  KindQryProduct = 44,
  KindQryInstrument = 45,
  KindQrySettlement = 47,
  KindQryNotice = 50,
  KindQryTradingParams = 63,
  KindQryExecOrder = 65,
  KindNothingSent = 67,
  KindQryTransferSerial = 72,
  KindRspError = 74,
  KindRtnOrder = 75,
  KindRtnExecOrder = 82,
  KindQryBanks = 95,
  KindOrderInsertForm = 126,
};

// The kind of a receiver slot; -1 outside 0 to 111.
constexpr int KindOfSlot(int slot) noexcept {
  if (slot < 0 || slot > 111) return -1;
  return slot < 104 ? slot + 12 : slot + 14;
}

// One kind that carries data: the bytes its request and reply structures
// take in a record, the trader slot that carries out its request (-1:
// callback only), and whether its request joins the order queue.
struct KindRow {
  int kind;
  int requestBytes;
  int replyBytes;
  int traderSlot;
  bool orderQueue;
};

inline constexpr KindRow kKindRows[] = {
    {KindUserLogin, 188, 156, 11, true},
    {KindPasswordUpdate, 113, 113, 14, true},
    {KindOrderInsert, 248, 248, 15, true},
    {KindOrderAction, 208, 208, 18, true},
    {KindMaxOrderVolume, 128, 128, 19, false},
    {KindExecOrderInsert, 184, 184, 23, true},
    {KindQryOrder, 156, 824, 30, false},
    {KindQryTrade, 156, 376, 31, false},
    {KindQryPosition, 117, 384, 32, false},
    {KindQryFunds, 32, 392, 33, false},
    {KindQryInvestor, 27, 404, 34, false},
    {KindQryMarginRate, 109, 152, 36, false},
    {KindQryExchange, 9, 71, 38, false},
    {KindQryProduct, 91, 248, 39, false},
    {KindQryInstrument, 202, 496, 40, false},
    {KindQrySettlement, 36, 552, 42, false},
    {KindQryNotice, 11, 514, 45, false},
    {KindQryTradingParams, 144, 168, 58, false},
    {KindQryExecOrder, 156, 672, 60, false},
    {KindQryTransferSerial, 35, 592, 67, false},
    {KindQryBanks, 20, 121, 69, false},
    {KindRtnOrder, 0, 824, -1, false},
    {KindRtnExecOrder, 0, 672, -1, false},
};

// The row of a kind; null for a kind that carries no data.
constexpr const KindRow* FindKind(int kind) noexcept {
  for (const KindRow& r : kKindRows) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

// Whether a request of this kind joins the order queue (else the query
// queue): the orders, cancels, logins, logouts and password changes.
constexpr bool IsOrderQueueKind(int kind) noexcept {
  return kind == KindUserLogin || kind == KindUserLogout || kind == KindPasswordUpdate || kind == KindOrderInsert ||
         kind == KindOrderAction || kind == KindExecOrderInsert || kind == KindOrderInsertForm;
}

// Kinds whose answer without data is an empty list, not a failure.
constexpr bool IsEmptyListKind(int kind) noexcept {
  return kind == KindQryOrder || kind == KindQryTrade || kind == KindQryPosition || kind == KindQryNotice ||
         kind == KindQryTradingParams || kind == KindQryExecOrder || kind == KindQryTransferSerial ||
         kind == KindQryBanks;
}

// Kinds whose records may hold a password; wiped once they are used.
constexpr bool HoldsSecret(int kind) noexcept { return kind == KindUserLogin || kind == KindPasswordUpdate; }

inline constexpr std::size_t kRequestArea = 712;
inline constexpr std::size_t kReplyArea = 1080;

class CKsftReqData {
 public:
  // All zero: the target of a pop.
  CKsftReqData() noexcept = default;
  // Copies the kind's request bytes of data (Data stays zero for a kind
  // without a row).  A null data throws std::invalid_argument.
  CKsftReqData(int kind, const void* data, int requestId);

  std::int32_t Kind = 0;
  std::int32_t RequestID = 0;
  alignas(8) unsigned char Data[kRequestArea] = {};
};

class CKsftRspData {
 public:
  CKsftRspData() noexcept = default;
  // An event (kinds 12, 13, 14): last, no data, request id 0.
  explicit CKsftRspData(int kind) noexcept;
  // A callback: info and data may be null.  NoData is set for a null data
  // but for the kinds whose empty answer is an empty list.
  CKsftRspData(int kind, const ks::CThostFtdcRspInfoField* info, const void* data, int requestId,
               bool isLast) noexcept;

  std::int32_t Kind = 0;
  bool NoData = false;
  // Data holds the vendor's structure (an empty list has none).
  bool HasData = false;
  std::int32_t RequestID = 0;
  bool IsLast = false;
  ks::CThostFtdcRspInfoField RspInfo{};
  alignas(8) unsigned char Data[kReplyArea] = {};
};

static_assert(sizeof(ks::CThostFtdcRspInfoField) == 260, "the response information is 260 bytes");
static_assert(sizeof(CKsftReqData::Data) == 712 && sizeof(CKsftRspData::Data) == 1080,
              "the records' data areas are 712 and 1080 bytes");
static_assert(offsetof(CKsftReqData, Data) % 8 == 0 && offsetof(CKsftRspData, Data) % 8 == 0 &&
                  alignof(CKsftReqData) >= 8 && alignof(CKsftRspData) >= 8,
              "the data areas hold doubles on 8-byte offsets");

// The byte sizes of the kind table are the vendor structures' own: each
// request kind's trader slot takes a structure of requestBytes, each reply
// kind's receiver slot passes one of replyBytes, and every structure fits
// its record's area.
namespace layout {
struct SlotSize {
  int slot;
  std::size_t size;
};
#define KSFT_REQUEST_SIZE(slot, form, name, T) {slot, sizeof(ks::T)},
inline constexpr SlotSize kRequestSizes[] = {KSFT_TRADER_REQUESTS(KSFT_REQUEST_SIZE)};
#undef KSFT_REQUEST_SIZE
#define KSFT_NO_SIZE_NONE(T) 0
#define KSFT_NO_SIZE_INT(T) 0
#define KSFT_NO_SIZE_INFO(T) 0
#define KSFT_NO_SIZE_RSP(T) sizeof(ks::T)
#define KSFT_NO_SIZE_ERR(T) sizeof(ks::T)
#define KSFT_NO_SIZE_RTN(T) sizeof(ks::T)
#define KSFT_CALLBACK_SIZE(slot, form, name, T) {slot, KSFT_NO_SIZE_##form(T)},
inline constexpr SlotSize kCallbackSizes[] = {KSFT_TRADER_CALLBACKS(KSFT_CALLBACK_SIZE)};
#undef KSFT_CALLBACK_SIZE
#undef KSFT_NO_SIZE_NONE
#undef KSFT_NO_SIZE_INT
#undef KSFT_NO_SIZE_INFO
#undef KSFT_NO_SIZE_RSP
#undef KSFT_NO_SIZE_ERR
#undef KSFT_NO_SIZE_RTN
constexpr std::size_t SizeAt(std::span<const SlotSize> rows, int slot) {
  for (const SlotSize& r : rows) {
    if (r.slot == slot) return r.size;
  }
  return 0;
}
constexpr bool KindTableMatchesVendor() {
  for (const KindRow& r : kKindRows) {
    if (r.traderSlot >= 0 && SizeAt(kRequestSizes, r.traderSlot) != static_cast<std::size_t>(r.requestBytes)) {
      return false;
    }
    const int slot = r.kind < 116 ? r.kind - 12 : r.kind - 14;
    if (SizeAt(kCallbackSizes, slot) != static_cast<std::size_t>(r.replyBytes)) return false;
    if (static_cast<std::size_t>(r.requestBytes) > kRequestArea || static_cast<std::size_t>(r.replyBytes) > kReplyArea) {
      return false;
    }
  }
  return true;
}
static_assert(KindTableMatchesVendor(), "the kind table's byte sizes are the vendor structures'");
}  // namespace layout

// The wipe hook of both queues: the records of the login and the password
// change hold passwords (the password change's answer echoes them).
struct WipeSecretRecord {
  void operator()(CKsftReqData& r) const noexcept;
  void operator()(CKsftRspData& r) const noexcept;
};

using RequestQueue = yz::gateway::LockedQueue<CKsftReqData, YZCriticalSection, WipeSecretRecord>;
// Bounded: a vendor thread posting into a full queue waits for the worker.
using ReplyQueue = yz::gateway::BoundedQueue<CKsftRspData, WipeSecretRecord>;

// The request side: the order and query queues and the vendor object.
class CTradeAsyncApi {
 public:
  CTradeAsyncApi();
  // Releases the vendor object if still held, then clears both queues.
  virtual ~CTradeAsyncApi();
  CTradeAsyncApi(const CTradeAsyncApi&) = delete;
  CTradeAsyncApi& operator=(const CTradeAsyncApi&) = delete;

  // Carries out one record through the vendor: the operation's result, or
  // -1 without a call for a kind the table does not serve.  Throws
  // std::logic_error when no vendor object is held.  The vendor takes the
  // structure as writable; the caller wipes a record that held a password.
  int Execute(CKsftReqData& record);

  ks::CThostFtdcTraderApi* Vendor() const noexcept { return vendor_.Get(); }
  // Set by the connect operation on the host's thread, before the worker
  // starts.
  void SetVendor(ks::CThostFtdcTraderApi* vendor) noexcept { vendor_.Set(vendor); }
  // Releases the vendor object (its last callback has returned when this
  // returns) under the execute lock; nothing when none is held.
  void ReleaseVendor() noexcept { vendor_.Release(); }

  RequestQueue& Orders() noexcept { return orders_; }
  RequestQueue& Queries() noexcept { return queries_; }

 private:
  RequestQueue orders_;
  RequestQueue queries_;
  yz::gateway::VendorObject<ks::CThostFtdcTraderApi> vendor_;
};

// Preprocessor probe: KSFT_SPI_KEEPS_VENDOR_BODY(slot) is 1 for the two
// callbacks the receiver leaves to the vendor's empty body, else 0.
#define KSFT_SPI_CAT_(a, b) a##b
#define KSFT_SPI_CAT(a, b) KSFT_SPI_CAT_(a, b)
#define KSFT_SPI_SECOND_(a, b, ...) b
#define KSFT_SPI_SECOND(...) KSFT_SPI_SECOND_(__VA_ARGS__, 0, 0)
#define KSFT_SPI_VENDOR_BODY_64 ~, 1
#define KSFT_SPI_VENDOR_BODY_67 ~, 1
#define KSFT_SPI_KEEPS_VENDOR_BODY(slot) KSFT_SPI_SECOND(KSFT_SPI_CAT(KSFT_SPI_VENDOR_BODY_, slot))

// The callback receiver: each override copies its callback into a reply
// record and appends it to the reply queue, on the vendor's thread.
class CTradeAsyncSpi : public ks::CThostFtdcTraderSpi,
                       public yz::gateway::AsyncReceiver<CKsftRspData, WipeSecretRecord> {
 public:
  CTradeAsyncSpi() = default;
  ~CTradeAsyncSpi() override = default;
  CTradeAsyncSpi(const CTradeAsyncSpi&) = delete;
  CTradeAsyncSpi& operator=(const CTradeAsyncSpi&) = delete;

  // The reply queue.
  ReplyQueue& Replies() noexcept { return Records(); }

#define KSFT_SPI_DECL_NONE(slot, name, T) void On##name() override;
#define KSFT_SPI_DECL_INT(slot, name, T) void On##name(int value) override;
#define KSFT_SPI_DECL_INFO(slot, name, T) \
  void On##name(ks::CThostFtdcRspInfoField* info, int requestId, bool isLast) override;
#define KSFT_SPI_DECL_RSP(slot, name, T) \
  void On##name(ks::T* data, ks::CThostFtdcRspInfoField* info, int requestId, bool isLast) override;
#define KSFT_SPI_DECL_ERR(slot, name, T) void On##name(ks::T* data, ks::CThostFtdcRspInfoField* info) override;
#define KSFT_SPI_DECL_RTN(slot, name, T) void On##name(ks::T* data) override;
#define KSFT_SPI_DECL_0(slot, form, name, T) KSFT_SPI_DECL_##form(slot, name, T)
#define KSFT_SPI_DECL_1(slot, form, name, T)
#define KSFT_SPI_DECL(slot, form, name, T) \
  KSFT_SPI_CAT(KSFT_SPI_DECL_, KSFT_SPI_KEEPS_VENDOR_BODY(slot))(slot, form, name, T)
  KSFT_TRADER_CALLBACKS(KSFT_SPI_DECL)
#undef KSFT_SPI_DECL
#undef KSFT_SPI_DECL_0
#undef KSFT_SPI_DECL_1
#undef KSFT_SPI_DECL_NONE
#undef KSFT_SPI_DECL_INT
#undef KSFT_SPI_DECL_INFO
#undef KSFT_SPI_DECL_RSP
#undef KSFT_SPI_DECL_ERR
#undef KSFT_SPI_DECL_RTN

};

// How many callbacks the receiver overrides: every slot but 64 and 67.
namespace layout {
#define KSFT_SPI_COUNT(slot, form, name, T) (1 - KSFT_SPI_KEEPS_VENDOR_BODY(slot)) +
inline constexpr int kOverrides = KSFT_TRADER_CALLBACKS(KSFT_SPI_COUNT) 0;
#undef KSFT_SPI_COUNT
static_assert(kOverrides == 110, "the receiver overrides 110 of the 112 callbacks");
}  // namespace layout

}  // namespace Ksft
