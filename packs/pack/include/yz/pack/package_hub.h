// The hub's edition of the pack classes: yz::pack::hub.  See package.h.
#pragma once

#include <yz/pack/pack_common.h>

namespace yz::pack::hub {

// What sets this edition apart; the shared sources ask it with if constexpr.
struct EditionTraits {
  static constexpr bool kGateway = false;
  // CPackException on exhausted memory, a field name over 32 bytes in a
  // field-name line and the limits of merging packs.
  static constexpr bool kThrows = true;
  // Entries the record table starts with and grows by.
  static constexpr int kRecordTableStep = 1024;
  // Field names a merge of packs maps; more throw.
  static constexpr int kAppendNameLimit = 255;
  // Pieces one pack may take before GetPackages refuses it.
  static constexpr int kMaxPieces = 1022;
};

// Clear, GetCount and the field-name lookups go through the table of
// virtual operations.
#define YZ_PACK_VIRTUAL virtual
#include <yz/pack/detail/lines_body.inc>
#include <yz/pack/detail/field_line_ex.inc>
using CPackFieldLine = CFieldLineEx;
#include <yz/pack/detail/package_body.inc>
#undef YZ_PACK_VIRTUAL

}  // namespace yz::pack::hub
