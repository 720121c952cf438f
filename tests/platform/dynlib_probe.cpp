// A small shared library for the DynLib tests: one function and one datum,
// exported the way the deliverables export theirs.
#include <yz/platform/export.h>

extern "C" {

YZ_DLL_EXPORT int YZ_CDECL yz_probe_add(int a, int b) { return a + b + 1000; }

// extern: a const object would otherwise have internal linkage.
YZ_DLL_EXPORT extern const char yz_probe_tag[];
const char yz_probe_tag[] = "dynlib probe";

}
