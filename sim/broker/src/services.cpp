// Queries, parked orders, exercise orders, settlement and notices, banks.
#include <algorithm>
#include <cmath>

#include "core_impl.h"

namespace yz::sim::broker {

namespace {

// Long texts (statements) go out in pieces of this many bytes, one record
// each, cut only between GBK characters.
constexpr std::size_t kTextPiece = 500;

// Splits a text into pieces of at most kTextPiece bytes, treating any byte of 0x81 or above as the
// lead of a two-byte character; an empty text gives no pieces.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + kTextPiece);
    // Only a cut before the text's end needs checking. Walking from at, which is always a
    // character start, i lands on end unless the last character straddles it; e.g. with at 0 and a
    // lead byte at 499, i jumps from 499 to 501, so end becomes 499 and that character opens the
    // next piece.
    if (end < text.size()) {
      // Step back off a lead byte so a double-byte character stays whole.
      std::size_t i = at;
      while (i < end) i += static_cast<unsigned char>(text[i]) >= 0x81 ? 2 : 1;
      if (i > end) end = i - 2;
    }
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

// Maps a request kind to its route by a linear search of a static table; several kinds share one
// server, which then branches on q.f.kind. The boolean marks reference data that on_query serves
// without a login, so those servers must not touch q.s. Unknown kinds give nullptr.
const Core::Impl::QueryRoute* Core::Impl::query_route(Kind kind) {
  static const QueryRoute kRoutes[] = {
      {Kind::qry_exchange, true, &Core::Impl::query_exchange},
      {Kind::qry_product, true, &Core::Impl::query_product},
      {Kind::qry_instrument, true, &Core::Impl::query_instrument},
      {Kind::qry_instrument_status, true, &Core::Impl::query_instrument},
      {Kind::qry_depth, true, &Core::Impl::query_instrument},
      {Kind::qry_order, false, &Core::Impl::query_order},
      {Kind::qry_trade, false, &Core::Impl::query_trade},
      {Kind::qry_position, false, &Core::Impl::query_position},
      {Kind::qry_position_detail, false, &Core::Impl::query_position},
      {Kind::qry_funds, false, &Core::Impl::query_funds},
      {Kind::qry_investor, false, &Core::Impl::query_investor},
      {Kind::qry_trading_code, false, &Core::Impl::query_trading_code},
      {Kind::qry_margin_rate, false, &Core::Impl::query_margin_rate},
      {Kind::qry_commission_rate, false, &Core::Impl::query_margin_rate},
      {Kind::qry_settlement, false, &Core::Impl::query_settlement},
      {Kind::qry_settlement_confirm, false, &Core::Impl::query_settlement_confirm},
      {Kind::qry_notice, false, &Core::Impl::query_notice},
      {Kind::qry_trading_notice, false, &Core::Impl::query_trading_notice},
      {Kind::qry_parked_order, false, &Core::Impl::query_parked_order},
      {Kind::qry_parked_action, false, &Core::Impl::query_parked_order},
      {Kind::qry_exec_order, false, &Core::Impl::query_exec_order},
      {Kind::qry_bank_account, false, &Core::Impl::query_bank_account},
      {Kind::qry_transfer_bank, false, &Core::Impl::query_bank_account},
      {Kind::qry_transfer_serial, false, &Core::Impl::query_transfer_serial},
      {Kind::qry_margin_token, false, &Core::Impl::query_margin_token},
  };
  for (const QueryRoute& r : kRoutes)
    if (r.kind == kind) return &r;
  return nullptr;
}

// The investors of the session's user that a query asks for: every one of them when the request
// carries no investor_id, else only the matching one. Ids the user lists but that have no record
// are skipped, so an unknown or foreign id yields an empty list and hence no records rather than
// an error.
std::vector<InvestorRec*> Core::Impl::investors_asked(const Query& q) {
  std::vector<InvestorRec*> out;
  const UserRec& u = users.at(q.s->user);
  const std::string want = q.f.get_text(tag::investor_id);
  for (const std::string& id : u.investors) {
    if (!want.empty() && want != id) continue;
    auto it = investors.find(id);
    if (it != investors.end()) out.push_back(&it->second);
  }
  return out;
}

// Every investor of the session's user, ignoring any investor_id in the request; query_investor
// uses it for users whose list_investors flag is set.
std::vector<InvestorRec*> Core::Impl::investors_of_user(const Query& q) {
  std::vector<InvestorRec*> out;
  for (const std::string& id : users.at(q.s->user).investors) {
    auto it = investors.find(id);
    if (it != investors.end()) out.push_back(&it->second);
  }
  return out;
}

// Dispatches a query: the login is checked first unless the route is reference data, so an unknown
// kind from a session without a login goes through logged_in before it can get kErrBadRequest. For
// reference routes s stays null. The server fills recs and answer_records sends them, possibly
// none, as the reply.
void Core::Impl::on_query(std::int64_t sid, const Frame& f) {
  const QueryRoute* route = query_route(f.kind);
  SessionRec* s = nullptr;
  if (!route || !route->reference) {
    s = logged_in(sid, f);
    if (!s) return;
  }
  if (!route) return answer_error(sid, f, kErrBadRequest);
  const Query q{f, s, f.get_text(tag::instrument_id), f.get_text(tag::exchange_id)};
  std::vector<Frame> recs;
  (this->*route->serve)(q, recs);
  answer_records(sid, f, std::move(recs));
}

// Lists exchanges, filtered by the request's exchange id when given.
void Core::Impl::query_exchange(const Query& q, std::vector<Frame>& recs) {
  for (const auto& [id, name] : exchanges) {
    if (!q.exchange.empty() && q.exchange != id) continue;
    recs.push_back(Frame().add(tag::exchange_id, id).add(tag::exchange_name, name));
  }
}

// Lists products, filtered by product id when given; each product value holds its exchange id
// first and its name second.
void Core::Impl::query_product(const Query& q, std::vector<Frame>& recs) {
  for (const auto& [id, p] : products) {
    if (!q.f.get_text(tag::product_id).empty() && q.f.get_text(tag::product_id) != id) continue;
    recs.push_back(Frame().add(tag::product_id, id).add(tag::exchange_id, p.first)
                       .add(tag::product_name, p.second));
  }
}

// Serves three kinds from the instrument table, each filtered by instrument and exchange when
// given: the full instrument record, its trading state, or a one-level depth quote.
void Core::Impl::query_instrument(const Query& q, std::vector<Frame>& recs) {
  for (const auto& [id, ins] : instruments) {
    if (!q.instrument.empty() && q.instrument != id) continue;
    if (!q.exchange.empty() && q.exchange != ins.exchange) continue;
    if (q.f.kind == Kind::qry_instrument) {
      recs.push_back(instrument_frame(ins));
    } else if (q.f.kind == Kind::qry_instrument_status) {
      recs.push_back(Frame().add(tag::instrument_id, id).add(tag::exchange_id, ins.exchange)
                         .add(tag::instrument_state, static_cast<std::int64_t>(ins.state)));
    } else {
      Frame d;
      d.add(tag::instrument_id, id).add(tag::exchange_id, ins.exchange);
      d.add_real(tag::last_price, ins.last).add_real(tag::upper_limit, ins.upper);
      d.add_real(tag::lower_limit, ins.lower).add_real(tag::pre_settlement_price, ins.pre_settlement);
      // The best bid is the highest price among the synthetic bids and the best ask the lowest
      // among the asks; each pair holds a price then a volume. An empty side leaves its price and
      // volume out of the record.
      auto bid = std::max_element(ins.synthetic_bids.begin(), ins.synthetic_bids.end(),
                                  [](auto& a, auto& b) { return a.first < b.first; });
      auto ask = std::min_element(ins.synthetic_asks.begin(), ins.synthetic_asks.end(),
                                  [](auto& a, auto& b) { return a.first < b.first; });
      if (bid != ins.synthetic_bids.end()) {
        d.add_real(tag::bid_price, bid->first).add(tag::bid_volume, bid->second);
      }
      if (ask != ins.synthetic_asks.end()) {
        d.add_real(tag::ask_price, ask->first).add(tag::ask_volume, ask->second);
      }
      recs.push_back(std::move(d));
    }
  }
}

// Returns the orders of each asked investor, filtered by instrument when given.
void Core::Impl::query_order(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const Order* o : inv->orders) {
      if (q.instrument.empty() || o->instrument == q.instrument) recs.push_back(order_frame(*o));
    }
  }
}

// An investor's trades are indices into the core's day list of trades.
void Core::Impl::query_trade(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (std::size_t i : inv->trades) {
      const Trade& t = trades[i];
      if (q.instrument.empty() || t.instrument == q.instrument) recs.push_back(trade_frame(t));
    }
  }
}

// Serves both position summaries and per-lot details; instruments.at throws if a position names an
// instrument not in the table.
void Core::Impl::query_position(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const auto& entry : inv->positions) {
      const auto& key = entry.first;
      const Position& pos = entry.second;
      if (!q.instrument.empty() && key.instrument != q.instrument) continue;
      const Instrument& ins = instruments.at(key.instrument);
      // Details give one record per open lot and skip the summary, including lots of positions the
      // summary would leave out.
      if (q.f.kind == Kind::qry_position_detail) {
        const double sign = key.side == PosSide::long_side ? 1.0 : -1.0;
        for (const PositionLot& l : pos.lots) {
          Frame d;
          d.add(tag::investor_id, inv->id).add(tag::instrument_id, key.instrument);
          d.add(tag::exchange_id, ins.exchange);
          d.add(tag::direction, key.side == PosSide::long_side ? 0 : 1);
          d.add(tag::trade_id, l.trade_id).add(tag::open_date, l.open_date);
          d.add(tag::hedge, static_cast<std::int64_t>(key.hedge));
          d.add_real(tag::open_price, l.open_price).add(tag::volume, l.volume);
          d.add_real(tag::margin, std::round(l.margin * 100) / 100);
          // Floating profit of a lot is signed by side; e.g. a long lot of 2 opened at 100 with
          // last 105 and multiplier 10 gives 100, the short side -100. Option lots always show 0.
          // Money is rounded to cents as round(x*100)/100.
          const double pp = ins.cls == InstrumentClass::option
                                ? 0.0
                                : sign * (ins.last - l.open_price) * static_cast<double>(l.volume) *
                                      ins.multiplier;
          d.add_real(tag::position_profit, std::round(pp * 100) / 100);
          recs.push_back(std::move(d));
        }
        continue;
      }
      // A position with nothing held and no close profit is left out of the summary.
      if (pos.total() == 0 && pos.close_profit == 0) continue;
      const PositionView v = position_view(pos, ins, key.side);
      Frame p;
      p.add(tag::investor_id, inv->id).add(tag::instrument_id, key.instrument);
      p.add(tag::exchange_id, ins.exchange);
      p.add(tag::direction, key.side == PosSide::long_side ? 0 : 1);
      p.add(tag::position, v.total).add(tag::today_position, v.today);
      p.add(tag::yesterday_position, v.yesterday).add(tag::frozen_volume, v.frozen);
      p.add(tag::hedge, static_cast<std::int64_t>(key.hedge)).add(tag::exec_frozen, v.exec_frozen);
      p.add_real(tag::margin, std::round(v.margin * 100) / 100);
      p.add_real(tag::open_cost, std::round(v.open_cost * 100) / 100);
      // The position cost is reported with the same value as the open cost.
      p.add_real(tag::position_cost, std::round(v.open_cost * 100) / 100);
      p.add_real(tag::position_profit, std::round(v.position_profit * 100) / 100);
      p.add_real(tag::close_profit, std::round(v.close_profit * 100) / 100);
      p.add(tag::trading_day, trading_day);
      recs.push_back(std::move(p));
    }
  }
}

// With a currency in the request, one record per investor for that currency; otherwise one per
// currency the investor has funds in.
void Core::Impl::query_funds(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    const std::string cur = q.f.get_text(tag::currency);
    if (!cur.empty()) {
      recs.push_back(funds_frame(*inv, cur));
      continue;
    }
    for (const auto& [c, fund] : inv->funds) recs.push_back(funds_frame(*inv, c));
  }
}

void Core::Impl::query_investor(const Query& q, std::vector<Frame>& recs) {
  // Users with list_investors set see all their investors whatever id the request names; others
  // get the usual investor_id filter.
  for (InvestorRec* inv : users.at(q.s->user).list_investors ? investors_of_user(q) : investors_asked(q)) {
    recs.push_back(Frame().add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id)
                       .add(tag::investor_name, inv->name).add(tag::identity, inv->identity));
  }
}

void Core::Impl::query_trading_code(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const auto& [ex, code] : inv->trading_codes) {
      if (!q.exchange.empty() && q.exchange != ex) continue;
      // The client type is always reported as 1.
      recs.push_back(Frame().add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id)
                         .add(tag::exchange_id, ex).add(tag::trading_code, code)
                         .add(tag::client_type, 1));
    }
  }
}

// One record per asked investor and instrument; the margin kind gives the instrument's margin
// ratio, the commission kind its open, close and close-today rates by money and by volume. The
// rates come from the instrument, so every investor sees the same figures.
void Core::Impl::query_margin_rate(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const auto& [id, ins] : instruments) {
      if (!q.instrument.empty() && q.instrument != id) continue;
      Frame r;
      r.add(tag::investor_id, inv->id).add(tag::instrument_id, id).add(tag::exchange_id, ins.exchange);
      if (q.f.kind == Kind::qry_margin_rate) {
        r.add_real(tag::margin_ratio, ins.margin_ratio);
      } else {
        r.add_real(tag::open_ratio_money, ins.open_money).add_real(tag::open_ratio_volume, ins.open_volume);
        r.add_real(tag::close_ratio_money, ins.close_money).add_real(tag::close_ratio_volume, ins.close_volume);
        r.add_real(tag::close_today_ratio_money, ins.close_today_money);
        r.add_real(tag::close_today_ratio_volume, ins.close_today_volume);
      }
      recs.push_back(std::move(r));
    }
  }
}

// Each statement, optionally only the asked trading day's, is cut by pieces into records numbered
// from 1 afresh for each day.
void Core::Impl::query_settlement(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    const std::string day = q.f.get_text(tag::trading_day);
    for (const auto& [d, text] : inv->statements) {
      if (!day.empty() && day != d) continue;
      std::int64_t n = 0;
      for (const std::string& piece : pieces(text)) {
        recs.push_back(Frame().add(tag::investor_id, inv->id).add(tag::trading_day, d)
                           .add(tag::sequence_no, ++n).add(tag::content, piece));
      }
    }
  }
}

// Investors who never confirmed a statement give no record.
void Core::Impl::query_settlement_confirm(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    if (inv->confirm_date.empty()) continue;
    recs.push_back(Frame().add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id)
                       .add(tag::confirm_date, inv->confirm_date)
                       .add(tag::confirm_time, inv->confirm_time));
  }
}

// Public notices are the same for every caller; the query's fields are ignored and records are
// numbered from 1.
void Core::Impl::query_notice(const Query&, std::vector<Frame>& recs) {
  std::int64_t n = 0;
  for (const std::string& text : notices) {
    recs.push_back(Frame().add(tag::sequence_no, ++n).add(tag::content, text));
  }
}

// Trading notices are per investor, numbered from 1 for each one.
void Core::Impl::query_trading_notice(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    std::int64_t n = 0;
    for (const std::string& text : inv->trading_notices) {
      recs.push_back(Frame().add(tag::investor_id, inv->id).add(tag::sequence_no, ++n)
                         .add(tag::content, text));
    }
  }
}

// Parked orders and parked actions share this server; the query kind picks which flag must match.
// Every status is listed, sent and removed ones included. Each record is the stored request with
// its kind rewritten and the parked id, status and error fields set.
void Core::Impl::query_parked_order(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const auto& [id, p] : parked) {
      if (p.investor != inv->id || p.action != (q.f.kind == Kind::qry_parked_action)) continue;
      Frame r = p.request;
      r.kind = Kind::qry_parked_order;
      r.set(tag::parked_id, id).set(tag::investor_id, p.investor);
      r.set(tag::parked_status, static_cast<std::int64_t>(p.status));
      r.set(tag::error_id, p.error_id).set(tag::error_msg, p.error_msg);
      recs.push_back(std::move(r));
    }
  }
}

// Lists every exercise or abandon request of the asked investors, whatever its status.
void Core::Impl::query_exec_order(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const auto& [id, e] : execs) {
      if (e.investor != inv->id) continue;
      recs.push_back(Frame().add(tag::exec_id, id).add(tag::investor_id, e.investor)
                         .add(tag::instrument_id, e.instrument).add(tag::exchange_id, e.exchange)
                         .add(tag::order_ref, e.ref).add(tag::volume, e.volume)
                         .add(tag::exec_status, static_cast<std::int64_t>(e.status))
                         .add(tag::status_msg, e.status_msg).add(tag::insert_time, e.insert_time)
                         .add(tag::hedge, static_cast<std::int64_t>(e.hedge))
                         .add(tag::exec_action, static_cast<std::int64_t>(e.action)));
    }
  }
}

// Both bank queries share this server, filtered by bank id when given; the bank-account kind adds
// the investor, account, identity and currency fields, the transfer-bank kind gives only the
// bank's id, branch and name.
void Core::Impl::query_bank_account(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const BankAccountRec& b : inv->banks) {
      if (!q.f.get_text(tag::bank_id).empty() && q.f.get_text(tag::bank_id) != b.bank_id) continue;
      Frame r;
      r.add(tag::bank_id, b.bank_id).add(tag::bank_branch, b.branch).add(tag::bank_name, b.name);
      if (q.f.kind == Kind::qry_bank_account) {
        r.add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id);
        r.add(tag::account_id, inv->id).add(tag::investor_name, inv->name);
        r.add(tag::identity, inv->identity).add(tag::trading_day, trading_day);
        r.add(tag::bank_account, b.account).add(tag::currency, b.currency);
      }
      recs.push_back(std::move(r));
    }
  }
}

// Transfers sit in one core-wide list; each is matched to its investor and optionally to the asked
// bank.
void Core::Impl::query_transfer_serial(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    for (const TransferRec& t : transfers) {
      if (t.investor != inv->id) continue;
      if (!q.f.get_text(tag::bank_id).empty() && q.f.get_text(tag::bank_id) != t.bank_id) continue;
      Frame r;
      r.add(tag::serial, t.serial).add(tag::investor_id, t.investor).add(tag::account_id, t.investor);
      r.add(tag::bank_id, t.bank_id).add(tag::bank_account, t.bank_account);
      r.add(tag::transfer_kind, static_cast<std::int64_t>(t.kind)).add_real(tag::amount, t.amount);
      r.add(tag::transfer_status, static_cast<std::int64_t>(t.status));
      r.add(tag::error_id, t.error_id).add(tag::error_msg, t.error_msg);
      r.add(tag::trading_day, t.date).add(tag::trade_time, t.time).add(tag::bank_serial, t.bank_serial);
      r.add(tag::currency, t.currency);
      recs.push_back(std::move(r));
    }
  }
}

// Every query issues a fresh key per asked investor and the token is derived from it, e.g. key 1
// gives "T" + 112648. A preset next_token replaces the derived one once and is then cleared.
// Besides the query record, the investor's private stream gets the token as a ret_margin_token
// return.
void Core::Impl::query_margin_token(const Query& q, std::vector<Frame>& recs) {
  for (InvestorRec* inv : investors_asked(q)) {
    inv->token_key = next_token_key++;
    inv->token = "T" + std::to_string(inv->token_key * 7919 + 104729);
    if (!inv->next_token.empty()) inv->token = std::move(inv->next_token);
    inv->next_token.clear();
    Frame r;
    r.add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id);
    r.add(tag::token, inv->token).add(tag::token_key_id, inv->token_key);
    recs.push_back(r);
    Frame ret = r;
    ret.kind = Kind::ret_margin_token;
    to_private(inv->id, std::move(ret));
  }
}

// ---- parked orders and actions -------------------------------------------

void Core::Impl::on_parked(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  // Only an unsent entry of the caller's investor and of the matching kind can be removed; it
  // stays in the map marked removed, so later queries still list it.
  if (f.kind == Kind::remove_parked_order || f.kind == Kind::remove_parked_action) {
    auto it = parked.find(f.get_text(tag::parked_id));
    if (it == parked.end() || it->second.investor != inv->id ||
        it->second.action != (f.kind == Kind::remove_parked_action) ||
        it->second.status != ParkedStatus::not_sent) {
      return answer_error(sid, f, kErrNoParked);
    }
    it->second.status = ParkedStatus::removed;
    Frame r;
    r.add(tag::investor_id, inv->id).add(tag::parked_id, it->first);
    return answer(sid, f, std::move(r));
  }
  ParkedRec p;
  p.action = f.kind == Kind::parked_action_insert;
  p.instrument = f.get_text(tag::instrument_id);
  // Parked actions need no instrument; parked orders need a known one, whose exchange is kept.
  if (!p.action) {
    auto iit = instruments.find(p.instrument);
    if (p.instrument.empty() || iit == instruments.end()) return answer_error(sid, f, kErrNoInstrument);
    p.exchange = iit->second.exchange;
  }
  // Ids are "P" plus a counter, so they only grow; send_parked relies on this for its order.
  p.id = "P" + std::to_string(next_parked++);
  p.investor = inv->id;
  p.user = s->user;
  p.front = s->front;
  p.session = s->id;
  // The stored request is what send_parked later replays, with the investor fixed to the one
  // resolved now.
  p.request = f;
  p.request.set(tag::investor_id, inv->id);
  p.insert_time = now_time();
  Frame r = p.request;
  r.set(tag::parked_id, p.id).set(tag::parked_status, static_cast<std::int64_t>(p.status));
  parked[p.id] = p;
  // The parked acknowledgement is answered before any send, so the client sees it ahead of the
  // order's own returns.
  answer(sid, f, std::move(r));
  // An order parked while its instrument already trades goes out at once.
  if (!p.action && instruments.at(p.instrument).state == InstrumentState::continuous) {
    send_parked(p.instrument);
  }
}

// Sends the parked orders of an instrument (and every parked action) that
// have waited for trading to start, in the order they were parked.
void Core::Impl::send_parked(const std::string& instrument) {
  // Parked orders match by instrument. A parked action targets the instrument of the order named
  // by its order_sys_id, or its own instrument when that order is unknown; an empty target goes
  // out on any instrument's call.
  std::vector<ParkedRec*> due;
  for (auto& [id, p] : parked) {
    if (p.status != ParkedStatus::not_sent) continue;
    if (p.action) {
      auto it = orders.find(p.request.get_text(tag::order_sys_id));
      const std::string target = it != orders.end() ? it->second.instrument : p.instrument;
      if (target == instrument || (target.empty())) due.push_back(&p);
    } else if (p.instrument == instrument) {
      due.push_back(&p);
    }
  }
  // The map orders ids as text, so "P10" would precede "P2"; sorting by the number after the "P"
  // restores the parking order.
  std::sort(due.begin(), due.end(), [](ParkedRec* a, ParkedRec* b) {
    return std::stoll(a->id.substr(1)) < std::stoll(b->id.substr(1));
  });
  // A session record is rebuilt from the one that parked the entry, so the order or cancel carries
  // that front, session and user even if the session has since gone.
  for (ParkedRec* p : due) {
    InvestorRec& inv = investors.at(p->investor);
    SessionRec s;
    s.id = p->session;
    s.front = p->front;
    s.user = p->user;
    s.logged_in = true;
    std::string text;
    const std::int64_t err = p->action ? cancel_order(&s, inv, p->request)
                                       : insert_order(s, inv, p->request, 0, &text, false);
    // An entry is marked sent even when the core refuses it, so it is never retried; the error is
    // kept with it and returned. A refused order also gets an insert-error return.
    p->status = ParkedStatus::sent;
    p->error_id = err;
    p->error_msg = err == kErrNone ? "" : error_text(err);
    Frame ret = p->request;
    ret.kind = Kind::ret_parked_order;
    ret.set(tag::parked_id, p->id).set(tag::parked_status, static_cast<std::int64_t>(p->status));
    ret.set(tag::error_id, err).set(tag::error_msg, p->error_msg);
    to_private(inv.id, std::move(ret));
    if (err != kErrNone && !p->action) {
      Frame e = p->request;
      e.kind = Kind::ret_order_insert_error;
      e.set(tag::error_id, err).set(tag::error_msg, error_text(err));
      to_private(inv.id, std::move(e));
    }
  }
}

// ---- exercise ------------------------------------------------------------

void Core::Impl::on_exec(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  // Refusals go both to the requester and to the investor's private stream as an exec-order error.
  auto reject = [&](std::int64_t err) {
    answer_error(sid, f, err);
    Frame e = f;
    e.kind = Kind::ret_exec_order_error;
    e.set(tag::investor_id, inv->id).set(tag::error_id, err).set(tag::error_msg, error_text(err));
    to_private(inv->id, std::move(e));
  };
  if (f.kind == Kind::exec_order_action) {
    // The target is looked up by exec id, else by order ref within the request's front and
    // session, which default to the caller's; if several match, the last in id order wins.
    auto it = execs.find(f.get_text(tag::exec_id));
    if (it == execs.end()) {
      for (auto& [id, e] : execs) {
        if (e.front == f.get_int(tag::front_id, s->front) &&
            e.session == f.get_int(tag::session_id, s->id) && e.ref == f.get_text(tag::order_ref)) {
          it = execs.find(id);
        }
      }
    }
    if (it == execs.end() || it->second.investor != inv->id) return reject(kErrNoExec);
    // Only a pending request can be cancelled; the record stays, marked cancelled, and its frozen
    // volume is given back to the long position, never below zero.
    if (it->second.status != ExecStatus::pending) return reject(kErrOrderDone);
    ExecRec& e = it->second;
    e.status = ExecStatus::cancelled;
    e.status_msg = "已撤销";
    auto pit = inv->positions.find({e.instrument, PosSide::long_side, e.hedge});
    if (pit != inv->positions.end()) pit->second.frozen_exec -= std::min(pit->second.frozen_exec, e.volume);
    answer(sid, f, exec_frame(e));
    to_private(inv->id, exec_frame(e));
    return;
  }
  // Exercise and abandon requests need a known option contract and a positive volume.
  auto iit = instruments.find(f.get_text(tag::instrument_id));
  if (iit == instruments.end() || iit->second.cls != InstrumentClass::option) {
    return reject(kErrNoInstrument);
  }
  const std::int64_t volume = f.get_int(tag::volume);
  const Hedge hedge = hedge_of(f);
  auto pit = inv->positions.find({iit->first, PosSide::long_side, hedge});
  if (volume <= 0) return reject(kErrBadVolume);
  // A pending exercise holds its lots, so two cannot claim the same ones.
  if (pit == inv->positions.end() ||
      pit->second.total() - pit->second.frozen_today - pit->second.frozen_yesterday -
              pit->second.frozen_exec < volume) {
    return reject(kErrNoPosition);
  }
  ExecRec e;
  e.hedge = hedge;
  // An exec_action of 1 means abandon and anything else exercise; both freeze the volume alike.
  e.action = f.get_int(tag::exec_action) == 1 ? ExecAction::abandon : ExecAction::exercise;
  e.id = "E" + std::to_string(next_exec++);
  e.investor = inv->id;
  e.user = s->user;
  e.instrument = iit->first;
  e.exchange = iit->second.exchange;
  e.ref = f.get_text(tag::order_ref);
  e.front = s->front;
  e.session = s->id;
  e.volume = volume;
  e.request_id = f.request_id;
  e.insert_time = now_time();
  e.status_msg = "已报入";
  // The volume stays frozen while the request is pending; an exec_order_action cancel gives it
  // back.
  pit->second.frozen_exec += volume;
  execs[e.id] = e;
  answer(sid, f, exec_frame(e));
  to_private(inv->id, exec_frame(e));
}

// ---- settlement ----------------------------------------------------------

void Core::Impl::on_settlement_confirm(std::int64_t sid, const Frame& f) {
  // Each confirm overwrites the earlier one, dated with the current trading day.
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  InvestorRec* inv = investor_for(*s, f, sid);
  if (!inv) return;
  inv->confirm_date = trading_day;
  inv->confirm_time = now_time();
  Frame r;
  r.add(tag::broker_id, inv->broker).add(tag::investor_id, inv->id);
  r.add(tag::confirm_date, inv->confirm_date).add(tag::confirm_time, inv->confirm_time);
  answer(sid, f, std::move(r));
}

// ---- banks ---------------------------------------------------------------

void Core::Impl::on_bank(std::int64_t sid, const Frame& f) {
  // Bank requests may name the investor by account_id instead of investor_id.
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  Frame q = f;
  if (!q.has(tag::investor_id) && q.has(tag::account_id)) {
    q.set(tag::investor_id, f.get_text(tag::account_id));
  }
  InvestorRec* inv = investor_for(*s, q, sid);
  if (!inv) return;
  BankAccountRec* bank = nullptr;
  // A bank account matches on bank id and, when given, on account number; if several match, the
  // last one is used.
  for (BankAccountRec& b : inv->banks) {
    if (b.bank_id == f.get_text(tag::bank_id) &&
        (f.get_text(tag::bank_account).empty() || b.account == f.get_text(tag::bank_account))) {
      bank = &b;
    }
  }
  // Checks run in order: bank account, bank password, then the investor's fund password.
  if (!bank) return answer_error(sid, f, kErrNoBankAccount);
  if (f.get_text(tag::bank_password) != bank->password) return answer_error(sid, f, kErrBadBankPassword);
  if (f.get_text(tag::password) != inv->password) return answer_error(sid, f, kErrBadFundPassword);
  Frame r;
  r.add(tag::investor_id, inv->id).add(tag::account_id, inv->id).add(tag::bank_id, bank->bank_id);
  r.add(tag::bank_branch, bank->branch).add(tag::bank_account, bank->account);
  r.add(tag::currency, bank->currency);
  // A balance query answers with the bank's balance and sends the same record, tagged with the
  // request id, as a private return; no transfer is made.
  if (f.kind == Kind::query_bank_balance) {
    r.add_real(tag::bank_balance, bank->balance);
    answer(sid, f, r);
    Frame ret = r;
    ret.kind = Kind::ret_bank_balance;
    ret.add(tag::order_request_id, f.request_id);
    to_private(inv->id, std::move(ret));
    return;
  }
  const double amount = f.get_real(tag::amount);
  // The amount must be positive and a whole number of cents; NaN fails the first test and e.g.
  // 10.005 the second.
  if (!(amount > 0) || std::round(amount * 100) != amount * 100) {
    return answer_error(sid, f, kErrBadAmount);
  }
  const bool in = f.kind == Kind::transfer_bank_to_broker;
  // A withdrawal may not exceed the funds view's withdraw quota, with a 1e-9 allowance for
  // rounding.
  if (!in) {
    const FundsView v = view(*inv, bank->currency, instruments);
    if (amount > v.withdraw_quota + 1e-9) return answer_error(sid, f, kErrNoWithdrawQuota);
  }
  TransferRec t;
  // Serials come from one core-wide counter, and the bank serial is derived from it.
  t.serial = next_serial++;
  t.investor = inv->id;
  t.bank_id = bank->bank_id;
  t.bank_account = bank->account;
  t.currency = bank->currency;
  t.date = trading_day;
  t.time = now_time();
  t.kind = in ? TransferKind::bank_to_broker : TransferKind::broker_to_bank;
  t.amount = amount;
  t.bank_serial = "B" + std::to_string(t.serial);
  r.add(tag::serial, t.serial).add_real(tag::amount, amount);
  r.add(tag::transfer_kind, static_cast<std::int64_t>(t.kind));
  // The broker accepts the request; the bank's answer follows as a return.
  answer(sid, f, r);
  // The bank's outcome comes after the acceptance answer. A positive bank_rejects count fails that
  // many transfers in a row, with the set text or the default error; a deposit above the bank
  // balance also fails. Only a transfer that passes both moves money, between the bank balance and
  // the currency's deposit or withdraw total.
  if (inv->bank_rejects > 0) {
    --inv->bank_rejects;
    t.status = TransferStatus::failed;
    t.error_id = kErrBankRejected;
    t.error_msg = inv->bank_reject_text.empty() ? error_text(kErrBankRejected) : inv->bank_reject_text;
  } else if (in && bank->balance + 1e-9 < amount) {
    t.status = TransferStatus::failed;
    t.error_id = kErrBankRejected;
    t.error_msg = "银行余额不足";
  } else {
    Funds& funds = inv->funds[bank->currency];
    if (in) {
      bank->balance -= amount;
      funds.deposit += amount;
    } else {
      bank->balance += amount;
      funds.withdraw += amount;
    }
  }
  // Failed transfers are recorded too, so the serial query lists them with their error.
  transfers.push_back(t);
  Frame ret = r;
  ret.kind = Kind::ret_transfer;
  ret.add(tag::transfer_status, static_cast<std::int64_t>(t.status));
  ret.add(tag::bank_serial, t.bank_serial);
  ret.add(tag::error_id, t.error_id).add(tag::error_msg, t.error_msg);
  ret.add(tag::order_request_id, f.request_id);
  to_private(inv->id, std::move(ret));
}

}  // namespace yz::sim::broker
