// CTradeAsyncApi: the request side of one connection.  It owns the vendor
// trader object and the request queue; the worker takes records from the
// queue and carries each out with Execute.
//
// Threads.  Create, Start and Release come from the thread that connects or
// disconnects, Execute and SubscribePrivateTopic from the worker.  One
// execute lock is held around every call into the trader object and around
// its release, so the object is never ended while a worker that outlived its
// stop is inside one of its operations.  The pointer is atomic, so a check
// for it needs no lock.
#pragma once

#include <yz/gateway/common/vendor_object.h>

#include <atomic>

#include "yz/xspeed/records.h"

class DFITCSECTraderApi;
class DFITCSECTraderSpi;

namespace DFITCSEC {

class CTradeAsyncApi {
 public:
  CTradeAsyncApi() = default;
  // Releases a trader object still held, then empties the queue.
  virtual ~CTradeAsyncApi();
  CTradeAsyncApi(const CTradeAsyncApi&) = delete;
  CTradeAsyncApi& operator=(const CTradeAsyncApi&) = delete;

  // The vendor factory with the two folders; false when it gives none.  An
  // object already held is kept.
  bool Create(const char* logFolder, const char* flowFolder);
  bool HasTrader() const noexcept { return trader_.Get() != nullptr; }
  // Trader slot 1: the vendor's result; -1 without an object.
  int Start(const char* fronts, DFITCSECTraderSpi* receiver);
  // Trader slot 2; -1 without an object.
  int SubscribePrivateTopic(int resumeType);
  // Trader slot 0, under the execute lock; the pointer is cleared first.
  void Release();

  // Queues the record; the poster wakes the worker.
  void PostRequest(const CTradeAsyncReq& record);
  bool PopRequest(CTradeAsyncReq& out) { return queue_.Pop(out); }
  void ClearRequests() { queue_.Clear(); }
  std::size_t PendingRequests() const { return queue_.Count(); }
  CTradeReqQueue& Requests() noexcept { return queue_; }

  // Carries the record out through the trader operation of its kind's slot:
  // the vendor's result; -1 without a trader object or for a kind without a
  // slot.  A record that carried a password is wiped afterwards.
  int Execute(CTradeAsyncReq& record);

 private:
  yz::gateway::VendorObject<DFITCSECTraderApi> trader_;
  CTradeReqQueue queue_;
};

}  // namespace DFITCSEC
