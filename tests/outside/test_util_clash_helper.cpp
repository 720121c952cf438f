/*
 * Sends the given text through YZTradeUtil's logging, once at INFO and once at ERROR, each
 * prefixed with "helper".
 */
#include "test_util_clash_helper.h"

#include "YZTradeUtil.h"

extern "C" void YZ_CDECL ClashHelperLog(const char* text) {
  LogInfo("helper %s", text);
  LogError("helper %s", text);
}
