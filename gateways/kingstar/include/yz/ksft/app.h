// Ksft::CYZTradeKsftApp: the plug-in's one module object, the shared plug-in
// registry with Kingstar's results: the folder is the text of COM_Initialize
// followed by "\YZKSFT" (taken as it comes, checked at connect), the
// callback stays until COM_SetCallBack replaces it, COM_SetData answers -1
// and COM_GetData 0 for a registered handle, COM_DisConnect,
// COM_SetCallBack and COM_Release 0, and every export whose body throws -1.
// The plug-in writes no log.
#pragma once

#include <yz/gateway/common/plugin_registry.h>

namespace Ksft {

class CYZKsft;

struct CYZTradeKsftTraits : yz::gateway::PluginTraits<CYZKsft> {
  static void Release(CYZKsft& c);
  static bool Ended(const CYZKsft& c);
  static constexpr yz::gateway::PluginResults kResults{
      .set_data = -1,
      .get_data = 0,
      .disconnect = 0,
      .set_callback = 0,
      .release = 0,
      .thrown = -1,
      .thrown_delete = -1,
      .thrown_set_callback = -1,
      .thrown_release = -1,
  };
  static constexpr yz::gateway::FolderRule kFolderRule = yz::gateway::FolderRule::kJoined;
  static constexpr const char* kFolderSuffix = "\\YZKSFT";
  static constexpr const char* kName = "Ksft::CYZTradeKsftApp";
};

class CYZTradeKsftApp : public yz::gateway::PluginRegistry<CYZKsft, CYZTradeKsftTraits> {
 public:
  CYZTradeKsftApp();
  ~CYZTradeKsftApp();

  static CYZTradeKsftApp& Instance();
};

}  // namespace Ksft
