// Selects the edition a pack source is compiled for (YZ_PACK_EDITION 1: the
// hub's, 2: the gateway plug-ins'), so that each source writes
//   namespace yz::pack::YZ_PACK_EDITION_NS { ... }
// once and is compiled into yzpack_hub and yzpack_gw.
#pragma once

#if YZ_PACK_EDITION == 1
#include <yz/pack/package_hub.h>
#define YZ_PACK_EDITION_NS hub
#define YZ_PACK_EDITION_GW 0
#elif YZ_PACK_EDITION == 2
#include <yz/pack/package_gw.h>
#define YZ_PACK_EDITION_NS gw
#define YZ_PACK_EDITION_GW 1
#else
#error "YZ_PACK_EDITION must be 1 (hub) or 2 (gateway plug-ins)"
#endif
