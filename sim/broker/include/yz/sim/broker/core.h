// The broker core: users, investors, instruments, matching, trades,
// positions, funds, flows, parked and exercise orders, settlement, notices
// and banks.  Pure state, no sockets and no threads: Broker (broker.h) owns
// one core, holds its lock around every call and carries the frames the core
// hands to its sink over the sessions' connections.
//
// Money follows one set of rules, so tests can work out every figure by hand
// (m: multiplier, r: margin ratio, p: price):
//   frozen margin of an open order     p * volume * m * r  (a market order: the limit price)
//   frozen commission of an open order p * volume * m * open_ratio_money + volume * open_ratio_volume
//   margin of a position lot           open price * m * r
//   commission of a fill               trade price * n * m * ratio_money + n * ratio_volume
//                                      (close_today ratios for today's lots)
//   close profit                       (close - open) * n * m, reversed for short lots
//   position profit                    (last - open) * n * m per lot, reversed for short
//   balance = pre_balance + deposit - withdraw + close_profit + position_profit - commission + cash_in
//   available = balance - margin - frozen_margin - frozen_commission - frozen_cash
//   withdraw quota = max(0, available - max(0, position_profit))
// Options: the buyer pays the premium (cash_in falls by p * n * m, frozen as
// frozen_cash while the order rests) and holds no margin; the seller receives
// it and holds margin (p + underlying last * r) * m per lot.  Options carry no
// position profit.
//
// Securities accounts (m: the contract unit of an option, p: price, n: volume):
//   a stock buy freezes p * n + fee, fee = p * n * open_money; its fill pays
//   the same and adds n to today's holding, sellable after securities_day_end()
//   a stock sell needs n sellable (yesterday's holding not frozen by sells or
//   locked) and freezes it; its fill receives p * n - p * n * close_money
//   available = cash - frozen - frozen_margin - margin_used
// Option accounts (fee: open_volume per contract):
//   buy open: freezes p * n * m + fee and needs p * n * m of buy quota; the
//   fill pays it and holds a right position
//   sell open: receives p * n * m - fee; uncovered it freezes and then holds
//   margin_unit * n, covered it needs n * m locked stock not yet used
//   closes free the position (an obligation's margin or locked stock pro rata)
//   combining a right and an obligation leg (spreads) or two obligations
//   (straddles) frees half the obligation legs' margin; splitting takes it back
//   exercise: held until resolve_sec_exercise(); a call pays strike * n * m and
//   delivers n * m shares, a put receives it and takes the shares
//   risk = margin_used / cash * 100
//
// Thread: not thread-safe; every call under the owner's lock.  The sink is
// called inside those calls and must only queue what it gets.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yz/broker/frame.h"
#include "yz/sim/broker/types.h"

namespace yz::sim::broker {

using yz::broker::Frame;
using yz::broker::Kind;

class CoreSink {
 public:
  virtual ~CoreSink() = default;
  // An answer or return for one session.  Answers carry kFlagAnswer and the
  // request's id; the frames of one answer come in order, the last with kFlagLast.
  // The frame is the core's: a sink that keeps it copies it.
  virtual void deliver(std::int64_t session, const Frame& frame) = 0;
};

struct Instrument {
  std::string id, exchange, product, name;
  InstrumentClass cls = InstrumentClass::future;
  std::string currency = "CNY";
  double multiplier = 1, tick = 1, upper = 0, lower = 0;
  std::int64_t min_volume = 1, max_volume = 1000;
  double margin_ratio = 0;
  double open_money = 0, open_volume = 0, close_money = 0, close_volume = 0;
  double close_today_money = 0, close_today_volume = 0;
  OptionType option_type = OptionType::none;
  double strike = 0;
  std::string underlying, expire;
  InstrumentState state = InstrumentState::continuous;
  double last = 0, pre_settlement = 0;
  // The synthetic counterparty: depth levels a tick apart from bid and ask.
  double bid = 0, ask = 0;
  int depth = 0;
  std::int64_t level_volume = 0;
  std::map<double, std::int64_t> synthetic_asks, synthetic_bids;  // price -> volume left
};

struct Order {
  std::int64_t seq = 0;  // arrival order (time priority)
  std::string sys_id, investor, user, instrument, exchange, order_ref;
  std::int64_t front = 0, session = 0;
  std::int32_t request_id = 0;
  Direction direction = Direction::buy;
  Offset offset = Offset::open;
  PriceType price_type = PriceType::limit;
  TimeCondition time_condition = TimeCondition::gfd;
  VolumeCondition volume_condition = VolumeCondition::any;
  Hedge hedge = Hedge::speculation;
  double price = 0;
  std::int64_t volume = 0, min_fill = 0, traded = 0;
  OrderStatus status = OrderStatus::pending;
  SubmitStatus submit = SubmitStatus::accepted;
  std::string status_msg, insert_time;
  // What the order holds frozen (open orders: margin, commission or premium;
  // close orders: position lots).
  double frozen_margin = 0, frozen_commission = 0, frozen_cash = 0;
  std::int64_t frozen_today = 0, frozen_yesterday = 0;
  std::int64_t left() const noexcept { return volume - traded; }
  bool active() const noexcept {
    return status == OrderStatus::pending || status == OrderStatus::queued ||
           status == OrderStatus::part_queued;
  }
};

struct Trade {
  std::string trade_id, sys_id, investor, user, instrument, exchange, order_ref, time;
  Direction direction = Direction::buy;
  Offset offset = Offset::open;
  Hedge hedge = Hedge::speculation;
  double price = 0;
  std::int64_t volume = 0;
};

struct PositionLot {  // one opening trade, or a line of yesterday's position
  std::string trade_id, open_date;
  bool today = true;
  double open_price = 0;
  std::int64_t volume = 0;
  double margin = 0;
};

struct Position {
  std::vector<PositionLot> lots;
  std::int64_t frozen_today = 0, frozen_yesterday = 0;  // held by pending close orders
  std::int64_t frozen_exec = 0;  // held by pending exercise orders
  double close_profit = 0;
  std::int64_t today() const noexcept;
  std::int64_t yesterday() const noexcept;
  std::int64_t total() const noexcept { return today() + yesterday(); }
};

struct Funds {
  double pre_balance = 0, deposit = 0, withdraw = 0;
  double margin = 0, frozen_margin = 0, frozen_commission = 0, frozen_cash = 0;
  double commission = 0, close_profit = 0, cash_in = 0;
};

// A figure set for one investor and currency, as qry_funds reports it.
struct FundsView {
  double pre_balance, deposit, withdraw, margin, frozen_margin, frozen_commission, frozen_cash;
  double commission, close_profit, position_profit, cash_in, balance, available, withdraw_quota;
};

// Positions are kept per instrument, side and hedge.
struct PositionKey {
  std::string instrument;
  PosSide side = PosSide::long_side;
  Hedge hedge = Hedge::speculation;
  bool operator<(const PositionKey& o) const noexcept {
    if (instrument != o.instrument) return instrument < o.instrument;
    if (side != o.side) return side < o.side;
    return hedge < o.hedge;
  }
};

struct PositionView {
  std::int64_t total = 0, today = 0, yesterday = 0, frozen = 0, exec_frozen = 0;
  double margin = 0, open_cost = 0, position_profit = 0, close_profit = 0;
};

class Core {
 public:
  explicit Core(CoreSink* sink);
  ~Core();

  // Replaces everything with the scenario (see scenario.cpp for the form).
  // False with *error (line number and reason) when a line is wrong; the
  // core is then left empty.
  bool load_scenario(std::string_view text, std::string* error);
  static const char* default_scenario() noexcept;

  // Front schemes and limits of the loaded scenario.
  struct FrontSetting {
    std::string scheme = "tcp";
  };
  const std::vector<FrontSetting>& fronts() const noexcept;
  int limit_in_flight() const noexcept;
  int limit_queries_per_second() const noexcept;
  const std::string& trading_day() const noexcept;
  std::uint32_t heartbeat_ms() const noexcept;

  std::int64_t open_session(std::int64_t front_id);
  void close_session(std::int64_t session);
  bool session_open(std::int64_t session) const;
  void handle(std::int64_t session, const Frame& request);

  // Control.
  bool set_quote(std::string_view instrument, double last, double bid, double ask, int depth,
                 std::int64_t level_volume);
  bool set_state(std::string_view instrument, InstrumentState state);
  // Fills volume of an active order at price (0: the order's price), as if
  // a counterparty had taken it; false for an unknown or finished order.
  bool fill_order(std::string_view sys_id, std::int64_t volume, double price);
  // The exchange cancels an active order's rest with text as its status message.
  bool reject_order(std::string_view sys_id, std::string_view text);
  // The exchange refuses the investor's next n orders the broker accepts:
  // each one's only return is its rejection, with text as its status message.
  void reject_next_orders(std::string_view investor, int n, std::string_view text);
  void push_bulletin(std::string_view text);
  bool push_trading_notice(std::string_view investor, std::string_view text);
  bool resolve_exec(std::string_view exec_id, bool executed, std::string_view text);
  // A transfer the bank starts: amount > 0 into the broker account, < 0 out.
  bool bank_transfer(std::string_view investor, std::string_view bank_id, double amount);
  // The bank rejects the next n transfers of the investor after accepting them.
  void bank_reject_next(std::string_view investor, int n, std::string_view text);
  // The next margin-monitoring token of the investor is this text (at most
  // 20 bytes on the wire) instead of a made-up one.
  void next_margin_token(std::string_view investor, std::string_view token);
  void add_notice(std::string_view text);
  // Securities accounts: the day's end makes today's buys sellable.
  void securities_day_end();
  // Ends a held exercise (by its entrust number): executed settles it, else
  // it is cancelled; false for an unknown or finished one.
  bool resolve_sec_exercise(std::int64_t entrust_no, bool executed);
  static const char* default_securities_scenario() noexcept;

  // Inspection.
  std::optional<FundsView> funds(std::string_view investor, std::string_view currency = "CNY") const;
  PositionView position(std::string_view investor, std::string_view instrument, PosSide side,
                        Hedge hedge = Hedge::speculation) const;
  const Order* order(std::string_view sys_id) const;
  const Order* order_by_ref(std::int64_t front, std::int64_t session, std::string_view ref) const;
  // The investor's (or securities account's) orders in arrival order.
  std::vector<Order> orders(std::string_view investor) const;
  std::vector<Trade> trades(std::string_view investor) const;
  std::uint64_t private_sequence(std::string_view investor) const;
  std::uint64_t public_sequence() const noexcept;
  // Whether the private and public flows keep their frames for a replay at a
  // later login (on by default; off, a long storm keeps the core's memory
  // flat: a flow's next frame lets go of those it kept, and a replay gives
  // only the frames kept since).
  void set_keep_flows(bool keep) noexcept;
  // Whether fills are kept as trades for the trade queries (on by default;
  // off, a long storm keeps the core's memory flat: each fill still moves
  // positions and funds and goes out as its returns, but the queries, and a
  // securities order's traded money, see only the trades kept before).
  void set_keep_trades(bool keep) noexcept;
  std::string password_of(std::string_view user) const;  // for tests of password changes
  // What the session's client said of itself at authentication and login.
  std::string terminal_info(std::int64_t session) const;
  std::string product_info(std::int64_t session) const;
  struct SecFundsView {
    double cash, frozen, frozen_margin, margin_used, available, buy_quota;
  };
  std::optional<SecFundsView> sec_funds(std::string_view account) const;
  struct HoldingView {
    std::int64_t total = 0, sellable = 0, today = 0, frozen = 0, locked = 0, lock_free = 0;
    double cost = 0;
  };
  HoldingView holding(std::string_view account, std::string_view code) const;
  struct OptionPositionView {
    std::int64_t volume = 0, available = 0, frozen = 0, combined = 0;
    double margin = 0;
  };
  OptionPositionView option_position(std::string_view account, std::string_view contract,
                                     OptionSide side, bool covered) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yz::sim::broker
