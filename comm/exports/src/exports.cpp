// The 35 exports: each checks its handle, hands off to the registry, the
// handle's settings or its session, and turns any exception into its
// failure result.
#include "YZTradeCOM.h"

#include <YZTradeMng.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <yz/base/yzthread.h>
#include <yz/comm/com_mng.h>
#include <yz/comm/result.h>
#include <yz/comm/tls.h>
#include <yz/comm/trade_comm.h>
#include <yz/platform/socket.h>
#include <yz/platform/time.h>

namespace {

using yz::comm::CComMng;
using yz::comm::CComTool;
using yz::comm::CYZTradeComm;
namespace hub = yz::pack::hub;
namespace rc = yz::comm;

// The library's registry.  It is never destroyed: COM_Cleanup does the
// teardown, and at unload (under the loader lock on Windows) no thread may be
// joined, so the unload guard below only asks the receive threads to stop.
CComMng& Registry() {
  static CComMng* const registry = new CComMng();
  return *registry;
}

struct UnloadGuard {
  ~UnloadGuard() { YZThread::StopAll(); }
} g_unload;

// Each export runs its body through this wrapper, so no C++ exception crosses the extern "C"
// boundary. Any throw, including std::bad_alloc, yields the caller's failure value. LogError has
// its own try because a throw escaping a noexcept function would call std::terminate.
template <class R, class Fn>
R Guarded(const char* name, R failure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    try {
      LogError("YZTradeCOM::%s 发生异常！", name);
    } catch (...) {
    }
    return failure;
  }
}

// The same guard for void exports: a throw is only logged, so the caller cannot tell that the call
// failed.
template <class Fn>
void GuardedVoid(const char* name, Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    try {
      LogError("YZTradeCOM::%s 发生异常！", name);
    } catch (...) {
    }
  }
}

// A null pointer means the handle is not registered, and callers answer kUnregistered. Because the
// lookup returns a shared_ptr copy, the object stays alive for the rest of the call even if
// COM_Delete runs meanwhile.
std::shared_ptr<CYZTradeComm> Session(int h) { return Registry().GetComm(h); }
std::shared_ptr<CComTool> Tool(int h) { return Registry().GetTool(h); }

// The session's tool, made when missing (trade-server and gateway sessions).
std::shared_ptr<CComTool> ToolMade(int h) {
  // CreateTool's result is ignored and the lookup after it decides the outcome, so a tool that
  // could not be made reaches callers as null, that is, kUnregistered. Only COM_SetConnectInfo and
  // COM_SetServerInfo take this path; every other export uses Tool and never creates one.
  Registry().CreateTool(h);
  return Tool(h);
}

// A static_cast with no runtime check: the caller must pass an object that really is a
// hub::CPackage.
hub::CPackage* PackOf(CYZPack* pack) { return static_cast<hub::CPackage*>(pack); }

// A text of the TLS block up to its NUL, cut at the field's end.
std::string FieldText(const char* field, std::size_t size) {
  // memchr reads at most size bytes. For an 8-byte field holding "abc" and a NUL the result is
  // "abc"; with no NUL in the field all 8 bytes are kept.
  const void* nul = std::memchr(field, 0, size);
  return std::string(field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size);
}

// Guards only the check-and-set of the process TLS context in COM_InitSSL.
std::mutex g_ssl_lock;

// The handle is checked before the pack, so a null pack on an unknown handle answers kUnregistered
// rather than kGeneral.
int Send(const char* name, int h, int account, int param1, int param2, int funcId, void* pack, int sync) {
  return Guarded(name, rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(h);
    if (!s) return rc::kUnregistered;
    if (!pack) return rc::kGeneral;
    // The id is cut to 16 bits, so funcId 65537 becomes 1 and is sent as a pack, while 65536
    // becomes 0 and takes the raw-block path.
    const uint16_t func = static_cast<uint16_t>(funcId);
    // Function 0 carries the raw 569-byte block, every other one a pack.
    const void* what = func == 0 ? pack : static_cast<const void*>(PackOf(static_cast<CYZPack*>(pack)));
    return s->ComSend(h, account, param1, param2, func, what, sync);
  });
}

}  // namespace

extern "C" {

YZCOM_API int YZ_CDECL COM_Startup(void) {
  // Requests Winsock 2.2. A zero (success) result becomes 1, and any error or exception becomes 0;
  // this export and COM_Cleanup answer 1/0, not rc codes.
  return Guarded("COM_Startup", 0, [] { return yz::plat::WSAStartup(0x0202) == 0 ? 1 : 0; });
}

YZCOM_API int YZ_CDECL COM_Cleanup(void) {
  return Guarded("COM_Cleanup", 0, [] { return Registry().CleanupAll() ? 1 : 0; });
}

YZCOM_API int YZ_CDECL COM_InitSSL(const _tagSSLSettings* settings, int value) {
  // An exception here reports kTlsContext, not kGeneral.
  return Guarded("COM_InitSSL", rc::kTlsContext, [&] {
    if (!settings) return rc::kGeneral;
    const std::string text1 = FieldText(settings->szText1, sizeof settings->szText1);
    const std::string text2 = FieldText(settings->szText2, sizeof settings->szText2);
    const std::string text3 = FieldText(settings->szText3, sizeof settings->szText3);
    const rc::TlsApi& api = rc::CurrentTlsApi();
    {
      // One context for the process: the first call that gets one makes it.
      std::lock_guard<std::mutex> hold(g_ssl_lock);
      // Checking and setting under one lock means two concurrent first calls cannot both build a
      // context. Later calls reuse the first one, so their bFlag, value and szText1 have no
      // effect.
      if (!rc::GetTlsContext()) {
        void* ctx = api.ctx_initialize(text1.c_str(), text2.c_str(), text3.c_str(), settings->bFlag, value);
        // On failure nothing is stored, so a later call tries again.
        if (!ctx) return rc::kTlsContext;
        rc::SetTlsContext(ctx);
      }
    }
    // Runs outside the lock on every call, including calls that found a context already made,
    // using this call's szText2 and szText3.
    return api.verify_cert(text2.c_str(), text3.c_str());
  });
}

YZCOM_API int YZ_CDECL COM_Create(void) {
  return Guarded("COM_Create", rc::kGeneral, [] { return Registry().CreateCom(); });
}

YZCOM_API void YZ_CDECL COM_Delete(int hCom) {
  GuardedVoid("COM_Delete", [&] { Registry().DeleteCom(hCom); });
}

YZCOM_API int YZ_CDECL COM_SetCallBack(int hCom, CComCallBack* callback) {
  return Guarded("COM_SetCallBack", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // The pointer is stored as given; null is not rejected here.
    s->SetCallBack(callback);
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_SetConnectInfo(int hCom, const _tagConnectInfo* info, const char* dataFolder) {
  return Guarded("COM_SetConnectInfo", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (!info || !dataFolder) return rc::kGeneral;
    // Plugin mode is read from the info block here, whereas COM_SetServerInfo and COM_Connect ask
    // the session.
    if (info->PluginMode()) return s->PluginSetConnectInfo(Registry(), hCom, info->bytes);
    std::shared_ptr<CComTool> tool = ToolMade(hCom);
    if (!tool) return rc::kUnregistered;
    return tool->SetConnectInfo(info->bytes, hCom, dataFolder);
  });
}

YZCOM_API int YZ_CDECL COM_SetServerInfo(int hCom, const _tagServerItem* items, int count) {
  return Guarded("COM_SetServerInfo", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // An empty table (count 0, items null) is accepted; count 3 with null items, or any negative
    // count, is refused.
    if (count < 0 || (!items && count > 0)) return rc::kGeneral;
    if (s->IsPluginSession()) return s->PluginSetServerInfo(items, count);
    std::shared_ptr<CComTool> tool = ToolMade(hCom);
    if (!tool) return rc::kUnregistered;
    return tool->SetServerTable(items, count);
  });
}

YZCOM_API int YZ_CDECL COM_GetConnectInfo(int hCom, _tagConnectInfo* out) {
  return Guarded("COM_GetConnectInfo", rc::kGeneral, [&] {
    // Both a session and an already-made tool are required. A null out is passed on as a null byte
    // pointer for GetConnectInfo to handle.
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    if (!tool) return rc::kUnregistered;
    return tool->GetConnectInfo(out ? out->bytes : nullptr);
  });
}

YZCOM_API int YZ_CDECL COM_SetPackKey(int hCom, CYZPack* pack) {
  return Guarded("COM_SetPackKey", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (pack) {
      // GetPackKey fills this 9-byte buffer and returns a length, and SetKey is given that length.
      // A null pack is accepted and answered kOk without reading the key.
      char key[9];
      const int len = s->GetPackKey(key);
      PackOf(pack)->SetKey(key, len);
    }
    return rc::kOk;
  });
}

YZCOM_API void YZ_CDECL COM_SetSSLSendBufLen(int hCom, int length) {
  GuardedVoid("COM_SetSSLSendBufLen", [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    // An unknown handle or a non-positive length is ignored without any report.
    if (s && length > 0) s->SetSSLSendBufLen(length);
  });
}

YZCOM_API int YZ_CDECL COM_GetToday(int hCom) {
  return Guarded("COM_GetToday", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    const int date = s->GetToday();
    // A non-positive session date falls back to the local clock as YYYYMMDD; month 7, day 4 make
    // the last four digits 0704.
    if (date > 0) return date;
    const yz::plat::LocalTime now = yz::plat::local_time();
    return now.year * 10000 + now.month * 100 + now.day;
  });
}

YZCOM_API int YZ_CDECL COM_GetState(int hCom) {
  return Guarded("COM_GetState", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // Only exactly 1 counts as connected; 2, -1 or any other value report 0.
    return s->IsConnected() == 1 ? 1 : 0;
  });
}

YZCOM_API void YZ_CDECL COM_GetLocalIP(int hCom, char* buffer, int length) {
  GuardedVoid("COM_GetLocalIP", [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (s && buffer && length > 0) s->GetLocalAddress(buffer, length);
  });
}

YZCOM_API int YZ_CDECL COM_GetCurServer(int hCom, int which, _tagServerItem* out) {
  return Guarded("COM_GetCurServer", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    if (!tool) return rc::kUnregistered;
    if (!out) return rc::kGeneral;
    return tool->GetCurServer(which, out);
  });
}

YZCOM_API int YZ_CDECL COM_Connect(int hCom) {
  return Guarded("COM_Connect", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (s->IsPluginSession()) return s->PluginConnect();
    std::shared_ptr<CComTool> tool = Tool(hCom);
    if (!tool) return rc::kUnregistered;
    // The trade server is tried first and the gateway only on a negative result. A return of -3
    // hands back the gateway's result; 0 is returned and the gateway is not tried. A session whose
    // tool was never made by a setter answers kUnregistered.
    const int r = tool->ConnectTradeSrv();
    return r < 0 ? tool->ConnectGateway() : r;
  });
}

YZCOM_API int YZ_CDECL COM_ConnectTradeSrv(int hCom) {
  return Guarded("COM_ConnectTradeSrv", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    return tool ? tool->ConnectTradeSrv() : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_ConnectGateway(int hCom) {
  return Guarded("COM_ConnectGateway", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    return tool ? tool->ConnectGateway() : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_ConnectPoise(int hCom, int* udpFailed) {
  return Guarded("COM_ConnectPoise", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    if (!tool) return rc::kUnregistered;
    // udpFailed is passed on unchecked.
    return tool->ConnectPoise(udpFailed);
  });
}

YZCOM_API int YZ_CDECL COM_ReConnect(int hCom) {
  return Guarded("COM_ReConnect", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // For plugin sessions, reconnecting is the same call as connecting.
    return s->IsPluginSession() ? s->PluginConnect() : s->ComReConnect();
  });
}

YZCOM_API int YZ_CDECL COM_DisConnect(int hCom) {
  return Guarded("COM_DisConnect", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // Reports kOk whatever the disconnect did.
    s->ComDisConnect();
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_StopAllThreadBeforeExit(int hCom) {
  return Guarded("COM_StopAllThreadBeforeExit", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // Stops only this session's receive thread; the unload guard's StopAll covers every thread.
    s->StopRecvThread();
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_Send(int hCom, int account, int param1, int param2, int funcId, void* pack) {
  return Send("COM_Send", hCom, account, param1, param2, funcId, pack, 0);
}

YZCOM_API int YZ_CDECL COM_SendSync(int hCom, int account, int param1, int param2, int funcId, void* pack) {
  return Send("COM_SendSync", hCom, account, param1, param2, funcId, pack, 1);
}

YZCOM_API int YZ_CDECL COM_GetAnsPack(int hCom, POSITION pos, CYZPack* pack) {
  return Guarded("COM_GetAnsPack", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (!pack) return rc::kGeneral;
    // The position is not checked here: kOk is returned whatever the answer store does with pos.
    s->GetAnswers().GetAnsPack(pos, PackOf(pack));
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_GetAnsBin(int hCom, POSITION pos, char* buffer) {
  return Guarded("COM_GetAnsBin", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    // Unlike the other answer getters, a null buffer is passed on to the store.
    s->GetAnswers().GetAnsBin(pos, buffer);
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_GetAnsError(int hCom, POSITION pos, char* buffer, int size) {
  return Guarded("COM_GetAnsError", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (!buffer) return rc::kGeneral;
    s->GetAnswers().GetAnsError(pos, buffer, size);
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_GetAnsList(int hCom, POSITION pos, CYZList<_tagAnsNode*>* list) {
  return Guarded("COM_GetAnsList", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (!list) return rc::kGeneral;
    s->GetAnswers().GetAnsList(pos, *list);
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_GetReqAtt(int hCom, POSITION pos, _tagReqAtt* out) {
  return Guarded("COM_GetReqAtt", rc::kGeneral, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    if (!out) return rc::kGeneral;
    s->GetAnswers().GetReqAtt(pos, out);
    return rc::kOk;
  });
}

YZCOM_API int YZ_CDECL COM_SetAnsError(int hCom, int account, int param1, int param2, int funcId, int reqNum,
                                       int errCode, const char* text, int /*length*/) {
  // An exception gives 0 rather than a result code, while an unknown handle gives kUnregistered.
  // funcId and reqNum are cut to 16 bits, a null text becomes the empty string, and the length
  // argument is not used.
  return Guarded("COM_SetAnsError", 0, [&] {
    std::shared_ptr<CYZTradeComm> s = Session(hCom);
    if (!s) return rc::kUnregistered;
    const POSITION pos =
        s->GetAnswers().SetAnsError(hCom, s->GetConID(), account, param1, param2, static_cast<uint16_t>(funcId),
                                    static_cast<uint16_t>(reqNum), errCode, text ? text : "");
    // The position the store returns is the result, converted to int.
    return static_cast<int>(pos);
  });
}

YZCOM_API int YZ_CDECL COM_GetChannel(int hCom, unsigned char* rows) {
  return Guarded("COM_GetChannel", rc::kGeneral, [&] {
    // This getter, and those for group, test-speed list and update server, look up the tool
    // without checking for a session; COM_GetTradeSrv requires both. rows is passed on unchecked.
    std::shared_ptr<CComTool> tool = Tool(hCom);
    return tool ? tool->GetChannel(rows) : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_GetGroup(int hCom, unsigned char* rows) {
  return Guarded("COM_GetGroup", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Tool(hCom);
    return tool ? tool->GetGroup(rows) : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_GetTestSpeedAddrList(int hCom, unsigned char* rows) {
  return Guarded("COM_GetTestSpeedAddrList", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Tool(hCom);
    return tool ? tool->GetTestSpeedAddrList(rows) : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_GetTradeSrv(int hCom, _tagServerItem* out) {
  return Guarded("COM_GetTradeSrv", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Session(hCom) ? Tool(hCom) : nullptr;
    // A null out is passed on to GetTradeSrv.
    return tool ? tool->GetTradeSrv(out) : rc::kUnregistered;
  });
}

YZCOM_API int YZ_CDECL COM_GetUpdateSrv(int hCom, _tagServerItem* out) {
  return Guarded("COM_GetUpdateSrv", rc::kGeneral, [&] {
    std::shared_ptr<CComTool> tool = Tool(hCom);
    return tool ? tool->GetUpdateSrv(out) : rc::kUnregistered;
  });
}

}  // extern "C"
