// The ten exports of YZTradeXSpeedStock: each a call into the module object.
// Nothing thrown leaves an export.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include "yz/xspeed/app.h"
#include "yz/xspeed/stock.h"

namespace {
using Exports = yz::gateway::PluginExports<CYZTradeXSpeedStockApp, CYZTradeXSpeedStockTraits>;
}  // namespace

extern "C" {
int YZ_CDECL COM_Initialize(const char* folder) { return Exports::Initialize(folder); }
int YZ_CDECL COM_Create(void) { return Exports::Create(); }
int YZ_CDECL COM_Delete(int handle) { return Exports::Delete(handle); }
int YZ_CDECL COM_SetData(int handle, int type, const char* data, int len) {
  return Exports::SetData(handle, type, data, len);
}
int YZ_CDECL COM_GetData(int handle, int type, char* buf, int len) {
  return Exports::GetData(handle, type, buf, len);
}
int YZ_CDECL COM_Connect(int handle) { return Exports::Connect(handle); }
int YZ_CDECL COM_Send(int handle, int account, int funcNo, const char* data, int len) {
  return Exports::Send(handle, account, funcNo, data, len);
}
int YZ_CDECL COM_DisConnect(int handle) { return Exports::DisConnect(handle); }
int YZ_CDECL COM_SetCallBack(GatewayCallBack fn) { return Exports::SetCallBack(fn); }
int YZ_CDECL COM_Release(void) { return Exports::Release(); }
}
