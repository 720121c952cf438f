// The hub's edition of the pack classes: yz::pack::hub.  See package.h.
#pragma once

#include <yz/pack/pack_common.h>

#define YZ_PACK_NS hub
#define YZ_PACK_GW 0
#include <yz/pack/detail/package_body.inc>
#undef YZ_PACK_NS
#undef YZ_PACK_GW
