// Orders: checks, freezing, matching against the book and the synthetic
// counterparty, fills with their trades, positions and funds, cancels.
#include <algorithm>
#include <cmath>

#include "core_impl.h"

namespace yz::sim::broker {

namespace {

// A tick of zero or less accepts any price. Otherwise the price must be a whole number of ticks
// within 1e-6 of a tick. For example, 3501.2 with tick 0.2 is 17506 steps and is accepted.
bool on_tick(double price, double tick) {
  if (tick <= 0) return true;
  const double steps = price / tick;
  return std::fabs(steps - std::round(steps)) < 1e-6;
}

// At most 12 digits, so the std::stoll in insert_order cannot overflow.
bool is_number(const std::string& s) {
  if (s.empty() || s.size() > 12) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ids as fixed-width digits, so their text order is their numeric order.
std::string padded_id(std::int64_t n) {
  // Eight digits with leading zeros, so 42 becomes "00000042". Past 99999999 the id grows longer
  // and the width is no longer fixed.
  std::string s = std::to_string(n);
  return s.size() >= 8 ? s : std::string(8 - s.size(), '0') + s;
}

// Gives 0 when the underlying is not a known instrument, so a short option's frozen margin is then
// its premium alone.
double underlying_last(const std::map<std::string, Instrument>& all, const Instrument& ins) {
  auto it = all.find(ins.underlying);
  return it == all.end() ? 0.0 : it->second.last;
}

}  // namespace

// A close works on the opposite side: buying to close takes from the short position, and selling
// to close takes from the long.
PosSide Core::Impl::side_of(const Order& o) {
  const bool buy = o.direction == Direction::buy;
  if (o.offset == Offset::open) return buy ? PosSide::long_side : PosSide::short_side;
  return buy ? PosSide::short_side : PosSide::long_side;
}

// Frozen lots are subtracted per day, then exercise-frozen lots from the total. Example: today 5
// with 1 frozen, yesterday 3, frozen_exec 2 gives today 4, yday 3, free 5. Then close_today
// returns 4, close_yesterday 3, and a plain close 5.
std::int64_t Core::Impl::closeable(const InvestorRec& inv, const Order& o) const {
  auto it = inv.positions.find({o.instrument, side_of(o), o.hedge});
  if (it == inv.positions.end()) return 0;
  const Position& p = it->second;
  const std::int64_t today = p.today() - p.frozen_today;
  const std::int64_t yday = p.yesterday() - p.frozen_yesterday;
  // Lots a pending exercise holds are closed by nothing else.
  const std::int64_t free = today + yday - p.frozen_exec;
  switch (o.offset) {
    case Offset::close_today: return std::min(today, free);
    case Offset::close_yesterday: return std::min(yday, free);
    default: return free;
  }
}

// Every refusal before accept returns without changing any state. After that the order is always
// stored, frozen, returned to the investor's private flow and, while still active, matched.
std::int64_t Core::Impl::insert_order(SessionRec& s, InvestorRec& inv, const Frame& f,
                                      std::int32_t request_id, std::string* text,
                                      bool answer_to_session) {
  const std::string instrument = f.get_text(tag::instrument_id);
  auto iit = instruments.find(instrument);
  if (instrument.empty() || iit == instruments.end()) return kErrNoInstrument;
  Instrument& ins = iit->second;
  Order o;
  o.instrument = ins.id;
  o.exchange = ins.exchange;
  o.investor = inv.id;
  o.user = s.user;
  o.front = s.front;
  o.session = s.id;
  o.request_id = request_id;
  // Any direction value other than 1 means buy, and an offset outside 0 to 3 means open.
  o.direction = static_cast<Direction>(f.get_int(tag::direction) == 1 ? 1 : 0);
  const std::int64_t off = f.get_int(tag::offset);
  o.offset = off >= 0 && off <= 3 ? static_cast<Offset>(off) : Offset::open;
  o.price_type = f.get_int(tag::price_type) == 1 ? PriceType::market : PriceType::limit;
  o.time_condition = f.get_int(tag::time_condition) == 1 ? TimeCondition::ioc : TimeCondition::gfd;
  const std::int64_t vc = f.get_int(tag::volume_condition);
  o.volume_condition = vc == 1 ? VolumeCondition::min : vc == 2 ? VolumeCondition::all
                                                                : VolumeCondition::any;
  o.hedge = hedge_of(f);
  o.volume = f.get_int(tag::volume);
  o.min_fill = f.get_int(tag::min_fill_volume);
  o.price = f.get_real(tag::price);
  // The volume limits are checked before anything else about the order.
  if (o.volume <= 0 || o.volume < ins.min_volume || o.volume > ins.max_volume) return kErrBadVolume;
  if (o.volume_condition == VolumeCondition::min && (o.min_fill <= 0 || o.min_fill > o.volume)) {
    return kErrBadVolume;
  }
  if (o.price_type == PriceType::market) {
    // A market order takes what is there and cancels the rest; it freezes
    // at the price limit on its side.
    o.time_condition = TimeCondition::ioc;
    o.price = o.direction == Direction::buy ? (ins.upper > 0 ? ins.upper : ins.last)
                                            : (ins.lower > 0 ? ins.lower : ins.last);
  } else {
    if (!on_tick(o.price, ins.tick) || o.price <= 0) return kErrBadTick;
    if ((ins.upper > 0 && o.price > ins.upper + 1e-9) ||
        (ins.lower > 0 && o.price < ins.lower - 1e-9)) {
      return kErrPriceLimit;
    }
  }
  // Min and all volume conditions act at once: whatever match cannot fill is cancelled and never
  // rests.
  if (o.volume_condition != VolumeCondition::any) o.time_condition = TimeCondition::ioc;
  // The state is checked after the price, so a bad price is refused with its own error even while
  // the instrument is not trading.
  if (ins.state != InstrumentState::continuous) return kErrNotTrading;

  UserRec& u = users.at(s.user);
  o.order_ref = f.get_text(tag::order_ref);
  // The highest numeric reference per user and trading day. An empty reference gets the next one,
  // so with max_ref 7 it becomes "8".
  std::int64_t& max_ref = u.max_ref[trading_day];
  if (o.order_ref.empty()) o.order_ref = std::to_string(max_ref + 1);
  // References need only be unique within one front and session. Another session may reuse the
  // same reference.
  if (orders_of_ref(o.front, o.session, o.order_ref)) return kErrDuplicateRef;

  // The map creates the currency's funds entry if the investor has none, even when the order is
  // then refused.
  Funds& funds = inv.funds[ins.currency];
  const double m = ins.multiplier;
  const double n = static_cast<double>(o.volume);
  if (o.offset == Offset::open) {
    // The money rate on turnover plus a charge per lot. Example: price 4000, 2 lots, multiplier
    // 10, open_money 0.0001, open_volume 3 gives 8 + 6 = 14.
    o.frozen_commission = o.price * n * m * ins.open_money + n * ins.open_volume;
    if (ins.cls == InstrumentClass::option) {
      if (o.direction == Direction::buy) {
        // A bought option freezes its whole premium as cash. A sold option freezes its premium
        // plus the underlying's last price times the margin ratio. Anything else freezes its
        // turnover times the ratio, for example 80000 × 0.1 = 8000.
        o.frozen_cash = o.price * n * m;
      } else {
        o.frozen_margin = (o.price + underlying_last(instruments, ins) * ins.margin_ratio) * n * m;
      }
    } else {
      o.frozen_margin = o.price * n * m * ins.margin_ratio;
    }
    const FundsView v = view(inv, ins.currency, instruments);
    if (o.frozen_margin + o.frozen_commission + o.frozen_cash > v.available + 1e-6) {
      return kErrNoFunds;
    }
  } else {
    if (closeable(inv, o) < o.volume) return kErrNoPosition;
  }

  // Only numeric references raise max_ref, so a text reference never moves the next reference
  // handed out.
  if (is_number(o.order_ref)) max_ref = std::max<std::int64_t>(max_ref, std::stoll(o.order_ref));
  accept(o, padded_id(next_order++), "报单已提交");
  if (o.offset == Offset::open) {
    funds.frozen_margin += o.frozen_margin;
    funds.frozen_commission += o.frozen_commission;
    funds.frozen_cash += o.frozen_cash;
  } else {
    Position& p = inv.positions[{o.instrument, side_of(o), o.hedge}];
    std::int64_t want = o.volume;
    // A plain close freezes yesterday's free lots first and today's for the rest. Closing 5 with 3
    // free yesterday freezes 3 and 2. closeable has already checked that today's lots cover the
    // rest.
    if (o.offset != Offset::close_today) {
      const std::int64_t y = std::min(want, p.yesterday() - p.frozen_yesterday);
      o.frozen_yesterday = y;
      p.frozen_yesterday += y;
      want -= y;
    }
    o.frozen_today = want;
    p.frozen_today += want;
  }
  Order& placed = store_order(std::move(o));
  // Each pending exchange reject is used up by one order. The order is still stored and kept under
  // its reference, but everything it froze is released and it is never matched.
  if (inv.exchange_rejects > 0) {
    // The exchange refuses it at once: its one return tells the rejection.
    --inv.exchange_rejects;
    release_frozen(placed, placed.left());
    placed.submit = SubmitStatus::rejected;
    placed.status = OrderStatus::rejected;
    placed.status_msg = inv.exchange_reject_text;
  }
  // Only the session gets the answer when asked. The private flow gets the order's return either
  // way, before any fills from match.
  if (answer_to_session) {
    Frame r = order_frame(placed);
    Frame req(Kind::order_insert, request_id);
    answer(s.id, req, std::move(r));
  }
  to_private(inv.id, order_frame(placed));
  (void)text;
  if (placed.active()) match(placed);
  return kErrNone;
}

void Core::Impl::accept(Order& o, std::string sys_id, const char* status_msg) {
  o.seq = next_seq++;
  o.sys_id = std::move(sys_id);
  o.insert_time = now_time();
  o.status = OrderStatus::pending;
  o.submit = SubmitStatus::accepted;
  o.status_msg = status_msg;
}

// Order pointers kept in the investor's list, in orders_by_ref and in book_places stay valid as
// this map grows, because unordered_map does not move its elements on rehash.
Order& Core::Impl::store_order(Order o) {
  const std::string id = o.sys_id;
  Order& placed = orders.insert_or_assign(id, std::move(o)).first->second;
  investors.at(placed.investor).orders.push_back(&placed);
  orders_by_ref[{placed.front, placed.session, placed.order_ref}].push_back(&placed);
  return placed;
}

const std::vector<Order*>* Core::Impl::orders_of_ref(std::int64_t front, std::int64_t session,
                                                     const std::string& ref) const {
  auto it = orders_by_ref.find({front, session, ref});
  return it == orders_by_ref.end() ? nullptr : &it->second;
}

// The level is created on first use. The insert walks back past any later sequences, so each queue
// stays in sequence order, and the level's left gains the order's unfilled lots.
void Core::Impl::rest(Order& o) {
  PriceLevels& side = books[o.instrument].of(o.direction);
  auto level = side.try_emplace(o.price).first;
  std::list<Order*>& queue = level->second.queue;
  // Orders rest as they arrive, so this is the back but for a later one.
  auto at = queue.end();
  while (at != queue.begin() && (*std::prev(at))->seq > o.seq) --at;
  book_places[&o] = {&side, level, queue.insert(at, &o)};
  level->second.left += o.left();
}

// An order that is not resting, such as an incoming order during match, is skipped. An order that
// is now fully filled leaves its level; leave_book then subtracts its zero remaining lots.
void Core::Impl::filled_in_book(Order& o, std::int64_t n) {
  auto it = book_places.find(&o);
  if (it == book_places.end()) return;
  it->second.level->second.left -= n;
  if (o.left() == 0) leave_book(o);
}

// The remaining lots are taken out before erasing. An emptied level is removed, so every level in
// a book holds at least one order, which best_real's queue.front() depends on.
void Core::Impl::leave_book(Order& o) {
  auto it = book_places.find(&o);
  if (it == book_places.end()) return;
  BookPlace& p = it->second;
  PriceLevel& level = p.level->second;
  level.left -= o.left();
  level.queue.erase(p.at);
  if (level.queue.empty()) p.side->erase(p.level);
  book_places.erase(it);
}

// Called before traded grows, so left() still includes the n lots. Open orders release a pro-rata
// share of each frozen sum: n 1 of 4 left with 800 margin frozen releases 200. When nothing is
// left, the whole remainder is released.
void Core::Impl::release_frozen(Order& o, std::int64_t n) {
  if (sec_release(o, n)) return;
  InvestorRec& inv = investors.at(o.investor);
  const Instrument& ins = instruments.at(o.instrument);
  if (o.offset == Offset::open) {
    Funds& funds = inv.funds[ins.currency];
    const double share = o.left() > 0 ? static_cast<double>(n) / static_cast<double>(o.left()) : 1.0;
    const double fm = o.frozen_margin * share, fc = o.frozen_commission * share,
                 fx = o.frozen_cash * share;
    o.frozen_margin -= fm;
    o.frozen_commission -= fc;
    o.frozen_cash -= fx;
    funds.frozen_margin -= fm;
    funds.frozen_commission -= fc;
    funds.frozen_cash -= fx;
  } else {
    Position& p = inv.positions[{o.instrument, side_of(o), o.hedge}];
    const std::int64_t y = std::min(n, o.frozen_yesterday);
    o.frozen_yesterday -= y;
    p.frozen_yesterday -= y;
    const std::int64_t t = std::min(n - y, o.frozen_today);
    o.frozen_today -= t;
    // Closes give back yesterday lots first, then today's, matching how insert_order froze them.
    p.frozen_today -= t;
  }
}

// Both sides share one trade id, time and price. The incoming order is applied and taken off the
// book before its counterparty.
void Core::Impl::fill(Order& o, std::int64_t n, double price, Order* counter) {
  const std::string trade_id = padded_id(next_trade++);
  const std::string time = now_time();
  auto apply = [&](Order& x) {
    InvestorRec& inv = investors.at(x.investor);
    const Instrument& ins = instruments.at(x.instrument);
    Funds& funds = inv.funds[ins.currency];
    const double m = ins.multiplier;
    // Which lots a close takes: the frozen yesterday lots first.
    const std::int64_t from_yday = x.offset == Offset::open ? 0 : std::min(n, x.frozen_yesterday);
    release_frozen(x, n);
    x.traded += n;
    Position& pos = inv.positions[{x.instrument, side_of(x), x.hedge}];
    const double dn = static_cast<double>(n);
    const bool option = ins.cls == InstrumentClass::option;
    if (sec_fill(x, n, price)) {
      // A securities account settles in cash and holdings (securities.cpp).
    } else if (x.offset == Offset::open) {
      PositionLot lot;
      lot.trade_id = trade_id;
      lot.open_date = trading_day;
      lot.today = true;
      lot.open_price = price;
      lot.volume = n;
      funds.commission += price * dn * m * ins.open_money + dn * ins.open_volume;
      if (option) {
        if (x.direction == Direction::buy) {
          // The option buyer pays the premium in cash. The seller receives it and posts margin in
          // the lot.
          funds.cash_in -= price * dn * m;
        } else {
          funds.cash_in += price * dn * m;
          lot.margin = (price + underlying_last(instruments, ins) * ins.margin_ratio) * dn * m;
        }
      } else {
        lot.margin = price * dn * m * ins.margin_ratio;
      }
      funds.margin += lot.margin;
      pos.lots.push_back(lot);
    } else {
      const double sign = side_of(x) == PosSide::long_side ? 1.0 : -1.0;
      // Walks the lots in their stored order and takes k lots of the given day. Margin is released
      // pro rata to the lots taken. Closing 2 lots of a long opened at 100 at a price of 105 with
      // multiplier 10 books a profit of +100.
      auto take = [&](bool today, std::int64_t k) {
        for (PositionLot& l : pos.lots) {
          if (k == 0) break;
          if (l.today != today || l.volume == 0) continue;
          const std::int64_t t = std::min(k, l.volume);
          const double dt = static_cast<double>(t);
          const double released = l.margin * dt / static_cast<double>(l.volume);
          l.margin -= released;
          l.volume -= t;
          funds.margin -= released;
          if (option) {
            // Closing a long option sells it for cash, and closing a short one pays to buy it
            // back.
            funds.cash_in += (side_of(x) == PosSide::long_side ? 1.0 : -1.0) * price * dt * m;
          } else {
            const double profit = sign * (price - l.open_price) * dt * m;
            funds.close_profit += profit;
            pos.close_profit += profit;
          }
          funds.commission += today ? price * dt * m * ins.close_today_money + dt * ins.close_today_volume
                                    : price * dt * m * ins.close_money + dt * ins.close_volume;
          k -= t;
        }
      };
      take(false, from_yday);
      take(true, n - from_yday);
      // Lots that are now empty are dropped, so the lot list holds only open volume.
      pos.lots.erase(std::remove_if(pos.lots.begin(), pos.lots.end(),
                                    [](const PositionLot& l) { return l.volume == 0; }),
                     pos.lots.end());
    }
    x.status = x.left() == 0 ? OrderStatus::filled : OrderStatus::part_queued;
    x.status_msg = x.left() == 0 ? "全部成交" : "部分成交";
    Trade t;
    t.trade_id = trade_id;
    t.sys_id = x.sys_id;
    t.investor = x.investor;
    t.user = x.user;
    t.instrument = x.instrument;
    t.exchange = x.exchange;
    t.order_ref = x.order_ref;
    t.time = time;
    t.direction = x.direction;
    t.offset = x.offset;
    t.hedge = x.hedge;
    t.price = price;
    t.volume = n;
    // Trades are indexed only when kept, while the private trade and order returns are sent either
    // way.
    if (keep_trades) {
      trades.push_back(t);
      inv.trades.push_back(trades.size() - 1);
      if (auto so = sec.orders.find(x.sys_id); so != sec.orders.end()) so->second.trades.push_back(trades.size() - 1);
    }
    to_private(x.investor, trade_frame(t));
    to_private(x.investor, order_frame(x));
  };
  apply(o);
  filled_in_book(o, n);
  if (counter) {
    apply(*counter);
    filled_in_book(*counter, n);
  }
}

// Leaves the book before releasing, since leave_book subtracts the lots still left from the level.
void Core::Impl::finish_rest(Order& o, OrderStatus cancelled_status, std::string_view msg) {
  leave_book(o);
  release_frozen(o, o.left());
  o.status = cancelled_status;
  o.status_msg.assign(msg);
  to_private(o.investor, order_frame(o));
}

// Matches against the resting book and the instrument's synthetic quote, then cancels what an IOC
// leaves or rests the remainder.
void Core::Impl::match(Order& o) {
  Instrument& ins = instruments.at(o.instrument);
  const bool buy = o.direction == Direction::buy;
  auto acceptable = [&](double p) { return buy ? p <= o.price + 1e-9 : p >= o.price - 1e-9; };
  std::map<double, std::int64_t>& synth = buy ? ins.synthetic_asks : ins.synthetic_bids;
  const PriceLevels& counters = books[o.instrument].of(buy ? Direction::sell : Direction::buy);

  // Best counter: real resting orders at the best price by time, before the
  // synthetic quote at the same price.
  auto best_real = [&]() -> Order* {
    if (counters.empty() || !acceptable(counters.begin()->first)) return nullptr;
    return counters.begin()->second.queue.front();
  };
  // A linear scan for the best usable synthetic price: the lowest ask for a buy, the highest bid
  // for a sell. Levels with no volume are skipped.
  auto best_synth = [&]() -> std::map<double, std::int64_t>::iterator {
    auto best = synth.end();
    for (auto it = synth.begin(); it != synth.end(); ++it) {
      if (it->second <= 0 || !acceptable(it->first)) continue;
      if (best == synth.end() || (buy ? it->first < best->first : it->first > best->first)) best = it;
    }
    return best;
  };

  // Counts the reachable volume first, so an order that cannot be filled to its need is cancelled
  // with no fill at all.
  if (o.volume_condition != VolumeCondition::any) {
    const std::int64_t need = o.volume_condition == VolumeCondition::all ? o.volume : o.min_fill;
    std::int64_t there = 0;
    // The levels are best first: the first one out of reach ends the count.
    for (auto it = counters.begin(); it != counters.end() && there < need && acceptable(it->first); ++it) {
      there += it->second.left;
    }
    for (auto& [p, v] : synth) {
      if (v > 0 && acceptable(p)) there += v;
    }
    if (there < need) {
      finish_rest(o, OrderStatus::cancelled, "成交量不足，已撤单");
      return;
    }
  }

  while (o.left() > 0) {
    Order* real = best_real();
    auto sy = best_synth();
    // At the same price a resting order goes before the synthetic quote.
    const bool take_real =
        real && (sy == synth.end() || (buy ? real->price <= sy->first : real->price >= sy->first));
    if (take_real) {
      const std::int64_t n = std::min(o.left(), real->left());
      fill(o, n, real->price, real);
    } else if (sy != synth.end()) {
      const std::int64_t n = std::min(o.left(), sy->second);
      sy->second -= n;
      ins.last = sy->first;
      fill(o, n, sy->first, nullptr);
    } else {
      break;
    }
    // The last price follows each fill, whether against the book or the synthetic quote.
    if (take_real) ins.last = real->price;
  }
  if (o.left() == 0) return;
  if (o.time_condition == TimeCondition::ioc) {
    finish_rest(o, o.traded > 0 ? OrderStatus::part_cancelled : OrderStatus::cancelled, "已撤单");
    return;
  }
  const OrderStatus resting = o.traded > 0 ? OrderStatus::part_queued : OrderStatus::queued;
  // A partly filled order already had its return sent by fill, so only a new unfilled queued order
  // gets a return here.
  if (o.status != resting || o.traded == 0) {
    o.status = resting;
    o.status_msg = o.traded > 0 ? "部分成交" : "未成交";
    to_private(o.investor, order_frame(o));
  }
  rest(o);
}

// Takes resting orders oldest first and fills them against the synthetic quotes as they now stand,
// skipping any order that has already left the book.
void Core::Impl::sweep_book(const std::string& instrument) {
  std::vector<Order*> resting;
  auto book = books.find(instrument);
  if (book == books.end()) return;
  for (const PriceLevels* side : {&book->second.bids, &book->second.asks}) {
    for (const auto& [price, level] : *side) {
      resting.insert(resting.end(), level.queue.begin(), level.queue.end());
    }
  }
  std::sort(resting.begin(), resting.end(), [](Order* a, Order* b) { return a->seq < b->seq; });
  Instrument& ins = instruments.at(instrument);
  for (Order* o : resting) {
    if (!book_places.count(o)) continue;
    const bool buy = o->direction == Direction::buy;
    std::map<double, std::int64_t>& synth = buy ? ins.synthetic_asks : ins.synthetic_bids;
    for (auto& [p, v] : synth) {
      if (o->left() == 0) break;
      if (v <= 0 || (buy ? p > o->price + 1e-9 : p < o->price - 1e-9)) continue;
      const std::int64_t n = std::min(o->left(), v);
      v -= n;
      ins.last = p;
      fill(*o, n, p, nullptr);
    }
  }
}

// Looks first by sys id, then by reference. A missing front or session defaults to the caller's
// own, or to 0 without a session. Orders of other investors are never chosen.
std::int64_t Core::Impl::cancel_order(SessionRec* s, InvestorRec& inv, const Frame& f) {
  Order* o = nullptr;
  const std::string sys = f.get_text(tag::order_sys_id);
  if (!sys.empty()) {
    auto it = orders.find(sys);
    if (it != orders.end() && it->second.investor == inv.id) o = &it->second;
  } else {
    const std::int64_t front = f.get_int(tag::front_id, s ? s->front : 0);
    const std::int64_t session = f.get_int(tag::session_id, s ? s->id : 0);
    // The last of the investor's orders with the reference.
    if (const std::vector<Order*>* same = orders_of_ref(front, session, f.get_text(tag::order_ref))) {
      for (Order* x : *same) {
        if (x->investor == inv.id) o = x;
      }
    }
  }
  if (!o) return kErrNoOrder;
  // A finished order cannot be cancelled. A partly filled one ends as part_cancelled.
  if (!o->active()) return kErrOrderDone;
  finish_rest(*o, o->traded > 0 ? OrderStatus::part_cancelled : OrderStatus::cancelled, "已撤单");
  return kErrNone;
}

// On refusal the session gets an error answer, and the investor's private flow gets the request's
// own fields with the error added.
void Core::Impl::on_order_insert(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  std::string text;
  const std::int64_t err = insert_order(*s, *inv, f, f.request_id, &text, true);
  if (err == kErrNone) return;
  answer_error(sid, f, err);
  Frame ret = f;
  ret.kind = Kind::ret_order_insert_error;
  ret.set(tag::investor_id, inv->id);
  ret.set(tag::error_id, err).set(tag::error_msg, error_text(err));
  to_private(inv->id, std::move(ret));
}

void Core::Impl::on_order_action(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  const std::int64_t err = cancel_order(s, *inv, f);
  if (err == kErrNone) {
    Frame r;
    r.add(tag::investor_id, inv->id).add(tag::order_ref, f.get_text(tag::order_ref));
    r.add(tag::order_sys_id, f.get_text(tag::order_sys_id));
    answer(sid, f, std::move(r));
    return;
  }
  answer_error(sid, f, err);
  Frame ret = f;
  ret.kind = Kind::ret_order_action_error;
  ret.set(tag::investor_id, inv->id);
  ret.set(tag::error_id, err).set(tag::error_msg, error_text(err));
  to_private(inv->id, std::move(ret));
}

// Opening: floor(available / per-lot cost), clamped to 0 up to max_volume. Example: available
// 100000, price 4000, multiplier 10, ratio 0.1, open_money 0.0001, open_volume 3 gives per lot
// 4004 + 3 = 4007, so 24. Closing: the closeable lots.
void Core::Impl::on_query_max_volume(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  auto iit = instruments.find(f.get_text(tag::instrument_id));
  if (iit == instruments.end()) return answer_error(sid, f, kErrNoInstrument);
  const Instrument& ins = iit->second;
  Order probe;
  probe.instrument = ins.id;
  probe.hedge = hedge_of(f);
  probe.direction = f.get_int(tag::direction) == 1 ? Direction::sell : Direction::buy;
  const std::int64_t off = f.get_int(tag::offset);
  probe.offset = off >= 0 && off <= 3 ? static_cast<Offset>(off) : Offset::open;
  std::int64_t n = 0;
  if (probe.offset == Offset::open) {
    // Without a price in the request, the last price is used.
    const double price = f.has(tag::price) ? f.get_real(tag::price) : ins.last;
    double per_lot = price * ins.multiplier * (ins.margin_ratio + ins.open_money) + ins.open_volume;
    if (ins.cls == InstrumentClass::option && probe.direction == Direction::buy) {
      per_lot = price * ins.multiplier * (1 + ins.open_money) + ins.open_volume;
    }
    const FundsView v = view(*inv, ins.currency, instruments);
    // A zero or negative per-lot cost allows up to max_volume.
    n = per_lot > 0 ? static_cast<std::int64_t>(std::floor(v.available / per_lot + 1e-9)) : ins.max_volume;
    n = std::clamp<std::int64_t>(n, 0, ins.max_volume);
  } else {
    n = closeable(*inv, probe);
  }
  Frame r;
  r.add(tag::investor_id, inv->id).add(tag::instrument_id, ins.id);
  r.add(tag::direction, static_cast<std::int64_t>(probe.direction));
  r.add(tag::offset, static_cast<std::int64_t>(probe.offset)).add(tag::max_volume, n);
  answer(sid, f, std::move(r));
}

}  // namespace yz::sim::broker
