// The sources of packs/pack are compiled once per edition into yzpack_hub and
// yzpack_gw: the build names the edition's namespace in YZ_PACK_EDITION_NS
// (hub or gw), so that each source writes
//   namespace yz::pack::YZ_PACK_EDITION_NS { ... }
// once.  What an edition does differently the code asks of that namespace's
// EditionTraits with if constexpr; the hub's own classes are in hub/, which
// only yzpack_hub compiles.
#pragma once

#ifndef YZ_PACK_EDITION_NS
#error "YZ_PACK_EDITION_NS must name the edition being compiled (hub or gw)"
#endif

#include <yz/pack/package.h>
