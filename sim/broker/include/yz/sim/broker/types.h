// The broker core's own enumerations and error ids.  They know no vendor:
// each stand-in maps them to the codes and characters of its interface.
// On the wire they travel as int64 fields.
#pragma once

#include <cstdint>

namespace yz::sim::broker {

enum class Direction : std::int64_t { buy = 0, sell = 1 };
// close: yesterday's position first, then today's.
enum class Offset : std::int64_t { open = 0, close = 1, close_today = 2, close_yesterday = 3 };
enum class PriceType : std::int64_t { limit = 0, market = 1 };
// gfd: rests in the book until filled or cancelled; ioc: the rest is cancelled at once.
enum class TimeCondition : std::int64_t { gfd = 0, ioc = 1 };
// min: at least min_fill_volume at once or nothing; all: the whole volume or nothing.
enum class VolumeCondition : std::int64_t { any = 0, min = 1, all = 2 };
enum class OrderStatus : std::int64_t {
  pending = 0,        // accepted by the broker, not yet in the book
  queued = 1,         // resting, nothing filled
  part_queued = 2,    // resting, partly filled
  filled = 3,
  part_cancelled = 4, // partly filled, the rest cancelled
  cancelled = 5,
  rejected = 6,
};
enum class SubmitStatus : std::int64_t { submitted = 0, accepted = 1, rejected = 2, cancel_rejected = 3 };
enum class InstrumentClass : std::int64_t { future = 0, option = 1, combination = 2, spot = 3 };
enum class OptionType : std::int64_t { none = 0, call = 1, put = 2 };
enum class InstrumentState : std::int64_t {
  before_trading = 0, no_trading = 1, continuous = 2, auction = 3, closed = 4
};
// Where a session's flow starts at login.
enum class FlowMode : std::int64_t { restart = 0, resume = 1, quick = 2 };
enum class ParkedStatus : std::int64_t { not_sent = 0, sent = 1, removed = 2 };
enum class ExecStatus : std::int64_t { pending = 0, cancelled = 1, executed = 2, rejected = 3 };
enum class TransferKind : std::int64_t { bank_to_broker = 0, broker_to_bank = 1 };
enum class TransferStatus : std::int64_t { done = 0, failed = 1 };
// order_action / parked_action_insert: what to do with the order.
enum class ActionKind : std::int64_t { cancel = 0 };
// Position sides.
enum class PosSide : std::int64_t { long_side = 0, short_side = 1 };
// What an order, trade or position is for; positions of one instrument and
// side are kept apart by it.  covered: a sell open of options held against
// the underlying.
enum class Hedge : std::int64_t { speculation = 0, arbitrage = 1, hedge = 2, covered = 3 };
// What an exercise order asks: exercise the options, or give them up.
enum class ExecAction : std::int64_t { exercise = 0, abandon = 1 };

// Securities and stock-option accounts.
enum class AccountKind : std::int64_t { none = 0, stock = 1, option = 2 };
enum class AccountState : std::int64_t { normal = 0, frozen = 1 };
enum class OpenClose : std::int64_t { open = 1, close = 2 };
// The side of an option position: the holder's right or the writer's obligation.
enum class OptionSide : std::int64_t { right = 1, obligation = 2 };
enum class LockAction : std::int64_t { lock = 1, unlock = 2 };
enum class ComboAction : std::int64_t { combine = 1, split = 2 };
enum class ExerciseStyle : std::int64_t { american = 0, european = 1 };
// Cash transfers of a securities account: into it or out of it.
enum class SecTransferDirection : std::int64_t { in = 1, out = 2 };

// Error ids of the broker's answers (tag::error_id); texts in error_text().
enum ErrorId : std::int64_t {
  kErrNone = 0,
  kErrNotLoggedIn = 1,
  kErrBadLogin = 2,
  kErrNotAuthenticated = 3,
  kErrNoInstrument = 4,
  kErrBadVolume = 5,
  kErrBadTick = 6,
  kErrPriceLimit = 7,
  kErrNotTrading = 8,
  kErrNoFunds = 9,
  kErrNoPosition = 10,
  kErrNoOrder = 11,
  kErrOrderDone = 12,
  kErrDuplicateRef = 13,
  kErrBadOldPassword = 14,
  kErrNoBankAccount = 15,
  kErrBadBankPassword = 16,
  kErrBadFundPassword = 17,
  kErrBadAmount = 18,
  kErrNoWithdrawQuota = 19,
  kErrBankRejected = 20,
  kErrNotReady = 21,
  kErrNoParked = 22,
  kErrNoExec = 23,
  kErrBadRequest = 24,
  kErrNoInvestor = 25,
  kErrWeakPassword = 26,
  kErrNoSettlement = 27,
  // Securities and stock-option accounts.
  kErrNoSellable = 40,
  kErrWrongAccountKind = 41,
  kErrNoLockable = 42,
  kErrNoCombination = 43,
  kErrBadStrategy = 44,
  kErrNotExercisable = 45,
  kErrNoQuota = 46,
  kErrSuspended = 47,
};
const char* error_text(std::int64_t id) noexcept;

}  // namespace yz::sim::broker
