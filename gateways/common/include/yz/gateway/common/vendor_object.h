// VendorObject: the vendor trader object a plug-in connection's request side
// owns, and the execute lock held around every call into it and around its
// release, so the object is never ended while a worker that outlived its
// stop is inside one of its operations.  The pointer is atomic, so a check
// for it needs no lock.
#pragma once

#include <atomic>
#include <mutex>

namespace yz::gateway {

template <class Trader>
class VendorObject {
 public:
  VendorObject() = default;
  ~VendorObject() { Release(); }
  VendorObject(const VendorObject&) = delete;
  VendorObject& operator=(const VendorObject&) = delete;

  Trader* Get() const noexcept { return trader_.load(std::memory_order_acquire); }
  // Takes the object (set before the worker starts).
  void Set(Trader* trader) noexcept {
    std::lock_guard<std::mutex> hold(execute_lock_);
    trader_.store(trader, std::memory_order_release);
  }
  // call(trader) under the execute lock; absent() when no object is held.
  template <class Call, class Absent>
  auto With(Call&& call, Absent&& absent) {
    std::lock_guard<std::mutex> hold(execute_lock_);
    Trader* trader = trader_.load(std::memory_order_acquire);
    return trader != nullptr ? call(*trader) : absent();
  }
  // Releases the object (its last callback has returned when this returns)
  // under the execute lock; the pointer is cleared first.  Nothing when none
  // is held.
  void Release() noexcept {
    std::lock_guard<std::mutex> hold(execute_lock_);
    if (Trader* trader = trader_.exchange(nullptr, std::memory_order_acq_rel)) trader->Release();
  }

 private:
  std::atomic<Trader*> trader_{nullptr};
  std::mutex execute_lock_;
};

}  // namespace yz::gateway
