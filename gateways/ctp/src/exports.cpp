// The ten exports of YZThostFtdc: each a call into the module object.
// Nothing thrown leaves an export.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"

YZ_GATEWAY_PLUGIN_EXPORTS(CYZThostFtdcApp, CYZThostFtdcTraits)
