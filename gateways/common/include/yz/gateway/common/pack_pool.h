// PackPool: packs kept for reuse, up to a bound, under a lock of its own, so
// a plug-in in steady use allocates no pack per request, answer or push.
// The caller clears (and wipes) a pack before it keeps it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace yz::gateway {

template <class Pack>
class PackPool {
 public:
  explicit PackPool(std::size_t bound) : bound_(bound) { kept_.reserve(bound); }

  // The pack kept last, or null when none is kept.
  std::unique_ptr<Pack> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (kept_.empty()) return nullptr;
    std::unique_ptr<Pack> pack = std::move(kept_.back());
    kept_.pop_back();
    return pack;
  }

  // The pack kept last, or a new one when none is kept.
  std::unique_ptr<Pack> TakeOrMake() {
    std::unique_ptr<Pack> pack = Take();
    return pack ? std::move(pack) : std::make_unique<Pack>();
  }

  // Kept while fewer than the bound are, else freed (after the lock is let go).
  void Keep(std::unique_ptr<Pack> pack) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (kept_.size() < bound_) {
        kept_.push_back(std::move(pack));
        return;
      }
    }
    pack.reset();
  }

 private:
  const std::size_t bound_;
  std::mutex lock_;
  std::vector<std::unique_ptr<Pack>> kept_;
};

}  // namespace yz::gateway
