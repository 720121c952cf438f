// CYZThostFtdcApp: the plug-in's one module object, the shared plug-in
// registry with CTP's results: COM_Initialize takes the folder as given and
// clears the callback only while no connection is registered (a second
// session's initialisation must not cut off the replies of connections that
// are still delivering); COM_Release forgets callback and folder.
#pragma once

#include <yz/gateway/common/plugin_registry.h>

class CYZCTP;

struct CYZThostFtdcTraits : yz::gateway::PluginTraits<CYZCTP> {
  static constexpr bool kInitializeClearsCallback = true;
  static constexpr bool kReleaseForgets = true;
  static constexpr const char* kName = "CYZThostFtdcApp";
  static void Log(const char* text);
};

class CYZThostFtdcApp : public yz::gateway::PluginRegistry<CYZCTP, CYZThostFtdcTraits> {
 public:
  CYZThostFtdcApp();
  ~CYZThostFtdcApp();

  static CYZThostFtdcApp& Instance();
};
