// CYZThostFtdcApp: the plug-in's one module object.  It holds the registry
// of connections, the folder of COM_Initialize and the host callback, and
// carries the bodies of the ten exports.
//
// Handles come from a counter (1, 2, ...), never from an address.  Every
// export holds a strong reference to its connection for the whole call, so a
// COM_Delete on another thread cannot free it under the call: the delete
// takes the handle away and releases (disconnects) the connection, which is
// freed once its last call and its worker have ended.  A connection whose
// worker still runs (a delete from inside its own host callback, or a host
// callback that outlasts the bounded stop) is parked and freed by a later
// registry operation, or let go when the module goes.
//
// The callback pointer is atomic.  COM_Initialize clears it only while no
// connection is registered, so a second session's initialisation does not
// cut off the replies of connections that are still delivering.
#pragma once

#include <yz/gateway/plugin_api.h>
#include <yz/gateway/plugin_registry.h>

#include <atomic>
#include <cstddef>

#include "yz/base/locks.h"

class CYZCTP;

class CYZThostFtdcApp {
 public:
  CYZThostFtdcApp();
  ~CYZThostFtdcApp();
  CYZThostFtdcApp(const CYZThostFtdcApp&) = delete;
  CYZThostFtdcApp& operator=(const CYZThostFtdcApp&) = delete;

  static CYZThostFtdcApp& Instance();

  int Initialize(const char* folder);
  int Create();
  int Delete(int handle);
  int SetData(int handle, int type, const char* data, int len);
  int GetData(int handle, int type, char* buf, int len);
  int Connect(int handle);
  int Send(int handle, int account, int funcNo, const char* data, int len);
  int DisConnect(int handle);
  int SetCallBack(GatewayCallBack fn);
  int Release();

  using Registry = yz::gateway::PluginRegistry<CYZCTP>;
  using Ref = Registry::Ref;

  // The connection of a registered handle, kept alive by the result for as
  // long as it is held; empty for an unregistered handle.
  Ref FindInstance(int handle) { return registry_.Find(handle); }
  int DeleteInstance(int handle);
  void ReleaseAll();
  // Calls the host for a registered instance; -1 otherwise or without a
  // callback.  The look-up takes the lock, the call runs after it.
  int NotifyHost(CYZCTP* instance, int kind, const char* data, int len);

  std::size_t RegisteredCount() { return registry_.Count(); }
  // Frees the parked connections whose worker has ended; how many stay.
  std::size_t ReapParked();

 private:
  MCriticalSection lock_;  // the folder
  char folder_[yz::gateway::kFolderSize] = {};
  Registry registry_;
  std::atomic<GatewayCallBack> callback_{nullptr};
};
