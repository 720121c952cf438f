// PluginRegistry: the handle registry of a gateway plug-in's module object.
// It maps the handles the host holds to connections and keeps each
// connection alive for as long as anything still uses it.
//
// Every export that takes a handle holds a Ref (a strong reference) for its
// whole call, so a delete on another thread cannot free the connection under
// it.  Unregister takes the handle away at once (later look-ups fail) and
// releases the connection on the calling thread; the connection is freed when
// the last Ref has gone and its worker has ended.  A connection whose worker
// still runs (a delete from inside its own host callback, or a callback that
// outlasted the bounded stop) is parked, and Reap frees it once the worker has
// ended.
//
// Traits names the two things the registry asks of a connection:
//   static void Release(Connection&)      disconnects it; called when it is
//                                          unregistered and again after its
//                                          last call (cheap when disconnected)
//   static bool Ended(const Connection&)  whether nothing of it runs any more
//
// Locks.  One lock guards the maps and the handle counter and is held only
// for map operations; no connection operation and no free runs under it.
// The parked list has a lock of its own, shared with the references, so a
// Ref that outlives the registry still finds it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace yz::gateway {

template <class Connection>
struct PluginRegistryTraits {
  static void Release(Connection& c) { c.Release(); }
  static bool Ended(const Connection& c) { return !c.IsWorking(); }
};

template <class Connection, class Traits = PluginRegistryTraits<Connection>>
class PluginRegistry {
 public:
  using Ref = std::shared_ptr<Connection>;

  PluginRegistry() = default;
  // Releases what is still registered, then frees what has ended; a
  // connection whose worker still runs is let go rather than freed.
  ~PluginRegistry() { UnregisterAll(); }
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // Takes the connection and registers it under a new handle: positive,
  // unique among the registered ones (the counter skips any still in use
  // after it wraps).  0 for a null connection.
  int Register(std::unique_ptr<Connection> connection) {
    if (connection == nullptr) return 0;
    Connection* raw = connection.get();
    std::shared_ptr<Parking> parking = parking_;
    Ref ref(connection.release(), [parking](Connection* c) { Retire(parking, c); });
    std::lock_guard<std::mutex> hold(lock_);
    for (int tries = 0; tries < 0x7FFFFFFF; ++tries) {
      next_handle_ = next_handle_ >= 0x7FFFFFFF ? 1 : next_handle_ + 1;
      if (by_handle_.count(next_handle_) == 0) break;
    }
    by_object_[raw] = next_handle_;
    by_handle_[next_handle_] = std::move(ref);
    return next_handle_;
  }

  // The connection of a registered handle, kept alive by the result; empty
  // for an unregistered one.
  Ref Find(int handle) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? Ref() : it->second;
  }

  // The handle of a registered connection; 0 when it is not registered.
  int HandleOf(const Connection* connection) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_object_.find(connection);
    return it == by_object_.end() ? 0 : it->second;
  }

  // Takes the handle away and releases its connection on this thread; false
  // for an unregistered handle.
  bool Unregister(int handle) {
    Ref ref;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = by_handle_.find(handle);
      if (it == by_handle_.end()) return false;
      ref = std::move(it->second);
      by_object_.erase(ref.get());
      by_handle_.erase(it);
    }
    Traits::Release(*ref);
    ref.reset();
    Reap();
    return true;
  }

  // Unregisters every connection, in ascending handle order.
  void UnregisterAll() {
    std::map<int, Ref> all;
    {
      std::lock_guard<std::mutex> hold(lock_);
      all.swap(by_handle_);
      by_object_.clear();
    }
    for (auto& [handle, ref] : all) {
      Traits::Release(*ref);
      ref.reset();
    }
    Reap();
  }

  // Frees the parked connections whose worker has ended.
  void Reap() { ReapParked(*parking_); }

  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return by_handle_.size();
  }
  // Connections out of the registry that are not freed yet.
  std::size_t ParkedCount() const {
    std::lock_guard<std::mutex> hold(parking_->lock);
    return parking_->parked.size();
  }

 private:
  struct Parking {
    std::mutex lock;
    std::vector<Connection*> parked;
  };

  // Runs where the last reference goes: after the connection's last call.
  // It is released again (a call made while it was being unregistered may
  // have connected it anew), then freed, or parked while its worker runs.
  static void Retire(const std::shared_ptr<Parking>& parking, Connection* c) {
    Traits::Release(*c);
    if (Traits::Ended(*c)) {
      delete c;
    } else {
      std::lock_guard<std::mutex> hold(parking->lock);
      parking->parked.push_back(c);
    }
  }

  static void ReapParked(Parking& parking) {
    std::vector<Connection*> done;
    {
      std::lock_guard<std::mutex> hold(parking.lock);
      for (auto it = parking.parked.begin(); it != parking.parked.end();) {
        if (Traits::Ended(**it)) {
          done.push_back(*it);
          it = parking.parked.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Connection* c : done) delete c;
  }

  mutable std::mutex lock_;
  std::map<int, Ref> by_handle_;
  std::map<const Connection*, int> by_object_;
  int next_handle_ = 0;
  std::shared_ptr<Parking> parking_ = std::make_shared<Parking>();
};

}  // namespace yz::gateway
