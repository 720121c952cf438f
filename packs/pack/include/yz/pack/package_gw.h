// The gateway plug-ins' edition of the pack classes: yz::pack::gw.  See
// package.h.
#pragma once

#include <yz/pack/pack_common.h>

#define YZ_PACK_NS gw
#define YZ_PACK_GW 1
#include <yz/pack/detail/package_body.inc>
#undef YZ_PACK_NS
#undef YZ_PACK_GW
