// The callback table's look-up of a report's session, shared by the loader
// (comm/src/plugin/dll_ctp.cpp) and the session's callback.
#pragma once

#include <memory>

#include "yz/comm/trade_comm.h"

namespace yz::comm::plugin_slots {

// The session that plug-in handle pluginHandle of the library in slot
// belongs to, found in the slot's registry; null with *result -1 (or the
// registry's own result of 0 or less) when there is none.
std::shared_ptr<CYZTradeComm> Route(int slot, int pluginHandle, int* result);

}  // namespace yz::comm::plugin_slots
