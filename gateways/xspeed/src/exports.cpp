// The ten exports of YZTradeXSpeedStock: each a call into the module object.
// Nothing thrown leaves an export.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include "yz/xspeed/app.h"
#include "yz/xspeed/stock.h"

YZ_GATEWAY_PLUGIN_EXPORTS(CYZTradeXSpeedStockApp, CYZTradeXSpeedStockTraits)
