#include "yz/ctp/app.h"

#include <cstring>
#include <new>

#include "YZTradeUtil.h"
#include "yz/ctp/gateway.h"

CYZThostFtdcApp::CYZThostFtdcApp() = default;

CYZThostFtdcApp::~CYZThostFtdcApp() {
  ReleaseAll();
  Reap();
}

CYZThostFtdcApp& CYZThostFtdcApp::Instance() {
  static CYZThostFtdcApp app;
  return app;
}

int CYZThostFtdcApp::Initialize(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return -1;
  if (std::strlen(folder) >= sizeof folder_) {
    LogError("[CYZThostFtdcApp::Initialize]目录过长(%u)", static_cast<unsigned>(std::strlen(folder)));
    return -1;
  }
  MLocalSection hold(lock_);
  std::memset(folder_, 0, sizeof folder_);
  std::memcpy(folder_, folder, std::strlen(folder));
  // Connections still registered keep delivering through the stored callback.
  if (by_handle_.empty()) callback_.store(nullptr, std::memory_order_release);
  return 1;
}

int CYZThostFtdcApp::Create() {
  Reap();
  CYZCTP* instance = new (std::nothrow) CYZCTP();
  if (instance == nullptr) return -1;
  char folder[sizeof folder_];
  {
    MLocalSection hold(lock_);
    std::memcpy(folder, folder_, sizeof folder);
  }
  if (!instance->Init(folder)) {
    instance->Release();
    delete instance;
    return -2;
  }
  const int handle = RegisterInstance(instance, true);
  if (handle <= 0) {
    instance->Release();
    delete instance;
    return -1;
  }
  return handle;
}

int CYZThostFtdcApp::Delete(int handle) { return DeleteInstance(handle); }

int CYZThostFtdcApp::SetData(int handle, int type, const char* data, int len) {
  CYZCTP* c = FindInstance(handle);
  return c == nullptr ? -1 : c->SetData(type, data, len);
}

int CYZThostFtdcApp::GetData(int handle, int type, char* buf, int len) {
  CYZCTP* c = FindInstance(handle);
  return c == nullptr ? -1 : c->GetData(type, buf, len);
}

int CYZThostFtdcApp::Connect(int handle) {
  CYZCTP* c = FindInstance(handle);
  return c == nullptr ? -1 : c->Connect();
}

int CYZThostFtdcApp::Send(int handle, int account, int funcNo, const char* data, int len) {
  CYZCTP* c = FindInstance(handle);
  return c == nullptr ? -1 : c->Send(account, funcNo, data, len);
}

int CYZThostFtdcApp::DisConnect(int handle) {
  CYZCTP* c = FindInstance(handle);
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

int CYZThostFtdcApp::RegisterInstance(CYZCTP* instance, bool insert) {
  MLocalSection hold(lock_);
  if (!insert) {
    auto it = by_object_.find(instance);
    return it == by_object_.end() ? 0 : it->second;
  }
  if (instance == nullptr || by_object_.count(instance) != 0) return 0;
  // Handles are positive and unique among the registered ones; the counter
  // skips any still in use after it wraps.
  for (int tries = 0; tries < 0x7FFFFFFF; ++tries) {
    next_handle_ = next_handle_ >= 0x7FFFFFFF ? 1 : next_handle_ + 1;
    if (by_handle_.count(next_handle_) == 0) break;
  }
  by_object_[instance] = next_handle_;
  by_handle_[next_handle_] = instance;
  return next_handle_;
}

CYZCTP* CYZThostFtdcApp::FindInstance(int handle) {
  MLocalSection hold(lock_);
  auto it = by_handle_.find(handle);
  return it == by_handle_.end() ? nullptr : it->second;
}

void CYZThostFtdcApp::Retire(CYZCTP* instance) {
  // Released outside the registry lock: the worker may be waiting for it.
  instance->Release();
  if (instance->IsOwnWorker()) {
    // Called from the connection's own worker: it has been told to stop and
    // cannot end while this call runs on it; freed once it has ended.
    MLocalSection hold(retired_lock_);
    retired_.push_back(instance);
    return;
  }
  delete instance;
}

void CYZThostFtdcApp::Reap() {
  std::vector<CYZCTP*> done;
  {
    MLocalSection hold(retired_lock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (!(*it)->IsWorking() && !(*it)->IsOwnWorker()) {
        done.push_back(*it);
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (CYZCTP* c : done) delete c;
}

int CYZThostFtdcApp::DeleteInstance(int handle) {
  CYZCTP* instance = nullptr;
  {
    MLocalSection hold(lock_);
    auto it = by_handle_.find(handle);
    if (it == by_handle_.end()) return 0;
    instance = it->second;
    by_object_.erase(instance);
    by_handle_.erase(it);
  }
  Retire(instance);
  Reap();
  return 1;
}

void CYZThostFtdcApp::ReleaseAll() {
  std::map<int, CYZCTP*> all;
  {
    MLocalSection hold(lock_);
    all.swap(by_handle_);
    by_object_.clear();
  }
  // Ascending handle order.
  for (auto& [handle, instance] : all) Retire(instance);
  Reap();
}

int CYZThostFtdcApp::NotifyHost(CYZCTP* instance, int kind, const char* data, int len) {
  int handle = RegisterInstance(instance, false);
  GatewayCallBack fn = callback_.load(std::memory_order_acquire);
  if (handle <= 0 || fn == nullptr) return -1;
  return fn(handle, kind, data, len);
}

std::size_t CYZThostFtdcApp::RegisteredCount() {
  MLocalSection hold(lock_);
  return by_handle_.size();
}
