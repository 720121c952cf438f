/*
 * Holds one process-wide module object that turns host handles into gateway connections. Create
 * builds a connection, gives it the stored folder and registers it under a positive handle; each
 * per-handle call looks the connection up and forwards to it, answering -1 for an unknown handle.
 * Connections report back through NotifyHost, which maps the connection to its handle and calls
 * the host callback set by SetCallBack. The folder is written and read under the module lock, so
 * Create never copies a half-written one.
 */
#include "yz/ctp/app.h"

#include <cstring>
#include <memory>
#include <new>

#include "YZTradeUtil.h"
#include "yz/ctp/gateway.h"

CYZThostFtdcApp::CYZThostFtdcApp() = default;

CYZThostFtdcApp::~CYZThostFtdcApp() { ReleaseAll(); }

CYZThostFtdcApp& CYZThostFtdcApp::Instance() {
  // Built on first call; its destructor unregisters every connection still held at program end.
  static CYZThostFtdcApp app;
  return app;
}

int CYZThostFtdcApp::Initialize(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return -1;
  // A text as long as the buffer is refused, since its terminator would have no room.
  if (std::strlen(folder) >= sizeof folder_) {
    LogError("[CYZThostFtdcApp::Initialize]目录过长(%u)", static_cast<unsigned>(std::strlen(folder)));
    return -1;
  }
  MLocalSection hold(lock_);
  std::memset(folder_, 0, sizeof folder_);
  std::memcpy(folder_, folder, std::strlen(folder));
  // Connections still registered keep delivering through the stored callback.
  if (registry_.Count() == 0) callback_.store(nullptr, std::memory_order_release);
  return 1;
}

int CYZThostFtdcApp::Create() {
  registry_.Reap();
  std::unique_ptr<CYZCTP> instance(new (std::nothrow) CYZCTP());
  if (instance == nullptr) return -1;
  // The folder is copied under the lock and used outside it, so the connection's Init runs without
  // the module lock held.
  char folder[sizeof folder_];
  {
    MLocalSection hold(lock_);
    std::memcpy(folder, folder_, sizeof folder);
  }
  // Init refuses an empty or too-long folder; the connection is then released and dropped, and -2
  // tells the host the folder was the cause.
  if (!instance->Init(folder)) {
    instance->Release();
    return -2;
  }
  const int handle = registry_.Register(std::move(instance));
  // A registry answer of zero or less reaches the host as -1.
  return handle > 0 ? handle : -1;
}

int CYZThostFtdcApp::Delete(int handle) { return DeleteInstance(handle); }

int CYZThostFtdcApp::SetData(int handle, int type, const char* data, int len) {
  const Ref c = FindInstance(handle);
  return c == nullptr ? -1 : c->SetData(type, data, len);
}

int CYZThostFtdcApp::GetData(int handle, int type, char* buf, int len) {
  const Ref c = FindInstance(handle);
  return c == nullptr ? -1 : c->GetData(type, buf, len);
}

int CYZThostFtdcApp::Connect(int handle) {
  const Ref c = FindInstance(handle);
  return c == nullptr ? -1 : c->Connect();
}

int CYZThostFtdcApp::Send(int handle, int account, int funcNo, const char* data, int len) {
  const Ref c = FindInstance(handle);
  return c == nullptr ? -1 : c->Send(account, funcNo, data, len);
}

int CYZThostFtdcApp::DisConnect(int handle) {
  const Ref c = FindInstance(handle);
  if (c != nullptr) c->DisConnect();
  return -1;
}

int CYZThostFtdcApp::SetCallBack(GatewayCallBack fn) {
  callback_.store(fn, std::memory_order_release);
  return 1;
}

int CYZThostFtdcApp::Release() {
  ReleaseAll();
  callback_.store(nullptr, std::memory_order_release);
  MLocalSection hold(lock_);
  std::memset(folder_, 0, sizeof folder_);
  return 1;
}

int CYZThostFtdcApp::DeleteInstance(int handle) { return registry_.Unregister(handle) ? 1 : 0; }

void CYZThostFtdcApp::ReleaseAll() { registry_.UnregisterAll(); }

// Answers -1 when the connection is no longer registered or no callback is set, so a report
// arriving after Release or Delete reaches nobody.
int CYZThostFtdcApp::NotifyHost(CYZCTP* instance, int kind, const char* data, int len) {
  const int handle = registry_.HandleOf(instance);
  GatewayCallBack fn = callback_.load(std::memory_order_acquire);
  if (handle <= 0 || fn == nullptr) return -1;
  return fn(handle, kind, data, len);
}

std::size_t CYZThostFtdcApp::ReapParked() {
  registry_.Reap();
  return registry_.ParkedCount();
}
