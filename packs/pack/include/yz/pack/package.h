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
// plug-ins.  One source serves both:
//   detail/package_body.inc  the classes, written once against two macros
//                            (YZ_PACK_NS, YZ_PACK_GW) and without a guard;
//   package_hub.h            includes it as yz::pack::hub (name index,
//                            throwing Alloc, virtual Clear/GetCount/lookups);
//   package_gw.h             includes it as yz::pack::gw (the plug-ins'
//                            edition: SetText the only virtual operation, no
//                            CFieldLineEx, Alloc that never throws, record
//                            table steps of 128, no key takeover on merge,
//                            at most 200 names mapped by a merge).
// The sources in packs/pack are compiled twice, with YZ_PACK_EDITION=1 into
// yzpack_hub and with YZ_PACK_EDITION=2 into yzpack_gw; each opens its
// edition's namespace through packs/pack/edition.h.  Since every symbol is in
// an edition namespace, the two libraries never bind to each other's code.
// This header gives one translation unit both editions.
//
// The concrete classes CYZPack, CYZPackSend and CYZPackSendBin (a virtual
// destructor over these) are constructed by the outside library YZTradePub;
// their layouts are the classes here after the table of virtual operations.
// A pack is used by one thread at a time.
#pragma once

#include <yz/pack/package_gw.h>
#include <yz/pack/package_hub.h>
