// The broker core's securities and stock-option accounts: what an account,
// a security or contract and an order carry beyond the futures core's
// records.  Part of Core::Impl (core_impl.h); the rules are in core.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "yz/sim/broker/types.h"

namespace yz::sim::broker {

// Per security or option contract, beside its Instrument.
struct SecInfo {
  std::string type = "A0";  // security type: "A0" shares, "E0" funds, "OP" options
  std::int64_t lot = 100;   // buys in whole lots; sells of odd lots allowed
  bool stop = false;        // suspended: no orders
  // Option contracts.
  ExerciseStyle style = ExerciseStyle::european;
  std::int64_t trade_begin = 0, trade_end = 0, exercise_begin = 0, exercise_end = 0;
  std::int64_t listing = 0;
  double margin_unit = 0;  // margin of one sold (uncovered) contract
  // The day's figures, moved by trades.
  double open = 0, high = 0, low = 0, turnover = 0;
  std::int64_t volume = 0;
};

struct ShareholderRec {
  std::string exchange, account, branch;
  bool primary = false;
};

// One stock of an account.  sellable = yesterday - frozen - locked; today's
// buys become sellable at the day's end.
struct Holding {
  std::int64_t yesterday = 0, today = 0;
  std::int64_t frozen = 0;                          // held by sell orders
  std::int64_t locked = 0;                          // locked for covered opens (part of yesterday)
  std::int64_t locked_used = 0, locked_frozen = 0;  // by covered positions and their orders
  double cost = 0;                                  // money paid for what is held
  std::int64_t total() const noexcept { return yesterday + today; }
  std::int64_t sellable() const noexcept { return yesterday - frozen - locked; }
  std::int64_t lock_free() const noexcept { return locked - locked_used - locked_frozen; }
};

// An option position by contract, side and covered flag.
using OptKey = std::tuple<std::string, OptionSide, bool>;
struct OptPosition {
  std::int64_t volume = 0, frozen = 0, combined = 0;
  double cost = 0, margin = 0;
  std::int64_t open_date = 0;  // the first open's day, YYYYMMDD
  std::int64_t available() const noexcept { return volume - frozen - combined; }
};

struct SecFunds {
  double cash = 0;           // balance
  double frozen = 0;         // by buy orders: amount and fees
  double frozen_margin = 0;  // by uncovered sell opens
  double margin_used = 0;
  double buy_quota = 0;  // left for option buys
  AccountState state = AccountState::normal;
  double available() const noexcept { return cash - frozen - frozen_margin - margin_used; }
};

struct SecTransfer {
  std::int64_t serial = 0, date = 0;
  std::int64_t kind = 0;  // 50 initial, 51 in, 52 out
  SecTransferDirection direction = SecTransferDirection::in;
  double amount = 0;
  std::string time, currency, summary;
};

struct SecAccount {
  AccountKind kind = AccountKind::stock;
  std::string phone, mobile, cert_no, branch;
  std::int64_t cert_type = 0, entrust_mode = 0;
  std::vector<ShareholderRec> shareholders;
  std::map<std::string, Holding> holdings;  // by stock code
  std::map<OptKey, OptPosition> positions;
  SecFunds funds;
  std::vector<SecTransfer> transfers;
  std::string currency = "RMB";
};

// What an order of a securities account holds beside the core's Order.
struct SecOrder {
  std::string account;
  bool option = false;
  OpenClose open_close = OpenClose::open;
  bool covered = false;
  std::int64_t local_no = 0;
  double frozen = 0, frozen_margin = 0;  // left frozen for the rest of the order
  std::vector<std::size_t> trades;        // its fills: indices in the day's trades
};

struct ComboRec {
  std::string id, account, exchange, strategy, leg1, leg2;
  std::int64_t volume = 0;
  double freed = 0;  // margin the combination frees, given back when it is split
};

struct SecExercise {
  std::string id, account, contract, exchange;
  std::int64_t volume = 0, local_no = 0, date = 0;
  ExecStatus status = ExecStatus::pending;
  double strike = 0, settle = 0, fee = 0;
  std::int64_t stock = 0;  // shares delivered
  std::string time, status_msg;
};

struct Securities {
  std::map<std::string, SecInfo> info;  // by instrument id
  std::map<std::string, SecAccount> accounts;
  std::map<std::string, SecOrder> orders;  // by order sys id
  std::map<std::string, ComboRec> combos;
  std::vector<SecExercise> exercises;
  std::int64_t next_combo = 1, next_exercise = 1, next_transfer = 1;
};

}  // namespace yz::sim::broker
