// PluginRegistry: the module object of a gateway plug-in.  It owns the
// connections the host holds handles to, remembers the plug-in folder and the
// host callback, carries the bodies of the ten exports and delivers every
// report of a connection to the host.  Each plug-in's module class derives
// from it; what differs between plug-ins is named by Traits.
//
// Handles come from a counter (1, 2, ...), never from an address.  Every
// export that takes a handle holds a Ref (a strong reference) for its whole
// call, so a delete on another thread cannot free the connection under it.
// A delete takes the handle away at once (later look-ups fail) and releases
// the connection on the calling thread; the connection is freed when the
// last Ref has gone and its worker has ended.  A connection whose worker
// still runs (a delete from inside its own host callback, or a callback that
// outlasted the bounded stop) is parked, and a later registry operation frees
// it once the worker has ended.
//
// Traits (derive from PluginTraits<Connection> and override what differs):
//   static void Release(Connection&)      disconnects it; called when it is
//                                          unregistered and again after its
//                                          last call (cheap when disconnected)
//   static bool Ended(const Connection&)  whether nothing of it runs any more
//   kResults                              the fixed results of the exports
//   kFolderRule, kFolderSuffix            how COM_Initialize's text becomes
//                                          the folder
//   kInitializeClearsCallback             COM_Initialize clears the callback
//                                          while no connection is registered
//   kReleaseForgets                       COM_Release clears callback, folder
//   static void Log(const char* text)     the log sink (none by default)
// The connection offers Init(folder) -> bool and the calls the exports
// forward: SetData, GetData, Connect, Send, DisConnect.
//
// Locks.  One lock guards the maps and the handle counter and is held only
// for map operations; no connection operation and no free runs under it.
// The parked list has a lock of its own, shared with the references, so a
// Ref that outlives the registry still finds it.  The callback is atomic.
#pragma once

#include <yz/gateway/plugin_api.h>

#include "yz/gateway/common/host_sink.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace yz::gateway {

// A result in PluginResults that is the connection's own.
inline constexpr int kConnectionResult = INT_MIN;

// The results of the exports that do not come from a connection, and what
// each export answers when its body throws.
struct PluginResults {
  int set_data = kConnectionResult;     // for a registered handle
  int get_data = kConnectionResult;     // for a registered handle
  int disconnect = -1;                  // for a registered handle
  int set_callback = 1;
  int release = 1;
  int thrown = -1;                      // every export not named below
  int thrown_delete = 0;
  int thrown_set_callback = 1;
  int thrown_release = 1;
};

enum class FolderRule {
  kAsGiven,  // the text itself; empty or missing is refused (-1)
  kJoined,   // the text (empty when missing) and kFolderSuffix; always taken
};

template <class Connection>
struct PluginTraits {
  static void Release(Connection& c) { c.Release(); }
  static bool Ended(const Connection& c) { return !c.IsWorking(); }
  static constexpr PluginResults kResults{};
  static constexpr FolderRule kFolderRule = FolderRule::kAsGiven;
  static constexpr const char* kFolderSuffix = "";
  static constexpr bool kInitializeClearsCallback = false;
  static constexpr bool kReleaseForgets = false;
  // The name that prefixes the module's log lines.
  static constexpr const char* kName = "PluginRegistry";
  static void Log(const char* /*text*/) {}
};

// The handle table of a PluginRegistry: handles to connections, with the
// references and the parked connections.  Traits needs Release and Ended.
template <class Connection, class Traits = PluginTraits<Connection>>
class PluginHandles {
 public:
  using Ref = std::shared_ptr<Connection>;

  PluginHandles() = default;
  // Releases what is still registered, then frees what has ended; a
  // connection whose worker still runs is let go rather than freed.
  ~PluginHandles() { UnregisterAll(); }
  PluginHandles(const PluginHandles&) = delete;
  PluginHandles& operator=(const PluginHandles&) = delete;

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

// Runs f; what it throws becomes failure.  Nothing thrown leaves an export.
template <class F>
int Guard(F f, int failure) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

template <class Connection, class Traits = PluginTraits<Connection>>
class PluginRegistry {
 public:
  using Handles = PluginHandles<Connection, Traits>;
  using Ref = typename Handles::Ref;

  PluginRegistry() = default;
  // A derived module class defines its destructor where Connection is
  // complete; this one releases what is still registered.
  ~PluginRegistry() { ReleaseAll(); }
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The bodies of the ten exports.
  int Initialize(const char* folder) {
    const std::size_t given = folder == nullptr ? 0 : std::strlen(folder);
    if (Traits::kFolderRule == FolderRule::kAsGiven && given == 0) return -1;
    // Kept whole, whatever its length: a vendor path that grows too long
    // from it is refused where it is made, at connect.
    std::string taken;
    taken.reserve(given + std::strlen(Traits::kFolderSuffix));
    if (given > 0) taken.assign(folder, given);
    if (Traits::kFolderRule == FolderRule::kJoined) taken += Traits::kFolderSuffix;
    std::lock_guard<std::mutex> hold(folder_lock_);
    folder_.swap(taken);
    // Connections still registered keep delivering through the stored callback.
    if (Traits::kInitializeClearsCallback && handles_.Count() == 0) {
      callback_.store(nullptr, std::memory_order_release);
    }
    return 1;
  }

  // A new connection given a copy of the folder: its handle; -1 when it
  // cannot be made, -2 when its Init fails.
  int Create() {
    handles_.Reap();
    std::unique_ptr<Connection> c;
    if constexpr (std::is_constructible_v<Connection, HostSink>) {
      c.reset(new (std::nothrow) Connection(HostSink(&NotifyFrom, this)));
    } else {
      c.reset(new (std::nothrow) Connection());
    }
    if (c == nullptr) return -1;
    std::string folder;
    {
      std::lock_guard<std::mutex> hold(folder_lock_);
      folder = folder_;
    }
    if (!c->Init(folder.c_str())) {
      Traits::Release(*c);
      return -2;
    }
    const int handle = handles_.Register(std::move(c));
    return handle > 0 ? handle : -1;
  }

  int Delete(int handle) { return handles_.Unregister(handle) ? 1 : 0; }

  int SetData(int handle, int type, const char* data, int len) {
    const Ref c = FindInstance(handle);
    if (c == nullptr) return -1;
    return Fixed(Traits::kResults.set_data, c->SetData(type, data, len));
  }

  int GetData(int handle, int type, char* buf, int len) {
    const Ref c = FindInstance(handle);
    if (c == nullptr) return -1;
    return Fixed(Traits::kResults.get_data, c->GetData(type, buf, len));
  }

  int Connect(int handle) {
    const Ref c = FindInstance(handle);
    return c == nullptr ? -1 : c->Connect();
  }

  int Send(int handle, int account, int funcNo, const char* data, int len) {
    const Ref c = FindInstance(handle);
    return c == nullptr ? -1 : c->Send(account, funcNo, data, len);
  }

  int DisConnect(int handle) {
    const Ref c = FindInstance(handle);
    if (c == nullptr) return -1;
    c->DisConnect();
    return Traits::kResults.disconnect;
  }

  int SetCallBack(GatewayCallBack fn) {
    callback_.store(fn, std::memory_order_release);
    return Traits::kResults.set_callback;
  }

  int Release() {
    ReleaseAll();
    if (Traits::kReleaseForgets) {
      callback_.store(nullptr, std::memory_order_release);
      std::lock_guard<std::mutex> hold(folder_lock_);
      folder_.clear();
    }
    return Traits::kResults.release;
  }

  // The connection of a registered handle, kept alive by the result for as
  // long as it is held; empty for an unregistered handle.
  Ref FindInstance(int handle) const { return handles_.Find(handle); }
  int DeleteInstance(int handle) { return Delete(handle); }
  // Every connection disconnected and deleted, in ascending handle order.
  void ReleaseAll() { handles_.UnregisterAll(); }

  // Calls the host for a registered connection; -1 otherwise or without a
  // callback.  The look-up takes the lock, the call runs after it.
  int NotifyHost(const Connection* instance, int kind, const char* data, int len) const {
    const int handle = handles_.HandleOf(instance);
    GatewayCallBack fn = callback_.load(std::memory_order_acquire);
    if (handle <= 0 || fn == nullptr) return -1;
    return fn(handle, kind, data, len);
  }
  // The sink a connection is made with: NotifyHost of its registry.
  static int NotifyFrom(const void* registry, const void* connection, int kind, const char* data, int len) {
    return static_cast<const PluginRegistry*>(registry)->NotifyHost(static_cast<const Connection*>(connection), kind,
                                                                    data, len);
  }
  // The same with bytes of ours (a reply from ReplyBytes): the buffer stays
  // valid and writable for the host for the whole call.
  int NotifyHost(const Connection* instance, int kind, std::vector<char>& bytes) const {
    return NotifyHost(instance, kind, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  }

  std::size_t RegisteredCount() const { return handles_.Count(); }
  // Frees the parked connections whose worker has ended; how many stay.
  std::size_t ReapParked() {
    handles_.Reap();
    return handles_.ParkedCount();
  }

 private:
  static int Fixed(int fixed, int own) { return fixed == kConnectionResult ? own : fixed; }

  std::mutex folder_lock_;
  std::string folder_;
  Handles handles_;
  std::atomic<GatewayCallBack> callback_{nullptr};
};

// The ten export bodies for a module class App with a static Instance():
// each plug-in's exports are one-line calls of these.
template <class App, class Traits>
struct PluginExports {
  static App& A() { return App::Instance(); }
  static constexpr PluginResults kR = Traits::kResults;

  static int Initialize(const char* folder) noexcept {
    return Guard([&] { return A().Initialize(folder); }, kR.thrown);
  }
  static int Create() noexcept { return Guard([&] { return A().Create(); }, kR.thrown); }
  static int Delete(int handle) noexcept {
    return Guard([&] { return A().Delete(handle); }, kR.thrown_delete);
  }
  static int SetData(int handle, int type, const char* data, int len) noexcept {
    return Guard([&] { return A().SetData(handle, type, data, len); }, kR.thrown);
  }
  static int GetData(int handle, int type, char* buf, int len) noexcept {
    return Guard([&] { return A().GetData(handle, type, buf, len); }, kR.thrown);
  }
  static int Connect(int handle) noexcept { return Guard([&] { return A().Connect(handle); }, kR.thrown); }
  static int Send(int handle, int account, int funcNo, const char* data, int len) noexcept {
    return Guard([&] { return A().Send(handle, account, funcNo, data, len); }, kR.thrown);
  }
  static int DisConnect(int handle) noexcept {
    return Guard([&] { return A().DisConnect(handle); }, kR.thrown);
  }
  static int SetCallBack(GatewayCallBack fn) noexcept {
    return Guard([&] { return A().SetCallBack(fn); }, kR.thrown_set_callback);
  }
  static int Release() noexcept { return Guard([&] { return A().Release(); }, kR.thrown_release); }
};

}  // namespace yz::gateway

// The ten exports of a plug-in, each a call into its module object through
// PluginExports<App, Traits>: nothing thrown leaves an export.  Written once,
// in the plug-in's exports source, after YZ_GATEWAY_PLUGIN_BUILDING is set.
#define YZ_GATEWAY_PLUGIN_EXPORTS(App, Traits)                                                          \
  extern "C" {                                                                                        \
  int YZ_CDECL COM_Initialize(const char* folder) {                                                   \
    return yz::gateway::PluginExports<App, Traits>::Initialize(folder);                               \
  }                                                                                                   \
  int YZ_CDECL COM_Create(void) { return yz::gateway::PluginExports<App, Traits>::Create(); }         \
  int YZ_CDECL COM_Delete(int handle) { return yz::gateway::PluginExports<App, Traits>::Delete(handle); } \
  int YZ_CDECL COM_SetData(int handle, int type, const char* data, int len) {                         \
    return yz::gateway::PluginExports<App, Traits>::SetData(handle, type, data, len);                 \
  }                                                                                                   \
  int YZ_CDECL COM_GetData(int handle, int type, char* buf, int len) {                                \
    return yz::gateway::PluginExports<App, Traits>::GetData(handle, type, buf, len);                  \
  }                                                                                                   \
  int YZ_CDECL COM_Connect(int handle) { return yz::gateway::PluginExports<App, Traits>::Connect(handle); } \
  int YZ_CDECL COM_Send(int handle, int account, int funcNo, const char* data, int len) {             \
    return yz::gateway::PluginExports<App, Traits>::Send(handle, account, funcNo, data, len);         \
  }                                                                                                   \
  int YZ_CDECL COM_DisConnect(int handle) {                                                           \
    return yz::gateway::PluginExports<App, Traits>::DisConnect(handle);                               \
  }                                                                                                   \
  int YZ_CDECL COM_SetCallBack(GatewayCallBack fn) {                                                  \
    return yz::gateway::PluginExports<App, Traits>::SetCallBack(fn);                                  \
  }                                                                                                   \
  int YZ_CDECL COM_Release(void) { return yz::gateway::PluginExports<App, Traits>::Release(); }       \
  }

