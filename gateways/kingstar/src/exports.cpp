// The ten exports of YZTradeKsft: each a call into the module object.
// Nothing thrown leaves an export.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include "yz/ksft/app.h"
#include "yz/ksft/ksft.h"

YZ_GATEWAY_PLUGIN_EXPORTS(Ksft::CYZTradeKsftApp, Ksft::CYZTradeKsftTraits)
