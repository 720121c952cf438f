// The ten exports of YZThostFtdc: each a call into the module object.
// Nothing thrown leaves an export.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include "yz/ctp/app.h"

namespace {
// Every export reaches the module through this accessor, so all ten share the one object that
// CYZThostFtdcApp::Instance returns.
CYZThostFtdcApp& App() { return CYZThostFtdcApp::Instance(); }
// Runs f and returns what it returns. Any exception becomes the given failure code instead, so
// nothing thrown crosses the C boundary, as the noexcept promises.
template <class F>
int Guard(F f, int failure) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}
}  // namespace

extern "C" {
// Most exports report failure as -1. Delete uses 0, and SetCallBack and Release use 1, so a caller
// must read each export's failure code on its own.
int YZ_CDECL COM_Initialize(const char* folder) {
  return Guard([&] { return App().Initialize(folder); }, -1);
}
int YZ_CDECL COM_Create(void) {
  return Guard([&] { return App().Create(); }, -1);
}
// A Delete that throws returns 0, not -1.
int YZ_CDECL COM_Delete(int handle) {
  return Guard([&] { return App().Delete(handle); }, 0);
}
int YZ_CDECL COM_SetData(int handle, int type, const char* data, int len) {
  return Guard([&] { return App().SetData(handle, type, data, len); }, -1);
}
int YZ_CDECL COM_GetData(int handle, int type, char* buf, int len) {
  return Guard([&] { return App().GetData(handle, type, buf, len); }, -1);
}
int YZ_CDECL COM_Connect(int handle) {
  return Guard([&] { return App().Connect(handle); }, -1);
}
int YZ_CDECL COM_Send(int handle, int account, int funcNo, const char* data, int len) {
  return Guard([&] { return App().Send(handle, account, funcNo, data, len); }, -1);
}
int YZ_CDECL COM_DisConnect(int handle) {
  return Guard([&] { return App().DisConnect(handle); }, -1);
}
// A SetCallBack or Release that throws returns 1.
int YZ_CDECL COM_SetCallBack(GatewayCallBack fn) {
  return Guard([&] { return App().SetCallBack(fn); }, 1);
}
int YZ_CDECL COM_Release(void) {
  return Guard([&] { return App().Release(); }, 1);
}
}
