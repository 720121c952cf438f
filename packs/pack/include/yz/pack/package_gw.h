// The gateway plug-ins' edition of the pack classes: yz::pack::gw.  See
// package.h.
#pragma once

#include <yz/pack/pack_common.h>

namespace yz::pack::gw {

// What sets this edition apart; the shared sources ask it with if constexpr.
struct EditionTraits {
  static constexpr bool kGateway = true;
  // Nothing is thrown: an allocation that fails leaves the capacity as it
  // was and the operation that needed the room returns -1.
  static constexpr bool kThrows = false;
  // Entries the record table starts with and grows by.
  static constexpr int kRecordTableStep = 128;
  // Field names a merge of packs maps; more are refused.
  static constexpr int kAppendNameLimit = 200;
  // Pieces one pack may take before GetPackages refuses it: the 7-bit piece
  // count never wraps.
  static constexpr int kMaxPieces = 127;
};

// SetText is the only virtual operation of the line classes.
#define YZ_PACK_VIRTUAL
#include <yz/pack/detail/lines_body.inc>
// No name index: field lookup is CFieldLine's linear Find (its filter of
// names spares the walk for most absent names).
using CPackFieldLine = CFieldLine;
#include <yz/pack/detail/package_body.inc>
#undef YZ_PACK_VIRTUAL

}  // namespace yz::pack::gw
