// The idle pass of the worker: once the instruments are loaded, the orders
// of every investor under one request number, then their positions once,
// and from then on the release of parked requests whose data has come.
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace st = yz::ctp::state;
using yz::gateway::CopyText;

namespace {
// Order queries of the idle pass that failed since the login before it
// stops asking (each failure already released the parked order requests).
constexpr int kIdleOrderAttempts = 3;
}  // namespace

void CYZCTP::OnIdle() {
  Base::OnIdle();
  MLocalSection hold(lock_);
  if ((done_flags_ & st::kInstruments) == 0) return;
  const std::uint32_t known = done_flags_ | await_flags_;
  if ((known & st::kOrders) == 0 && idle_order_failures_ < kIdleOrderAttempts) {
    await_flags_ |= st::kOrders;
    const int number = engine_.NewSerial();
    idle_orders_req_ = number;
    for (const CThostFtdcInvestorField& inv : investors_) {
      CThostFtdcQryOrderField f{};
      CopyText(f.BrokerID, broker_);
      CopyText(f.InvestorID, yz::gateway::FieldText(inv.InvestorID).text);
      ReqQryOrder(&f, number);
    }
    return;
  }
  if ((known & st::kPositions) == 0) {
    await_flags_ |= st::kPositions;
    const int number = engine_.NewSerial();
    for (const CThostFtdcInvestorField& inv : investors_) {
      CThostFtdcQryInvestorPositionField f{};
      CopyText(f.BrokerID, broker_);
      CopyText(f.InvestorID, yz::gateway::FieldText(inv.InvestorID).text);
      ReqQryInvestorPosition(&f, number);
    }
    return;
  }
  ReplayParked();
}
