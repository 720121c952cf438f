// The host's order states and conditions from the vendors' order and
// exercise-order characters: EntrustState, EntrustStateName and Remark,
// ForceCloseReasonName, TimeCondition and VolumeCondition.
#pragma once

#include <yz/pack/package_gw.h>

namespace yz::gateway {

// An order state: the host's EntrustState, EntrustStateName (first, ",",
// appended) and Remark.
struct OrderState {
  int state = 0;
  const char* first = "";
  const char* appended = "";
  const char* remark = "";
};

// OrderSubmitStatus of an order or an exercise order.
void ApplySubmitStatus(char s, OrderState& o);
// OrderStatus of an order; 'a', 'b' and 'c' keep the submit status's state.
void ApplyOrderStatus(char s, OrderState& o);
// ExecResult of an exercise order.  A listed value takes remark as its
// Remark, or its own text when remark is null; another value keeps the
// submit state and an empty Remark.
void ApplyExecResult(char s, const char* remark, OrderState& o);

// EntrustState, EntrustStateName and Remark.  A null appended text writes
// the first text alone.
void SetState(yz::pack::gw::CPackage* pack, const OrderState& o);
// ForceCloseReasonName; no key for a reason outside the table.
void SetForceCloseReason(yz::pack::gw::CPackage* pack, char reason);
// TimeCondition as the host's number; an immediate order also writes
// VolumeCondition 2 here, which SetVolumeCondition replaces when it applies.
void SetTimeCondition(yz::pack::gw::CPackage* pack, char tc, char vc);
void SetVolumeCondition(yz::pack::gw::CPackage* pack, char vc);

}  // namespace yz::gateway
