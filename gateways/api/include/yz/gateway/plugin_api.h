// The gateway plug-in interface: the ten functions every gateway plug-in
// exports, and the one callback through which it reports to the host.
//
// Binding.  The host loads a plug-in library (LoadLibraryEx with the altered
// search path on Windows, dlopen RTLD_NOW | RTLD_LOCAL on Linux) and looks the
// ten functions up by the names in kGatewayExports.  They are plain C
// functions with the default C calling convention (the caller removes the
// arguments), undecorated on Windows.  A plug-in exports nothing else the host
// relies on, links -Bsymbolic on Linux and carries its own edition of the
// pack code (yz::pack::gw), so its internal calls never reach the host's
// functions of the same names (the host exports COM_Create, COM_Connect ...
// too).
//
// Order of calls (per host session):
//   1. COM_Initialize(folder)      once per plug-in session, before anything
//                                  else; it may clear the stored callback, so
//   2. COM_SetCallBack(fn)         follows it.
//   3. COM_Create()                one handle per host session.
//   4. COM_SetData(h, 3, proxy), COM_SetData(h, 4, account), then
//      COM_SetData(h, 1, servers) before COM_Connect.
//   5. COM_Connect(h)              the outcome arrives later as kind 1 or 2.
//   6. COM_Send(h, ...)            replies and pushes come as kind 5 (4 for
//                                  a reply that is not the last).
//   7. COM_DisConnect(h), COM_Delete(h); COM_Release() deletes whatever is
//      still registered (the host calls it after a failed COM_Initialize).
//
// Handles: a plain int naming one connection, never 0; a negative or zero
// COM_Create result is a failure.  Every export that takes a handle returns
// -1 for an unregistered one (COM_Delete: 0).
//
// Serialised packs: the data of COM_Send, COM_SetData, COM_GetData and of
// callback kinds 2, 4 and 5 is one or more '!' packages back to back
// (yz/pack/frame.h) that decode into one pack.  FuncID, ReqNum and ErrCode
// travel in each package header; the host takes IsLast from each package's
// last-piece bit, not from the kind.
//
// Ownership.  Every buffer passed to an export stays the caller's and is
// read during the call only; the plug-in copies what it keeps.  COM_GetData
// writes at most len bytes into the caller's buffer.  The buffer of a
// callback stays the plug-in's: it is valid for the duration of the call,
// and the host reads it there (walking its packages by offset) and copies
// what it keeps; the host writes nothing into it.
//
// Threads.  The exports may be called on any thread of the host.  The
// callback comes on the plug-in's own worker thread (one per connection),
// and on the thread that calls COM_Connect when a connection already
// connected is connected again.  No lock of the plug-in is held while the
// callback runs, so the host may call any export from inside it but
// COM_Release.  COM_DisConnect, COM_Connect and COM_Delete of the calling
// connection itself are allowed there too.  COM_DisConnect and COM_Delete
// do not wait for its worker, which ends once the callback it is in has
// returned (a deleted connection is freed then).  A COM_Connect after a
// COM_DisConnect there either keeps that worker running for the new
// connection, reported as kind 1 later, or is refused with -1 while the
// worker is still ending; a COM_Connect from outside the callback then
// connects.  COM_Release waits for every worker and must not be called from
// a callback.  A plug-in never reports a handle after COM_Delete returned
// for it.
//
// Exceptions: nothing thrown may leave an export; the host guards every call
// all the same and turns an escaping exception into -1.
#pragma once

#include <yz/platform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host callback: int fn(int handle, int kind, const char* data, int len).
// Its result is ignored by the plug-in.
typedef int(YZ_CDECL* GatewayCallBack)(int handle, int kind, const char* data, int len);

// Callback kinds.
enum GatewayCallbackKind {
  // The vendor front is connected after a COM_Connect.  data NULL, len 0.
  CallbackConnected = 1,
  // The vendor front was lost.  data: one serialised pack with function
  // number 0 (FuncConnect), ErrCode -1 and the reason text as ErrMsg (or
  // NULL, 0).
  CallbackDisconnected = 2,
  // A reply that is not the last of its request; handled like kind 5.
  CallbackPartial = 4,
  // The last (or only) reply of a request, or a push: one or more packages.
  CallbackData = 5
};

// Data types of COM_SetData and COM_GetData.
enum GatewayDataType {
  // Host to plug-in, and back by COM_GetData: one record per vendor front,
  // fields ServerIP (text), ServerName (text), ServerPort (int),
  // CTPConnType (int; 1 selects an encrypted front connection).  Fields are
  // found by name, so their order is free.
  SetDataServers = 1,
  // Host to plug-in: one record ProxyType (int), ProxyIP (text), ProxyPort
  // (int), ProxyCheckPwd (int), ProxyUser (text), ProxyPwd (enciphered field
  // under the pack key, yz/pack CPackage::SetFieldEncrypt).
  SetDataProxy = 3,
  // Host to plug-in: first record Account (escaped text), AccountType (int),
  // AccAtt (int); a plug-in may read more fields (BROKER, TradePwd ...).
  SetDataAccount = 4
};

// The cancel of queued requests: a pack of one record whose ReqNoList holds
// the plug-in's request numbers separated by spaces; the result is the
// number of requests removed.  A plug-in that keeps no such queue treats it
// as any function number it does not serve.
enum { GatewayFuncCancelQueued = 65535 };

// Signatures of the ten exports, in the order the host binds them.
typedef int(YZ_CDECL* PFN_COM_Initialize)(const char* folder);
typedef int(YZ_CDECL* PFN_COM_Create)(void);
typedef int(YZ_CDECL* PFN_COM_Delete)(int handle);
typedef int(YZ_CDECL* PFN_COM_SetData)(int handle, int type, const char* data, int len);
typedef int(YZ_CDECL* PFN_COM_GetData)(int handle, int type, char* buf, int len);
typedef int(YZ_CDECL* PFN_COM_Connect)(int handle);
// account: 1-based investor index (below 1 means the first).  The result is
// the plug-in's request number of the last record's request.
typedef int(YZ_CDECL* PFN_COM_Send)(int handle, int account, int funcNo, const char* data, int len);
typedef int(YZ_CDECL* PFN_COM_DisConnect)(int handle);
typedef int(YZ_CDECL* PFN_COM_SetCallBack)(GatewayCallBack fn);
typedef int(YZ_CDECL* PFN_COM_Release)(void);

#ifdef __cplusplus
}  // extern "C"

namespace yz::gateway {

inline constexpr int kExportCount = 10;
// The export names, in binding order.
inline constexpr const char* kGatewayExports[kExportCount] = {
    "COM_Initialize", "COM_Create",     "COM_Delete",      "COM_SetData",     "COM_GetData",
    "COM_Connect",    "COM_Send",       "COM_DisConnect",  "COM_SetCallBack", "COM_Release"};

// The folder a plug-in stores from COM_Initialize: at most 259 characters.
inline constexpr int kFolderSize = 260;

// AccAtt of the account pack: the account's kind, which selects the
// function-number family of replies and pushes and the code tables.
enum AccAtt : int {
  AccAttStock = 0,     // securities
  AccAttFutures = 3,   // futures
  AccAttOption = 6,    // options
  AccAttFutures2 = 8,  // futures, second kind
  AccAttOption2 = 9,   // options, second kind
};

// Function numbers shared by the host, the trade servers and every plug-in.
inline constexpr int FuncConnect = 0;
inline constexpr int FuncUserLogin = 256;
inline constexpr int FuncLocalEcho = 4230;
inline constexpr int FuncCancelQueued = GatewayFuncCancelQueued;

// Pack keys of the shared vocabulary; the plug-ins name them from here.
namespace key {
inline constexpr const char* BROKER = "BROKER";
inline constexpr const char* Account = "Account";
inline constexpr const char* AccountType = "AccountType";
inline constexpr const char* TradePwd = "TradePwd";
inline constexpr const char* AccAtt = "AccAtt";
inline constexpr const char* ServerName = "ServerName";
inline constexpr const char* ServerIP = "ServerIP";
inline constexpr const char* ServerPort = "ServerPort";
inline constexpr const char* CTPConnType = "CTPConnType";
inline constexpr const char* ContractCode = "ContractCode";
inline constexpr const char* StockCode = "StockCode";
inline constexpr const char* ExchangeNum = "ExchangeNum";
inline constexpr const char* BSType = "BSType";
inline constexpr const char* OCType = "OCType";
inline constexpr const char* HedgeType = "HedgeType";
inline constexpr const char* CoveredType = "CoveredType";
inline constexpr const char* MarketOrderType = "MarketOrderType";
inline constexpr const char* EntrustPrice = "EntrustPrice";
inline constexpr const char* EntrustAmount = "EntrustAmount";
inline constexpr const char* EntrustNo = "EntrustNo";
inline constexpr const char* OrderID = "OrderID";
inline constexpr const char* FrontID = "FrontID";
inline constexpr const char* SessionID = "SessionID";
inline constexpr const char* BeginDate = "BeginDate";
inline constexpr const char* OldPwd = "OldPwd";
inline constexpr const char* NewPwd = "NewPwd";
inline constexpr const char* PwdType = "PwdType";
inline constexpr const char* SNO = "SNO";
inline constexpr const char* ReqNoList = "ReqNoList";
inline constexpr const char* ErrorCode = "ErrorCode";
inline constexpr const char* ErrorMsg = "ErrorMsg";
inline constexpr const char* PushDataFlag = "PushDataFlag";
inline constexpr const char* PushDataType = "PushDataType";
}  // namespace key

}  // namespace yz::gateway
#endif

// A plug-in's own declarations of the ten exports: a plug-in defines
// YZ_GATEWAY_PLUGIN_BUILDING before including this header.  The host never
// declares them (it binds them by name and exports functions of the same
// names itself).
#ifdef YZ_GATEWAY_PLUGIN_BUILDING
#ifdef __cplusplus
extern "C" {
#endif
YZ_DLL_EXPORT int YZ_CDECL COM_Initialize(const char* folder);
YZ_DLL_EXPORT int YZ_CDECL COM_Create(void);
YZ_DLL_EXPORT int YZ_CDECL COM_Delete(int handle);
YZ_DLL_EXPORT int YZ_CDECL COM_SetData(int handle, int type, const char* data, int len);
YZ_DLL_EXPORT int YZ_CDECL COM_GetData(int handle, int type, char* buf, int len);
YZ_DLL_EXPORT int YZ_CDECL COM_Connect(int handle);
YZ_DLL_EXPORT int YZ_CDECL COM_Send(int handle, int account, int funcNo, const char* data, int len);
YZ_DLL_EXPORT int YZ_CDECL COM_DisConnect(int handle);
YZ_DLL_EXPORT int YZ_CDECL COM_SetCallBack(GatewayCallBack fn);
YZ_DLL_EXPORT int YZ_CDECL COM_Release(void);
#ifdef __cplusplus
}  // extern "C"
#endif
#endif
