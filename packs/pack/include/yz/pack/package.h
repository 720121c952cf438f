// Message packs: the pack text, its line classes and the pack objects, in two
// editions that live side by side.
//
// Text form (every line ends with LF, every item with '|'):
//   name=value|name=value|        start line
//   Field1|Field2|                field-name line
//   v1|v2|                        one line per record, values in field order
//                                 an empty line ends the records
// Inside an item 0x01 escapes the byte after it; 0x01, LF, '=' and '|' are
// escaped by EscapeText and by the escaping setters.  Raw setters store a
// value as given, except that a bare '|' or LF gets its 0x01 (a GBK trail
// byte can be 0x7C), so no value can end an item or a line early.
//
// Editions.  The hub (YZTradeCOM) and the gateway plug-ins carry different
// editions of this code, and both may be in one process: the hub loads the
// plug-ins.  One source serves both.  Each edition header opens its own
// namespace, declares its EditionTraits there and includes the shared class
// bodies inside it (no guard, no includes of their own):
//   detail/lines_body.inc     the line classes and the block array;
//   detail/field_line_ex.inc  CFieldLineEx, the name index (hub only);
//   detail/package_body.inc   the pack objects over CPackFieldLine.
//   package_hub.h             yz::pack::hub: name index, throwing Alloc,
//                             virtual Clear/GetCount/lookups;
//   package_gw.h              yz::pack::gw, the plug-ins' edition: SetText the
//                             only virtual operation, no CFieldLineEx, Alloc
//                             that never throws, record table steps of 128,
//                             no key takeover on merge, at most 200 names
//                             mapped by a merge, at most 127 pieces.
// The headers' one macro, YZ_PACK_VIRTUAL, is `virtual` or nothing; every other
// difference is a member of EditionTraits that the sources ask with
// `if constexpr`.  The sources in packs/pack are compiled once per edition
// (the build names the namespace in YZ_PACK_EDITION_NS; hub/ holds the hub's
// own classes and goes into the hub's library only).  Since every symbol is
// in an edition namespace, the two libraries never bind to each other's code.
// This header gives one translation unit both editions.
//
// The concrete classes CYZPack, CYZPackSend and CYZPackSendBin (a virtual
// destructor over these) are constructed by the outside library YZTradePub;
// their layouts are the classes here after the table of virtual operations.
// A pack is used by one thread at a time.
#pragma once

#include <yz/pack/package_gw.h>
#include <yz/pack/package_hub.h>
