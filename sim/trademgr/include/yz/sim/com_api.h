// The 35 exports of YZTradeCOM bound by name from a loaded library, as the
// terminal's trade manager binds them.  The table is filled by BindComApi;
// the library must stay loaded while the table is used.
#pragma once

#include <string>
#include <type_traits>

#include <YZTradeCOM.h>
#include <yz/platform/dynlib.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>

namespace yz::sim {

struct ComApi {
  decltype(&::COM_Startup) COM_Startup = nullptr;
  decltype(&::COM_Cleanup) COM_Cleanup = nullptr;
  decltype(&::COM_InitSSL) COM_InitSSL = nullptr;
  decltype(&::COM_Create) COM_Create = nullptr;
  decltype(&::COM_Delete) COM_Delete = nullptr;
  decltype(&::COM_SetCallBack) COM_SetCallBack = nullptr;
  decltype(&::COM_SetConnectInfo) COM_SetConnectInfo = nullptr;
  decltype(&::COM_SetServerInfo) COM_SetServerInfo = nullptr;
  decltype(&::COM_GetConnectInfo) COM_GetConnectInfo = nullptr;
  decltype(&::COM_SetPackKey) COM_SetPackKey = nullptr;
  decltype(&::COM_SetSSLSendBufLen) COM_SetSSLSendBufLen = nullptr;
  decltype(&::COM_GetToday) COM_GetToday = nullptr;
  decltype(&::COM_GetState) COM_GetState = nullptr;
  decltype(&::COM_GetLocalIP) COM_GetLocalIP = nullptr;
  decltype(&::COM_GetCurServer) COM_GetCurServer = nullptr;
  decltype(&::COM_Connect) COM_Connect = nullptr;
  decltype(&::COM_ConnectTradeSrv) COM_ConnectTradeSrv = nullptr;
  decltype(&::COM_ConnectGateway) COM_ConnectGateway = nullptr;
  decltype(&::COM_ConnectPoise) COM_ConnectPoise = nullptr;
  decltype(&::COM_ReConnect) COM_ReConnect = nullptr;
  decltype(&::COM_DisConnect) COM_DisConnect = nullptr;
  decltype(&::COM_StopAllThreadBeforeExit) COM_StopAllThreadBeforeExit = nullptr;
  decltype(&::COM_Send) COM_Send = nullptr;
  decltype(&::COM_SendSync) COM_SendSync = nullptr;
  decltype(&::COM_GetAnsPack) COM_GetAnsPack = nullptr;
  decltype(&::COM_GetAnsBin) COM_GetAnsBin = nullptr;
  decltype(&::COM_GetAnsError) COM_GetAnsError = nullptr;
  decltype(&::COM_GetAnsList) COM_GetAnsList = nullptr;
  decltype(&::COM_GetReqAtt) COM_GetReqAtt = nullptr;
  decltype(&::COM_SetAnsError) COM_SetAnsError = nullptr;
  decltype(&::COM_GetChannel) COM_GetChannel = nullptr;
  decltype(&::COM_GetGroup) COM_GetGroup = nullptr;
  decltype(&::COM_GetTestSpeedAddrList) COM_GetTestSpeedAddrList = nullptr;
  decltype(&::COM_GetTradeSrv) COM_GetTradeSrv = nullptr;
  decltype(&::COM_GetUpdateSrv) COM_GetUpdateSrv = nullptr;
};

// Binds every export of lib; false with the missing names in *missing.
inline bool BindComApi(plat::DynLib& lib, ComApi* api, std::string* missing) {
  missing->clear();
  auto bind = [&](auto& slot, const char* name) {
    slot = lib.function<std::remove_reference_t<decltype(slot)>>(name);
    if (!slot) *missing += std::string(missing->empty() ? "" : " ") + name;
  };
  bind(api->COM_Startup, "COM_Startup");
  bind(api->COM_Cleanup, "COM_Cleanup");
  bind(api->COM_InitSSL, "COM_InitSSL");
  bind(api->COM_Create, "COM_Create");
  bind(api->COM_Delete, "COM_Delete");
  bind(api->COM_SetCallBack, "COM_SetCallBack");
  bind(api->COM_SetConnectInfo, "COM_SetConnectInfo");
  bind(api->COM_SetServerInfo, "COM_SetServerInfo");
  bind(api->COM_GetConnectInfo, "COM_GetConnectInfo");
  bind(api->COM_SetPackKey, "COM_SetPackKey");
  bind(api->COM_SetSSLSendBufLen, "COM_SetSSLSendBufLen");
  bind(api->COM_GetToday, "COM_GetToday");
  bind(api->COM_GetState, "COM_GetState");
  bind(api->COM_GetLocalIP, "COM_GetLocalIP");
  bind(api->COM_GetCurServer, "COM_GetCurServer");
  bind(api->COM_Connect, "COM_Connect");
  bind(api->COM_ConnectTradeSrv, "COM_ConnectTradeSrv");
  bind(api->COM_ConnectGateway, "COM_ConnectGateway");
  bind(api->COM_ConnectPoise, "COM_ConnectPoise");
  bind(api->COM_ReConnect, "COM_ReConnect");
  bind(api->COM_DisConnect, "COM_DisConnect");
  bind(api->COM_StopAllThreadBeforeExit, "COM_StopAllThreadBeforeExit");
  bind(api->COM_Send, "COM_Send");
  bind(api->COM_SendSync, "COM_SendSync");
  bind(api->COM_GetAnsPack, "COM_GetAnsPack");
  bind(api->COM_GetAnsBin, "COM_GetAnsBin");
  bind(api->COM_GetAnsError, "COM_GetAnsError");
  bind(api->COM_GetAnsList, "COM_GetAnsList");
  bind(api->COM_GetReqAtt, "COM_GetReqAtt");
  bind(api->COM_SetAnsError, "COM_SetAnsError");
  bind(api->COM_GetChannel, "COM_GetChannel");
  bind(api->COM_GetGroup, "COM_GetGroup");
  bind(api->COM_GetTestSpeedAddrList, "COM_GetTestSpeedAddrList");
  bind(api->COM_GetTradeSrv, "COM_GetTradeSrv");
  bind(api->COM_GetUpdateSrv, "COM_GetUpdateSrv");
  return missing->empty();
}

// The name the terminal loads; the platform's loader maps it to
// YZTradeCOM.so on Linux.
inline constexpr const char* kComLibraryName = "YZTradeCOM.dll";

// Loads name; a bare name is looked for beside the program first, as
// Windows does (on Linux a sanitizer's dlopen would not search the
// program's run path).  False with the reason in lib.error_text().
inline bool LoadComLibrary(plat::DynLib& lib, const std::string& name = kComLibraryName) {
  if (name.find_first_of("/\\") == std::string::npos) {
    const std::string self = plat::module_path();
    const std::size_t cut = self.find_last_of("/\\");
    if (cut != std::string::npos) {
      const std::string beside = self.substr(0, cut + 1) + name;
      if (lib.load(beside)) return true;
      // A file beside the program that does not load (a library it needs is
      // missing, say) keeps the loader's reason, which names the cause.
      if (plat::exists(beside) || plat::exists(plat::replace_extension(beside, plat::kLibrarySuffix))) return false;
    }
  }
  return lib.load(name);
}

}  // namespace yz::sim
