// CYZTradeXSpeedStockApp: the plug-in's one module object, the shared
// plug-in registry with XSpeed's results: COM_Initialize always takes the
// folder (the text and "\XSpeedStock") and keeps the callback; COM_SetData
// and COM_DisConnect answer 1 for a known handle; COM_SetCallBack and
// COM_Release answer 0.  The plug-in writes no log.
#pragma once

#include <yz/gateway/common/plugin_registry.h>

namespace DFITCSEC {
class CYZXSpeedStock;
}

struct CYZTradeXSpeedStockTraits : yz::gateway::PluginTraits<DFITCSEC::CYZXSpeedStock> {
  static constexpr yz::gateway::PluginResults kResults{
      .set_data = 1,
      .get_data = yz::gateway::kConnectionResult,
      .disconnect = 1,
      .set_callback = 0,
      .release = 0,
      .thrown = -1,
      .thrown_delete = 0,
      .thrown_set_callback = 0,
      .thrown_release = 0,
  };
  static constexpr yz::gateway::FolderRule kFolderRule = yz::gateway::FolderRule::kJoined;
  static constexpr const char* kFolderSuffix = "\\XSpeedStock";
  static constexpr const char* kName = "CYZTradeXSpeedStockApp";
};

class CYZTradeXSpeedStockApp
    : public yz::gateway::PluginRegistry<DFITCSEC::CYZXSpeedStock, CYZTradeXSpeedStockTraits> {
 public:
  CYZTradeXSpeedStockApp();
  ~CYZTradeXSpeedStockApp();

  static CYZTradeXSpeedStockApp& Instance();
};
