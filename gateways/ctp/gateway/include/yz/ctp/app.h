// CYZThostFtdcApp: the plug-in's one module object.  It holds the registry
// of connections, the folder of COM_Initialize and the host callback, and
// carries the bodies of the ten exports.
//
// Handles come from a counter (1, 2, ...), never from an address.  The
// registry lock is held for map operations only: a connection is
// unregistered under it and released after it is left, so a worker waiting
// for the lock inside NotifyHost can finish while its connection stops.  A
// delete from the connection's own worker (inside the host callback) only
// unregisters and disconnects it; the object is freed once its worker has
// ended, at the next registry operation or when the module goes.
//
// The callback pointer is atomic.  COM_Initialize clears it only while no
// connection is registered, so a second session's initialisation does not
// cut off the replies of connections that are still delivering.
#pragma once

#include <yz/gateway/plugin_api.h>

#include <atomic>
#include <map>
#include <vector>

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

  // With insert: registers the instance under a new handle and returns it
  // (0 when it cannot).  Without: the instance's handle, 0 when unregistered.
  int RegisterInstance(CYZCTP* instance, bool insert);
  CYZCTP* FindInstance(int handle);
  int DeleteInstance(int handle);
  void ReleaseAll();
  // Calls the host for a registered instance; -1 otherwise or without a
  // callback.  The look-up takes the lock, the call runs after it.
  int NotifyHost(CYZCTP* instance, int kind, const char* data, int len);

  std::size_t RegisteredCount();

 private:
  // Frees connections whose worker has ended (lock not held).
  void Reap();
  void Retire(CYZCTP* instance);

  MCriticalSection lock_;
  char folder_[yz::gateway::kFolderSize] = {};
  std::map<CYZCTP*, int> by_object_;
  std::map<int, CYZCTP*> by_handle_;
  int next_handle_ = 0;
  std::atomic<GatewayCallBack> callback_{nullptr};
  MCriticalSection retired_lock_;
  std::vector<CYZCTP*> retired_;
};
