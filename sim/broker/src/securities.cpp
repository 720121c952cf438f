// Securities and stock-option accounts: login, orders in cash and holdings,
// option positions with covered opens, locks, combinations and exercise,
// transfers, and the queries of both account kinds.  Orders match through
// the core's book; their money and holdings are settled here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core_impl.h"

namespace yz::sim::broker {

namespace {

// Rounds to whole cents with ties away from zero, so 0.125 becomes 12.5 cents and then 0.13.
double to_cents(double v) { return std::round(v * 100.0) / 100.0; }

// The fee of a stock fill of money: buys pay the open rate, sells the close.
double stock_fee(const Instrument& ins, bool buy, double money) {
  // For example, a buy of 1000.00 at an open rate of 0.0003 pays a fee of 0.30.
  return to_cents(money * (buy ? ins.open_money : ins.close_money));
}
// What a stock fill moves in cash, fee included: negative for a buy.
double stock_settlement(const Instrument& ins, bool buy, double price, std::int64_t n) {
  // A buy of 100 at 10.00 with an open rate of 0.0003 moves -1000.30. A sell of the same with a
  // close rate of 0.0013 moves 998.70.
  const double money = price * static_cast<double>(n);
  const double fee = stock_fee(ins, buy, money);
  return buy ? -(money + fee) : money - fee;
}

// Request texts are bounded: an account, a code or a strategy longer than
// its field is a bad request, never cut silently.
constexpr std::size_t kMaxCode = 20;

// Order and entrust ids are the number zero-padded to eight digits, so 42 becomes "00000042";
// longer numbers are printed in full.
std::string sec_id(std::int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08lld", static_cast<long long>(n));
  return buf;
}

// Reads an all-digit id back to its number, so "00000042" gives 42. An empty id, any non-digit, or
// a value grown past 100000000000 gives 0; that guard keeps the accumulation from overflowing.
std::int64_t number_of(const std::string& id) {
  std::int64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9' || v > 100000000000LL) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Days are YYYYMMDD texts, so their numbers compare in calendar order.
std::int64_t day_number(const std::string& day) { return number_of(day); }

// Finite and below 1e12 in magnitude.
bool finite_amount(double v) { return std::isfinite(v) && std::fabs(v) < 1e12; }

// The whole count a quotient of money allows, saturated: over a tiny price
// it is too large for the type or infinite, where the cast is undefined.
std::int64_t whole_count(double v) {
  // Zero, negatives and NaN give 0. The 1e-9 nudge lets a quotient such as 2.9999999999 count as
  // 3.
  if (!(v > 0)) return 0;
  if (!(v < 9e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::floor(v + 1e-9));
}

// Which sides a strategy's two legs must hold.
struct Strategy {
  // The code a combination request names; the two sides say which side of each leg the combination
  // consumes.
  const char* code;
  OptionSide leg1, leg2;
};
// Spreads pair a right with an obligation in the order given, while the straddle and strangle
// combine two obligations.
constexpr Strategy kStrategies[] = {
    {"CNSJC", OptionSide::right, OptionSide::obligation},     // bull call spread
    {"PXSJC", OptionSide::right, OptionSide::obligation},     // bear put spread
    {"PNSJC", OptionSide::obligation, OptionSide::right},     // bull put spread
    {"CXSJC", OptionSide::obligation, OptionSide::right},     // bear call spread
    {"KS", OptionSide::obligation, OptionSide::obligation},   // short straddle
    {"KKS", OptionSide::obligation, OptionSide::obligation},  // short strangle
};
// Exact code match; an unknown code gives null.
const Strategy* find_strategy(const std::string& code) {
  for (const Strategy& s : kStrategies) {
    if (code == s.code) return &s;
  }
  return nullptr;
}

// An absent option leaves *out untouched and succeeds; a present one must parse completely, and an
// empty value is refused.
bool opt_number(const std::map<std::string, std::string>& opt, const char* name, double* out) {
  auto it = opt.find(name);
  if (it == opt.end()) return true;
  char* end = nullptr;
  *out = std::strtod(it->second.c_str(), &end);
  return !it->second.empty() && end && *end == '\0';
}
std::string opt_text(const std::map<std::string, std::string>& opt, const char* name,
                     const std::string& fallback = {}) {
  auto it = opt.find(name);
  return it == opt.end() ? fallback : it->second;
}

}  // namespace

// ---- scenario ---------------------------------------------------------------

int Core::Impl::sec_scenario_line(const std::string& cmd, const std::vector<std::string>& pos,
                                  const std::map<std::string, std::string>& opt, std::string* why) {
  // An absent option yields the fallback; an unparsable one clears ok, which each statement checks
  // once after all its reads.
  auto number = [&](const char* name, double fallback, bool* ok) {
    double v = fallback;
    if (!opt_number(opt, name, &v)) *ok = false;
    return v;
  };
  bool ok = true;
  // Adds securities details to an instrument declared earlier. The type defaults to A0, the lot to
  // 100, and only stop=1 suspends trading.
  if (cmd == "security" && pos.size() == 1) {
    if (!instruments.count(pos[0])) return *why = "unknown instrument " + pos[0], -1;
    SecInfo& s = sec.info[pos[0]];
    s.type = opt_text(opt, "type", "A0");
    s.lot = static_cast<std::int64_t>(number("lot", 100, &ok));
    s.stop = opt_text(opt, "stop", "0") == "1";
    // The lot must be positive because order checks and the maximum-volume query divide by it.
    if (!ok || s.lot <= 0) return *why = "bad security " + pos[0], -1;
    return 1;
  }
  // Options get lot 1 and type OP. Only style=american selects American exercise; any other text
  // gives European.
  if (cmd == "contract" && pos.size() == 1) {
    auto it = instruments.find(pos[0]);
    if (it == instruments.end() || it->second.cls != InstrumentClass::option) {
      return *why = "contract needs an option instrument " + pos[0], -1;
    }
    SecInfo& s = sec.info[pos[0]];
    s.type = "OP";
    s.lot = 1;
    s.style =
        opt_text(opt, "style", "european") == "american" ? ExerciseStyle::american : ExerciseStyle::european;
    s.trade_begin = static_cast<std::int64_t>(number("trade_begin", 0, &ok));
    s.trade_end = static_cast<std::int64_t>(number("trade_end", 0, &ok));
    s.exercise_begin = static_cast<std::int64_t>(number("exercise_begin", 0, &ok));
    s.exercise_end = static_cast<std::int64_t>(number("exercise_end", 0, &ok));
    s.listing = static_cast<std::int64_t>(number("listing", 0, &ok));
    s.margin_unit = number("margin_unit", 0, &ok);
    if (!ok) return *why = "bad contract " + pos[0], -1;
    return 1;
  }
  // One statement creates a user, an investor and a securities account that all share the id. The
  // user's investor list holds just that id, and the fund password defaults to the login password.
  if (cmd == "account" && pos.size() == 1) {
    const std::string id = pos[0];
    // Requests mark any text longer than kMaxCode as bad, so an account id beyond it could never
    // be used to log in.
    if (id.size() > kMaxCode) return *why = "account too long", -1;
    UserRec u;
    u.id = id;
    u.password = opt_text(opt, "password");
    u.name = opt_text(opt, "name", id);
    u.investors.push_back(id);
    InvestorRec inv;
    inv.id = id;
    inv.user = id;
    inv.name = u.name;
    inv.password = opt_text(opt, "fund_password", u.password);
    inv.identity = opt_text(opt, "cert");
    SecAccount a;
    const std::string kind = opt_text(opt, "kind", "stock");
    if (kind != "stock" && kind != "option") return *why = "kind must be stock or option", -1;
    a.kind = kind == "stock" ? AccountKind::stock : AccountKind::option;
    a.phone = opt_text(opt, "phone");
    a.mobile = opt_text(opt, "mobile");
    a.cert_no = inv.identity;
    a.branch = opt_text(opt, "branch");
    a.cert_type = static_cast<std::int64_t>(number("cert_type", 0, &ok));
    a.entrust_mode = static_cast<std::int64_t>(number("mode", 0, &ok));
    a.funds.cash = number("cash", 0, &ok);
    // Without quota= the option buy quota is 1e9, which in effect leaves it unlimited.
    a.funds.buy_quota = number("quota", 1e9, &ok);
    a.funds.state =
        opt_text(opt, "state", "normal") == "frozen" ? AccountState::frozen : AccountState::normal;
    // Nothing is stored until every check has passed; declaring the same account again replaces
    // all three records.
    if (!ok) return *why = "bad number in account " + id, -1;
    users[id] = u;
    investors[id] = inv;
    sec.accounts[id] = a;
    return 1;
  }
  // The shareholder account is primary unless primary= says otherwise, and takes the account's
  // branch by default. Repeated statements append further entries.
  if (cmd == "shareholder" && pos.size() == 3) {
    auto it = sec.accounts.find(pos[0]);
    if (it == sec.accounts.end()) return *why = "unknown account " + pos[0], -1;
    ShareholderRec r;
    r.exchange = pos[1];
    r.account = pos[2];
    r.primary = opt_text(opt, "primary", "1") == "1";
    r.branch = opt_text(opt, "branch", it->second.branch);
    it->second.shareholders.push_back(r);
    return 1;
  }
  // Scenario holdings count as yesterday's, so they are sellable at once. Repeating a statement
  // adds to the holding; the cost grows by price × volume, with the price defaulting to the last
  // price. For example, 1000 shares at 9.50 add 9500.
  if (cmd == "holding" && pos.size() == 3) {
    auto it = sec.accounts.find(pos[0]);
    if (it == sec.accounts.end()) return *why = "unknown account " + pos[0], -1;
    auto iit = instruments.find(pos[1]);
    if (iit == instruments.end()) return *why = "unknown instrument " + pos[1], -1;
    char* end = nullptr;
    const double volume = std::strtod(pos[2].c_str(), &end);
    if (!end || *end != '\0' || volume <= 0) return *why = "bad volume", -1;
    Holding& h = it->second.holdings[pos[1]];
    h.yesterday += static_cast<std::int64_t>(volume);
    h.cost += number("price", iit->second.last, &ok) * volume;
    h.locked += static_cast<std::int64_t>(number("locked", 0, &ok));
    // Locked shares cannot exceed the holding.
    if (!ok || h.locked > h.yesterday) return *why = "bad holding", -1;
    return 1;
  }
  // 0 tells load_scenario that the command is not a securities one.
  return 0;
}

// ---- orders: freezing, release and settlement ------------------------------

bool Core::Impl::sec_release(Order& o, std::int64_t n) {
  // Undoes the freeze for n unfilled units of a securities order; false means the order is not a
  // securities order.
  auto it = sec.orders.find(o.sys_id);
  if (it == sec.orders.end()) return false;
  SecOrder& so = it->second;
  SecAccount& a = sec.accounts.at(so.account);
  const Instrument& ins = instruments.at(o.instrument);
  // Releases the fraction n is of what is left. For example, a freeze of 1000.00 with 10 left,
  // releasing 4, frees 400.00 and keeps 600.00; with nothing left the whole freeze goes.
  const double share = o.left() > 0 ? static_cast<double>(n) / static_cast<double>(o.left()) : 1.0;
  const double fr = so.frozen * share, fm = so.frozen_margin * share;
  so.frozen -= fr;
  so.frozen_margin -= fm;
  a.funds.frozen = to_cents(a.funds.frozen - fr);
  a.funds.frozen_margin = to_cents(a.funds.frozen_margin - fm);
  const bool sell = o.direction == Direction::sell;
  // Undoes what insertion held back beyond money. A stock sell held its shares. A close held its
  // position, where a sell closes a right and a buy an obligation. A covered sell-open held n ×
  // multiplier underlying shares.
  if (!so.option) {
    if (sell) a.holdings[o.instrument].frozen -= n;
  } else if (so.open_close == OpenClose::close) {
    const OptionSide side = sell ? OptionSide::right : OptionSide::obligation;
    a.positions[{o.instrument, side, so.covered}].frozen -= n;
  } else if (sell && so.covered) {
    a.holdings[ins.underlying].locked_frozen -= n * static_cast<std::int64_t>(ins.multiplier);
  }
  return true;
}

// Settles a fill of n at price into the account's cash, holdings and positions, after first
// updating the instrument's day figures; false means the order is not a securities order.
bool Core::Impl::sec_fill(Order& x, std::int64_t n, double price) {
  auto it = sec.orders.find(x.sys_id);
  if (it == sec.orders.end()) return false;
  const SecOrder& so = it->second;
  SecAccount& a = sec.accounts.at(so.account);
  const Instrument& ins = instruments.at(x.instrument);
  SecInfo& info = sec.info[x.instrument];
  const double dn = static_cast<double>(n);
  const bool buy = x.direction == Direction::buy;
  // A zero open or low means no fill yet today, so the first fill sets them.
  if (info.open == 0) info.open = price;
  info.high = std::max(info.high, price);
  info.low = info.low == 0 ? price : std::min(info.low, price);
  info.volume += n;
  // A stock buy pays money plus fee, adds to today's shares and puts the fee into the cost. A sell
  // receives money minus fee and takes the shares from yesterday's. The cost then falls at the
  // average cost: 1000 shares costing 9500, sell 400, leave 5700.
  if (!so.option) {
    const double money = price * dn;
    Holding& h = a.holdings[x.instrument];
    if (buy) {
      const double fee = stock_fee(ins, true, money);
      a.funds.cash = to_cents(a.funds.cash - money - fee);
      h.today += n;
      h.cost += money + fee;
    } else {
      const double fee = stock_fee(ins, false, money);
      a.funds.cash = to_cents(a.funds.cash + money - fee);
      const double per = h.total() > 0 ? h.cost / static_cast<double>(h.total()) : 0.0;
      h.yesterday -= n;
      h.cost = std::max(0.0, h.cost - per * dn);
    }
    info.turnover += money;
    return true;
  }
  // For example, price 0.1 for 2 contracts of multiplier 10000 is a premium of 2000. The fee is
  // open_volume per contract on both opens and closes, so 2 contracts at 2 cost 4.
  const double m = ins.multiplier;
  const double premium = price * dn * m;
  const double fee = to_cents(dn * ins.open_volume);
  info.turnover += premium;
  if (so.open_close == OpenClose::open) {
    // Only a sell-open can land in a covered position. open_date is set when the position was
    // empty, so adding to a held position keeps its first date.
    OptPosition& p =
        a.positions[{x.instrument, buy ? OptionSide::right : OptionSide::obligation, !buy && so.covered}];
    if (p.volume == 0) p.open_date = day_number(trading_day);
    p.volume += n;
    p.cost += premium;
    // A buy-open pays premium and fee in cash and uses up the buy quota by the premium alone.
    if (buy) {
      a.funds.cash = to_cents(a.funds.cash - premium - fee);
      a.funds.buy_quota = to_cents(a.funds.buy_quota - premium);
    } else {
      a.funds.cash = to_cents(a.funds.cash + premium - fee);
      // A covered writer uses n × multiplier locked underlying shares. An uncovered writer holds
      // margin_unit × n, for example 3500 × 2 = 7000.
      if (so.covered) {
        a.holdings[ins.underlying].locked_used += n * static_cast<std::int64_t>(m);
      } else {
        const double margin = to_cents(sec.info[x.instrument].margin_unit * dn);
        p.margin += margin;
        a.funds.margin_used = to_cents(a.funds.margin_used + margin);
      }
    }
    return true;
  }
  // A close: a buy closes an obligation, a sell a right.
  OptPosition& p = a.positions[{x.instrument, buy ? OptionSide::obligation : OptionSide::right, so.covered}];
  const double part = p.volume > 0 ? dn / static_cast<double>(p.volume) : 1.0;
  const double released = to_cents(p.margin * part);
  p.cost -= p.cost * part;
  p.margin -= released;
  p.volume -= n;
  a.funds.margin_used = to_cents(a.funds.margin_used - released);
  a.funds.cash = to_cents(a.funds.cash + (buy ? -premium : premium) - fee);
  // Buying back a covered obligation returns the locked shares it was using.
  if (buy && so.covered) a.holdings[ins.underlying].locked_used -= n * static_cast<std::int64_t>(m);
  return true;
}

// Turns the generic order and trade returns of securities orders into securities returns, adding
// the account, shareholder, money and order details. Returns of other kinds, and returns of other
// orders, pass unchanged.
void Core::Impl::sec_decorate(Frame& ret) const {
  if (ret.kind != Kind::ret_order && ret.kind != Kind::ret_trade) return;
  const std::string sys = ret.get_text(tag::order_sys_id);
  auto it = sec.orders.find(sys);
  if (it == sec.orders.end()) return;
  const SecOrder& so = it->second;
  const SecAccount& a = sec.accounts.at(so.account);
  if (ret.kind == Kind::ret_trade) {
    ret.kind = Kind::sec_ret_trade;
  } else {
    // An order return whose status is cancelled or partly cancelled becomes a cancel return.
    const auto status = static_cast<OrderStatus>(ret.get_int(tag::order_status));
    ret.kind = status == OrderStatus::cancelled || status == OrderStatus::part_cancelled
                   ? Kind::sec_ret_cancel
                   : Kind::sec_ret_order;
  }
  const Instrument& ins = instruments.at(ret.get_text(tag::instrument_id));
  ret.add(tag::account_id, so.account);
  ret.add(tag::account_kind, static_cast<std::int64_t>(a.kind));
  ret.add(tag::entrust_no, number_of(sys)).add(tag::local_order_no, so.local_no);
  ret.add(tag::open_close, static_cast<std::int64_t>(so.open_close)).add(tag::covered, so.covered ? 1 : 0);
  // Only the account's first shareholder on the instrument's exchange is reported.
  for (const ShareholderRec& r : a.shareholders) {
    if (r.exchange == ins.exchange) {
      ret.add(tag::shareholder, r.account).add(tag::branch, r.branch);
      break;
    }
  }
  auto info = sec.info.find(ins.id);
  // Codes without a security statement report type A0.
  ret.add(tag::security_type, info == sec.info.end() ? std::string("A0") : info->second.type);
  ret.add(tag::instrument_name, ins.name).add(tag::currency, a.currency);
  ret.add_real(tag::frozen_amount, to_cents(so.frozen + so.frozen_margin));
  ret.add(tag::option_type, static_cast<std::int64_t>(ins.option_type));
  ret.add(tag::entrust_mode, a.entrust_mode);
  if (so.option) {
    // The option order's premium traded so far, or this trade's.
    const double m = ins.multiplier;
    // A trade reports its own premium; an order return replaces it below with the sum over all the
    // order's fills.
    double money = ret.get_real(tag::price) * static_cast<double>(ret.get_int(tag::volume)) * m;
    if (ret.kind != Kind::sec_ret_trade) {
      money = 0;
      for (const std::size_t i : so.trades) money += trades[i].price * static_cast<double>(trades[i].volume) * m;
    }
    ret.add_real(tag::amount, to_cents(money)).add(tag::contract_unit, static_cast<std::int64_t>(m));
    // A trade carries its order's state.
    if (auto o = orders.find(sys); ret.kind == Kind::sec_ret_trade && o != orders.end()) {
      ret.add(tag::order_status, static_cast<std::int64_t>(o->second.status));
      ret.add(tag::status_msg, o->second.status_msg);
    }
    return;
  }
  // The stock order's money: what its fills traded and settled, and its
  // last fill's time; a trade carries what it settled and its order.
  const bool buy = ret.get_int(tag::direction) == static_cast<std::int64_t>(Direction::buy);
  if (ret.kind == Kind::sec_ret_trade) {
    ret.add_real(tag::settle_amount,
                 to_cents(stock_settlement(ins, buy, ret.get_real(tag::price), ret.get_int(tag::volume))));
    if (auto o = orders.find(sys); o != orders.end()) {
      ret.add(tag::order_volume, o->second.volume).add_real(tag::order_price, o->second.price);
      ret.add(tag::price_type, static_cast<std::int64_t>(o->second.price_type));
      ret.add(tag::order_status, static_cast<std::int64_t>(o->second.status));
      ret.add(tag::volume_left, o->second.left()).add(tag::status_msg, o->second.status_msg);
    }
    return;
  }
  // Turnover is price × volume without fees, while the settled sum includes them with the sign of
  // the direction.
  double traded = 0, settled = 0;
  std::string last;
  for (const std::size_t i : so.trades) {
    const Trade& t = trades[i];
    traded += t.price * static_cast<double>(t.volume);
    settled += stock_settlement(ins, buy, t.price, t.volume);
    last = t.time;
  }
  ret.add_real(tag::turnover, to_cents(traded)).add_real(tag::settle_amount, to_cents(settled));
  ret.add(tag::trade_time, last);
}

// ---- requests ---------------------------------------------------------------

// What the handlers of a securities request share: the request, its session
// and, once logged in, the session's account, investor and user, with the
// code and exchange the request names.  A text longer than its field marks
// the request bad.
struct Core::Impl::SecRequest {
  // sessions.at throws for an unknown session, so requests must come from a registered session.
  SecRequest(Impl& core, std::int64_t session, const Frame& frame)
      : m(core), sid(session), f(frame), sess(core.sessions.at(session)) {}

  Impl& m;
  const std::int64_t sid;
  const Frame& f;
  SessionRec& sess;
  // These four stay null for handlers that run before login, so such handlers must not use them or
  // helpers built on them, such as base.
  SessionRec* s = nullptr;
  SecAccount* a = nullptr;
  InvestorRec* inv = nullptr;
  UserRec* user = nullptr;
  bool option_account = false;
  std::string code, exchange;
  bool bad = false;

  // The value is returned even when too long; callers check bad afterwards and answer with a bad
  // request.
  std::string text(std::uint16_t t) {
    std::string v = f.get_text(t);
    if (v.size() > kMaxCode) bad = true;
    return v;
  }
  void reply(Frame r) const { m.answer(sid, f, std::move(r)); }
  void reply_records(std::vector<Frame> recs) const { m.answer_records(sid, f, std::move(recs)); }
  void fail(std::int64_t error_id) const { m.answer_error(sid, f, error_id); }
  // The answer to a request entrusted under number no at time.
  void reply_entrust(const std::string& ex, std::int64_t no, const std::string& time) const {
    // The frozen amount is always zero here, since these requests freeze no money.
    Frame r = base(ex);
    r.add(tag::entrust_no, no).add(tag::insert_time, time).add_real(tag::frozen_amount, 0.0);
    reply(std::move(r));
  }
  // The instrument the request names (an option where option_only), or null.
  Instrument* instrument(bool option_only = false) const {
    // An empty code never names an instrument.
    auto it = m.instruments.find(code);
    if (code.empty() || it == m.instruments.end()) return nullptr;
    if (option_only && it->second.cls != InstrumentClass::option) return nullptr;
    return &it->second;
  }
  // The request's volume, 0 where it is out of range.
  std::int64_t volume() const {
    // Volumes outside 1 to 100000000 become 0, which every caller refuses.
    const std::int64_t n = f.get_int(tag::volume);
    return n <= 0 || n > 100000000 ? 0 : n;
  }
  // Whether an instrument on an exchange is one the request's code and
  // exchange, where given, name.
  bool names(const std::string& id, const std::string& ex) const {
    // An empty code or exchange matches anything, so a query without either lists everything.
    return (code.empty() || code == id) && (exchange.empty() || exchange == ex);
  }
  const ShareholderRec* shareholder_of(const std::string& ex) const {
    // The first shareholder on the exchange wins.
    for (const ShareholderRec& r : a->shareholders) {
      if (r.exchange == ex) return &r;
    }
    return nullptr;
  }
  // A record's first fields: the account, the exchange and its shareholder.
  Frame base(const std::string& ex) const {
    Frame r;
    // The account id is the session's user, since securities accounts, users and investors share
    // one id.
    r.add(tag::account_id, s->user);
    if (!ex.empty()) r.add(tag::exchange_id, ex);
    if (const ShareholderRec* sh = shareholder_of(ex)) r.add(tag::shareholder, sh->account);
    return r;
  }
  // operator[] creates a default entry for a code without a security statement, so lookups never
  // fail.
  SecInfo& sec_info(const std::string& id) { return m.sec.info[id]; }
  // The request's local order number; the user's highest of the day follows it.
  std::int64_t next_local() {
    // The user's highest local number of the day only grows, and only for given numbers below
    // 2^31. The given number is returned either way, so with a highest of 5 a request giving 3
    // keeps 5 and uses 3.
    std::int64_t& max_ref = user->max_ref[m.trading_day];
    const std::int64_t given = f.get_int(tag::local_order_no, 0);
    if (given > max_ref && given < (1LL << 31)) max_ref = given;
    return given;
  }
  static void position_text(Frame& r, std::size_t row) {
    // Rows are numbered from 1 in the order a query lists them.
    r.add(tag::row_position, static_cast<std::int64_t>(row));
  }
  Frame holding_frame(const std::string& id, const Holding& h) {
    // For example, 1000 shares costing 9500 at a last of 10.00 give a cost price of 9.5, a value
    // of 10000 and a profit of 500.
    const Instrument& ins = m.instruments.at(id);
    Frame r = base(ins.exchange);
    r.add(tag::instrument_id, id).add(tag::instrument_name, ins.name);
    r.add(tag::security_type, sec_info(id).type).add(tag::currency, a->currency);
    r.add(tag::holding, h.total()).add(tag::sellable, h.sellable()).add(tag::today_bought, h.today);
    r.add(tag::frozen_sellable, h.frozen)
        .add(tag::locked, h.locked)
        .add(tag::available_volume, h.lock_free());
    r.add(tag::lot, sec_info(id).lot);
    // The cost price is the cost per share rounded to three decimals; an empty holding reports 0.
    const double cost = h.total() > 0 ? h.cost / static_cast<double>(h.total()) : 0.0;
    const double value = to_cents(ins.last * static_cast<double>(h.total()));
    r.add_real(tag::cost_price, std::round(cost * 1000) / 1000).add_real(tag::last_price, ins.last);
    r.add_real(tag::market_value, value).add_real(tag::position_profit, to_cents(value - h.cost));
    r.add(tag::trading_date, day_number(m.trading_day));
    return r;
  }
  // The day's open, high, low, volume and turnover.
  static void day_figures(Frame& r, const SecInfo& info) {
    r.add_real(tag::day_open, info.open).add_real(tag::day_high, info.high).add_real(tag::day_low, info.low);
    r.add(tag::day_volume, info.volume).add_real(tag::turnover, to_cents(info.turnover));
  }
  // Five levels each side: the synthetic quote and the book.
  void best_levels(Frame& r, const Instrument& ins) const {
    // Synthetic quote levels and resting book orders at the same price are added together. Zero
    // synthetic volumes are skipped.
    std::map<double, std::int64_t> bids, asks;
    for (const auto& [p, v] : ins.synthetic_bids)
      if (v > 0) bids[p] += v;
    for (const auto& [p, v] : ins.synthetic_asks)
      if (v > 0) asks[p] += v;
    if (auto book = m.books.find(ins.id); book != m.books.end()) {
      for (const auto& [p, level] : book->second.bids) bids[p] += level.left;
      for (const auto& [p, level] : book->second.asks) asks[p] += level.left;
    }
    int k = 0;
    // Bids are reported from the highest price down, asks from the lowest up, at most five each.
    for (auto it = bids.rbegin(); it != bids.rend() && k < 5; ++it, ++k) {
      r.add_real(static_cast<std::uint16_t>(tag::bid_price_1 + k), it->first);
      r.add(static_cast<std::uint16_t>(tag::bid_volume_1 + k), it->second);
    }
    k = 0;
    for (auto it = asks.begin(); it != asks.end() && k < 5; ++it, ++k) {
      r.add_real(static_cast<std::uint16_t>(tag::ask_price_1 + k), it->first);
      r.add(static_cast<std::uint16_t>(tag::ask_volume_1 + k), it->second);
    }
  }
  double market_value() const {
    double v = 0;
    // Every holding is valued at its instrument's last price.
    for (const auto& [id, h] : a->holdings) v += m.instruments.at(id).last * static_cast<double>(h.total());
    return to_cents(v);
  }
};

const Core::Impl::SecRoute* Core::Impl::sec_route(Kind kind) {
  // Only login runs before login; every other kind needs a logged-in session with a securities
  // account.
  static const SecRoute kRoutes[] = {
      {Kind::sec_login, true, &Core::Impl::on_sec_login},
      {Kind::sec_logout, false, &Core::Impl::on_sec_logout},
      {Kind::sec_password_update, false, &Core::Impl::on_sec_password_update},
      {Kind::sec_order_insert, false, &Core::Impl::on_sec_order_insert},
      {Kind::sec_order_cancel, false, &Core::Impl::on_sec_order_cancel},
      {Kind::sec_transfer, false, &Core::Impl::on_sec_transfer},
      {Kind::sec_lock, false, &Core::Impl::on_sec_lock},
      {Kind::sec_combo_order, false, &Core::Impl::on_sec_combo_order},
      {Kind::sec_exercise, false, &Core::Impl::on_sec_exercise},
      {Kind::sec_qry_customer, false, &Core::Impl::sec_query_customer},
      {Kind::sec_qry_shareholder, false, &Core::Impl::sec_query_shareholder},
      {Kind::sec_qry_order, false, &Core::Impl::sec_query_order},
      {Kind::sec_qry_trade, false, &Core::Impl::sec_query_order},
      {Kind::sec_qry_holding, false, &Core::Impl::sec_query_holding},
      {Kind::sec_qry_funds, false, &Core::Impl::sec_query_funds},
      {Kind::sec_qry_transfer, false, &Core::Impl::sec_query_transfer},
      {Kind::sec_qry_max_volume, false, &Core::Impl::sec_query_max_volume},
      {Kind::sec_qry_security, false, &Core::Impl::sec_query_security},
      {Kind::sec_qry_option_position, false, &Core::Impl::sec_query_option_position},
      {Kind::sec_qry_contract, false, &Core::Impl::sec_query_contract},
      {Kind::sec_qry_exercise, false, &Core::Impl::sec_query_exercise},
      {Kind::sec_qry_trading_time, false, &Core::Impl::sec_query_trading_time},
      {Kind::sec_qry_margin, false, &Core::Impl::sec_query_margin},
      {Kind::sec_qry_combo_position, false, &Core::Impl::sec_query_combo_position},
  };
  // Kinds not in the table give null.
  for (const SecRoute& r : kRoutes)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Dispatches one securities request. Login runs without any checks here. Any other request needs
// the session logged in, through logged_in, and a securities account under the session's user. An
// account the request names must be that same account, and every text field must fit its bound.
// Only then are the session, account, investor and user filled in and the handler called.
void Core::Impl::on_securities(std::int64_t sid, const Frame& f) {
  SecRequest q(*this, sid, f);
  const SecRoute* route = sec_route(f.kind);
  if (route && route->before_login) return (this->*route->serve)(q);
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  auto ait = sec.accounts.find(s->user);
  const std::string asked = q.text(tag::account_id);
  // A request naming another account is answered as if that account did not exist.
  if (ait == sec.accounts.end() || (!asked.empty() && asked != s->user)) {
    return q.fail(kErrNoInvestor);
  }
  // The account text is checked first, because its bound was only tested by reading it.
  if (q.bad) return q.fail(kErrBadRequest);
  q.s = s;
  q.a = &ait->second;
  q.inv = &investors.at(s->user);
  q.user = &users.at(s->user);
  q.option_account = q.a->kind == AccountKind::option;
  q.code = q.text(tag::instrument_id);
  q.exchange = q.text(tag::exchange_id);
  if (q.bad) return q.fail(kErrBadRequest);
  // Unknown kinds are refused only after the login checks, so an unknown request from a session
  // that is not logged in is answered by logged_in.
  if (!route) return q.fail(kErrBadRequest);
  (this->*route->serve)(q);
}

// Login needs a user and a securities account under the same id and the user's password. An
// account kind of 0 accepts either kind; any other kind must match the account.
void Core::Impl::on_sec_login(SecRequest& q) {
  const std::string id = q.text(tag::account_id);
  auto uit = users.find(id);
  auto ait = sec.accounts.find(id);
  if (q.bad || uit == users.end() || ait == sec.accounts.end() ||
      uit->second.password != q.f.get_text(tag::password)) {
    return q.fail(kErrBadLogin);
  }
  const std::int64_t kind = q.f.get_int(tag::account_kind, 0);
  if (kind != 0 && kind != static_cast<std::int64_t>(ait->second.kind)) {
    return q.fail(kErrWrongAccountKind);
  }
  // Later requests find their account through the session's user.
  q.sess.logged_in = true;
  q.sess.user = id;
  Frame r;
  r.add(tag::account_id, id).add(tag::trading_day, trading_day).add(tag::login_time, now_time());
  r.add(tag::front_id, q.sess.front).add(tag::session_id, q.sess.id);
  // The day's highest local order number lets the client continue numbering above it.
  r.add(tag::local_order_no, uit->second.max_ref[trading_day]);
  r.add(tag::account_kind, static_cast<std::int64_t>(ait->second.kind));
  r.add(tag::system_name, system_name);
  return q.reply(std::move(r));
}

void Core::Impl::on_sec_logout(SecRequest& q) {
  // Only the flag is cleared; the session keeps its user.
  q.s->logged_in = false;
  return q.reply(q.base({}));
}

void Core::Impl::on_sec_password_update(SecRequest& q) {
  // Kind 2 changes the investor's fund password; any other kind changes the user's login password.
  const std::int64_t kind = q.f.get_int(tag::password_kind, 1);
  std::string& pw = kind == 2 ? q.inv->password : q.user->password;
  if (q.f.get_text(tag::password) != pw) return q.fail(kErrBadOldPassword);
  const std::string np = q.f.get_text(tag::new_password);
  // The new password must have 6 to 16 bytes and differ from the old one.
  if (np.size() < 6 || np.size() > 16 || np == pw) return q.fail(kErrWeakPassword);
  pw = np;
  Frame r = q.base({});
  r.add(tag::password_kind, kind).add(tag::error_id, 0).add(tag::status_msg, "密码修改成功");
  return q.reply(std::move(r));
}

// Checks run in a fixed order. The instrument must exist and suit the account kind, it must not be
// suspended and must be in continuous trading, and the account must be normal. Then the volume,
// lot and price are checked, then the money or holdings. An accepted order is frozen, stored,
// answered, published and only then matched.
void Core::Impl::on_sec_order_insert(SecRequest& q) {
  SecAccount& a = *q.a;
  Instrument* named = q.instrument();
  if (!named) return q.fail(kErrNoInstrument);
  Instrument& ins = *named;
  const bool is_option = ins.cls == InstrumentClass::option;
  if (is_option != q.option_account) return q.fail(kErrWrongAccountKind);
  SecInfo& info = q.sec_info(ins.id);
  if (info.stop) return q.fail(kErrSuspended);
  if (ins.state != InstrumentState::continuous) return q.fail(kErrNotTrading);
  if (a.funds.state != AccountState::normal) return q.fail(kErrNoFunds);
  Order o;
  o.instrument = ins.id;
  o.exchange = ins.exchange;
  o.investor = q.inv->id;
  o.user = q.s->user;
  o.front = q.s->front;
  o.session = q.s->id;
  o.request_id = q.f.request_id;
  // Direction 1 is a sell and anything else a buy; price type 1 is a market order and anything
  // else a limit order.
  o.direction = q.f.get_int(tag::direction) == 1 ? Direction::sell : Direction::buy;
  o.offset = Offset::open;
  o.price_type = q.f.get_int(tag::price_type) == 1 ? PriceType::market : PriceType::limit;
  o.volume = q.volume();
  o.price = q.f.get_real(tag::price);
  const bool buy = o.direction == Direction::buy;
  if (o.volume == 0) return q.fail(kErrBadVolume);
  // Only stock buys must be whole lots: with a lot of 100, 150 is refused, while sells may be odd
  // lots.
  if (!is_option && buy && o.volume % info.lot != 0) return q.fail(kErrBadVolume);
  if (o.price_type == PriceType::market) {
    // A market order is immediate-or-cancel at the price limit on its side, or at the last price
    // where that limit is 0.
    o.time_condition = TimeCondition::ioc;
    o.price = buy ? (ins.upper > 0 ? ins.upper : ins.last) : (ins.lower > 0 ? ins.lower : ins.last);
  } else {
    if (!finite_amount(o.price) || o.price <= 0) return q.fail(kErrBadTick);
    // The price must be a whole number of ticks within 1e-6 of a step: 10.015 over a tick of 0.01
    // is 1001.5 steps and is refused.
    const double steps = o.price / ins.tick;
    if (std::fabs(steps - std::round(steps)) > 1e-6) return q.fail(kErrBadTick);
    if ((ins.upper > 0 && o.price > ins.upper + 1e-9) || (ins.lower > 0 && o.price < ins.lower - 1e-9)) {
      return q.fail(kErrPriceLimit);
    }
  }
  SecOrder so;
  so.account = q.s->user;
  so.option = is_option;
  // open_close 2 is a close; anything else, including an absent field, is an open. Only options
  // can be covered.
  so.open_close = q.f.get_int(tag::open_close, 1) == 2 ? OpenClose::close : OpenClose::open;
  so.covered = is_option && q.f.get_int(tag::covered) == 1;
  const double dn = static_cast<double>(o.volume);
  if (!is_option) {
    if (buy) {
      // A stock buy freezes money plus its open fee: 100 at 10.00 with a rate of 0.0003 freezes
      // 1000.30.
      so.frozen = to_cents(o.price * dn + o.price * dn * ins.open_money);
      if (so.frozen > a.funds.available() + 1e-6) return q.fail(kErrNoFunds);
    } else if (a.holdings[ins.id].sellable() < o.volume) {
      return q.fail(kErrNoSellable);
    }
  } else {
    const double m = ins.multiplier;
    // The underlying shares a covered order involves.
    const auto lots = o.volume * static_cast<std::int64_t>(m);
    if (so.open_close == OpenClose::open) {
      if (buy) {
        // A buy is never covered, whatever the request says.
        so.covered = false;
        // A buy-open freezes premium plus fee, for example 0.1 × 1 × 10000 + 2 = 1002. The buy
        // quota is checked against the premium alone.
        so.frozen = to_cents(o.price * dn * m + dn * ins.open_volume);
        if (so.frozen > a.funds.available() + 1e-6) return q.fail(kErrNoFunds);
        if (o.price * dn * m > a.funds.buy_quota + 1e-6) return q.fail(kErrNoQuota);
      } else if (so.covered) {
        // A covered sell-open needs n × multiplier lock-free underlying shares and freezes no
        // cash.
        if (a.holdings[ins.underlying].lock_free() < lots) return q.fail(kErrNoLockable);
      } else {
        // An uncovered sell-open freezes margin_unit × volume as margin.
        so.frozen_margin = to_cents(info.margin_unit * dn);
        if (so.frozen_margin > a.funds.available() + 1e-6) return q.fail(kErrNoFunds);
      }
    } else {
      // A close needs enough available volume in a position of the same covered flag: a buy closes
      // an obligation, a sell a right.
      auto pit = a.positions.find({ins.id, buy ? OptionSide::obligation : OptionSide::right, so.covered});
      if (pit == a.positions.end() || pit->second.available() < o.volume) {
        return q.fail(kErrNoPosition);
      }
      // A buy-close pays premium and fee, so it freezes them; a sell-close receives premium and
      // freezes nothing.
      if (buy) {
        so.frozen = to_cents(o.price * dn * m + dn * ins.open_volume);
        if (so.frozen > a.funds.available() + 1e-6) return q.fail(kErrNoFunds);
      }
    }
  }
  // Accepted: freeze, book and match.
  so.local_no = q.next_local();
  o.order_ref = std::to_string(so.local_no);
  // The system id comes from next_order in sec_id form, which is how cancels and queries find the
  // order again by its entrust number.
  accept(o, sec_id(next_order++), "已报");
  // These freezes mirror what sec_release undoes and what sec_fill settles, so the three must stay
  // in step.
  a.funds.frozen = to_cents(a.funds.frozen + so.frozen);
  a.funds.frozen_margin = to_cents(a.funds.frozen_margin + so.frozen_margin);
  if (!is_option && !buy) a.holdings[ins.id].frozen += o.volume;
  if (is_option && so.open_close == OpenClose::close) {
    a.positions[{ins.id, buy ? OptionSide::obligation : OptionSide::right, so.covered}].frozen += o.volume;
  }
  if (is_option && so.open_close == OpenClose::open && !buy && so.covered) {
    a.holdings[ins.underlying].locked_frozen += o.volume * static_cast<std::int64_t>(ins.multiplier);
  }
  // The securities record must exist before matching, because sec_fill, sec_release and
  // sec_decorate find the order through it.
  sec.orders[o.sys_id] = so;
  Order& placed = store_order(std::move(o));
  Frame r = q.base(ins.exchange);
  r.add(tag::entrust_no, number_of(placed.sys_id)).add(tag::local_order_no, so.local_no);
  r.add(tag::insert_time, placed.insert_time)
      .add_real(tag::frozen_amount, to_cents(so.frozen + so.frozen_margin));
  r.add(tag::status_msg, "委托成功");
  // The client gets the acceptance and the order return before any fill that match produces.
  q.reply(std::move(r));
  to_private(q.inv->id, order_frame(placed));
  match(placed);
  return;
}

void Core::Impl::on_sec_order_cancel(SecRequest& q) {
  // The entrust number maps back to the system id: 42 becomes "00000042".
  const std::string sys = sec_id(q.f.get_int(tag::entrust_no));
  auto oit = orders.find(sys);
  auto sit = sec.orders.find(sys);
  // An order of another account is answered as not found.
  if (oit == orders.end() || sit == sec.orders.end() || sit->second.account != q.s->user) {
    return q.fail(kErrNoOrder);
  }
  Order& o = oit->second;
  // An order that is no longer active cannot be cancelled.
  if (!o.active()) return q.fail(kErrOrderDone);
  Frame r = q.base(o.exchange);
  r.add(tag::entrust_no, number_of(sys)).add(tag::insert_time, now_time()).add(tag::status_msg, "撤单成功");
  q.reply(std::move(r));
  // An order with fills becomes partly cancelled, one without becomes cancelled; the answer goes
  // out before the cancel returns.
  finish_rest(o, o.traded > 0 ? OrderStatus::part_cancelled : OrderStatus::cancelled, "已撤单");
  return;
}

// Moves cash into or out of the account and records the transfer in the account's transfer list.
void Core::Impl::on_sec_transfer(SecRequest& q) {
  SecAccount& a = *q.a;
  const double amount = q.f.get_real(tag::amount);
  // Direction 2 is out; anything else is in.
  const auto dir =
      q.f.get_int(tag::transfer_direction) == 2 ? SecTransferDirection::out : SecTransferDirection::in;
  // The amount must be positive, finite and whole in cents, so 10.005 is refused.
  if (!finite_amount(amount) || !(amount > 0) || std::round(amount * 100) != amount * 100) {
    return q.fail(kErrBadAmount);
  }
  // Only money available for use can go out.
  if (dir == SecTransferDirection::out && amount > a.funds.available() + 1e-9) {
    return q.fail(kErrNoWithdrawQuota);
  }
  a.funds.cash = to_cents(a.funds.cash + (dir == SecTransferDirection::in ? amount : -amount));
  SecTransfer t;
  t.serial = sec.next_transfer++;
  t.date = day_number(trading_day);
  t.kind = dir == SecTransferDirection::in ? 51 : 52;
  t.direction = dir;
  t.amount = amount;
  t.time = now_time();
  t.currency = a.currency;
  t.summary = dir == SecTransferDirection::in ? "资金调入" : "资金调出";
  a.transfers.push_back(t);
  Frame r = q.base({});
  r.add(tag::serial, t.serial).add_real(tag::cash, a.funds.cash);
  r.add_real(tag::available, to_cents(a.funds.available()));
  r.add(tag::transfer_direction, static_cast<std::int64_t>(dir)).add(tag::currency, a.currency);
  return q.reply(std::move(r));
}

// Locks underlying shares from sellable shares, or with action 2 unlocks them from lock-free ones.
// Only the holding changes; the answer carries a fresh entrust number that is stored nowhere else.
void Core::Impl::on_sec_lock(SecRequest& q) {
  SecAccount& a = *q.a;
  if (!q.option_account) return q.fail(kErrWrongAccountKind);
  const Instrument* ins = q.instrument();
  if (!ins) return q.fail(kErrNoInstrument);
  const std::int64_t n = q.volume();
  if (n == 0) return q.fail(kErrBadVolume);
  Holding& h = a.holdings[q.code];
  if (q.f.get_int(tag::lock_action, 1) == 2) {
    if (h.lock_free() < n) return q.fail(kErrNoLockable);
    h.locked -= n;
  } else {
    if (h.sellable() < n) return q.fail(kErrNoLockable);
    h.locked += n;
  }
  // Called only to advance the user's highest local number.
  q.next_local();
  return q.reply_entrust(ins->exchange, next_order++, now_time());
}

// Combines or, with action 2, splits two option legs under a strategy. Both legs must be distinct
// options on the same underlying, and only uncovered positions take part.
void Core::Impl::on_sec_combo_order(SecRequest& q) {
  SecAccount& a = *q.a;
  if (!q.option_account) return q.fail(kErrWrongAccountKind);
  const Strategy* st = find_strategy(q.text(tag::strategy));
  const std::string leg1 = q.text(tag::leg1), leg2 = q.text(tag::leg2);
  if (q.bad || !st) return q.fail(kErrBadStrategy);
  auto i1 = instruments.find(leg1), i2 = instruments.find(leg2);
  if (i1 == instruments.end() || i2 == instruments.end() || leg1 == leg2 ||
      i1->second.cls != InstrumentClass::option || i2->second.cls != InstrumentClass::option ||
      i1->second.underlying != i2->second.underlying) {
    return q.fail(kErrBadStrategy);
  }
  const std::int64_t n = q.volume();
  if (n == 0) return q.fail(kErrBadVolume);
  // operator[] creates empty positions for legs not held, and those then fail the availability
  // check.
  OptPosition& p1 = a.positions[{leg1, st->leg1, false}];
  OptPosition& p2 = a.positions[{leg2, st->leg2, false}];
  // The strategy and legs make the key, so combining the same pair again adds to one record.
  const std::string key = std::string(st->code) + ":" + leg1 + ":" + leg2;
  if (q.f.get_int(tag::combo_action, 1) == 2) {
    auto cit = sec.combos.find(key);
    if (cit == sec.combos.end() || cit->second.volume < n) return q.fail(kErrNoCombination);
    // A split returns margin in proportion to the volume: 3500 freed over 2 combinations, split 1,
    // returns 1750.
    const double back =
        to_cents(cit->second.freed * static_cast<double>(n) / static_cast<double>(cit->second.volume));
    double left = back;
    for (OptPosition* p : {&p1, &p2}) p->combined -= n;
    for (auto [p, side] : {std::pair{&p1, st->leg1}, std::pair{&p2, st->leg2}}) {
      if (side != OptionSide::obligation) continue;
      // With two obligation legs each gets half; with one, it gets all that is returned.
      const double part = st->leg1 == st->leg2 ? to_cents(back / 2) : left;
      p->margin += part;
      left -= part;
    }
    a.funds.margin_used = to_cents(a.funds.margin_used + back);
    cit->second.freed = to_cents(cit->second.freed - back);
    cit->second.volume -= n;
    if (cit->second.volume == 0) sec.combos.erase(cit);
  } else {
    // Combining frees half of each obligation leg's margin per contract. A leg holding 7000 over 2
    // contracts, combining 1, frees 7000 × 1 / 2 / 2 = 1750; right legs free nothing.
    if (p1.available() < n || p2.available() < n) return q.fail(kErrNoPosition);
    double freed = 0;
    for (OptPosition* p : {&p1, &p2}) {
      p->combined += n;
      if (p == &p1 ? st->leg1 != OptionSide::obligation : st->leg2 != OptionSide::obligation) continue;
      const double part = to_cents(p->margin * static_cast<double>(n) / static_cast<double>(p->volume) / 2);
      p->margin -= part;
      freed += part;
    }
    a.funds.margin_used = to_cents(a.funds.margin_used - freed);
    ComboRec& c = sec.combos[key];
    c.id = key;
    c.account = q.s->user;
    c.exchange = i1->second.exchange;
    c.strategy = st->code;
    c.leg1 = leg1;
    c.leg2 = leg2;
    c.volume += n;
    c.freed = to_cents(c.freed + freed);
  }
  q.next_local();
  return q.reply_entrust(i1->second.exchange, next_order++, now_time());
}

// Files an exercise of an uncovered right. Today must fall within the exercise window, where a
// zero bound means no bound. The contracts are frozen and the request stays pending until
// resolve_sec_exercise settles it.
void Core::Impl::on_sec_exercise(SecRequest& q) {
  SecAccount& a = *q.a;
  if (!q.option_account) return q.fail(kErrWrongAccountKind);
  const Instrument* ins = q.instrument(true);
  if (!ins) return q.fail(kErrNoInstrument);
  const std::int64_t n = q.volume();
  if (n == 0) return q.fail(kErrBadVolume);
  const SecInfo& info = q.sec_info(q.code);
  const std::int64_t today = day_number(trading_day);
  if ((info.exercise_begin && today < info.exercise_begin) ||
      (info.exercise_end && today > info.exercise_end)) {
    return q.fail(kErrNotExercisable);
  }
  auto pit = a.positions.find({q.code, OptionSide::right, false});
  if (pit == a.positions.end() || pit->second.available() < n) return q.fail(kErrNotExercisable);
  pit->second.frozen += n;
  SecExercise e;
  e.id = sec_id(next_order++);
  e.account = q.s->user;
  e.contract = q.code;
  e.exchange = ins->exchange;
  e.volume = n;
  e.local_no = q.next_local();
  e.date = today;
  e.strike = ins->strike;
  e.time = now_time();
  e.status_msg = "已报";
  sec.exercises.push_back(e);
  return q.reply_entrust(e.exchange, number_of(e.id), e.time);
}

// ---- queries ----------------------------------------------------------------

void Core::Impl::sec_query_customer(SecRequest& q) {
  SecAccount& a = *q.a;
  Frame r = q.base({});
  r.add(tag::investor_name, q.inv->name).add(tag::phone, a.phone).add(tag::mobile, a.mobile);
  r.add(tag::identity, a.cert_no).add(tag::cert_type, a.cert_type).add(tag::branch, a.branch);
  r.add(tag::entrust_mode, a.entrust_mode).add(tag::account_kind, static_cast<std::int64_t>(a.kind));
  q.reply(std::move(r));
}

void Core::Impl::sec_query_shareholder(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const ShareholderRec& sh : a.shareholders) {
    if (!q.exchange.empty() && q.exchange != sh.exchange) continue;
    Frame r = q.base(sh.exchange);
    r.add(tag::is_primary, sh.primary ? 1 : 0).add(tag::branch, sh.branch);
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

// Serves both the order and the trade query. Orders are listed in insertion order and, with action
// 1, only active ones. Row numbers still count the skipped orders, so the numbers of listed rows
// can jump.
void Core::Impl::sec_query_order(SecRequest& q) {
  std::vector<Frame> recs;
  std::vector<const Order*> list;
  for (const Order* o : q.inv->orders) {
    if (sec.orders.count(o->sys_id) && q.names(o->instrument, o->exchange)) list.push_back(o);
  }
  std::sort(list.begin(), list.end(), [](const Order* x, const Order* y) { return x->seq < y->seq; });
  const bool only_active = q.f.get_int(tag::action) == 1;
  std::size_t row = 0;
  if (q.f.kind == Kind::sec_qry_order) {
    for (const Order* o : list) {
      ++row;
      if (only_active && !o->active()) continue;
      Frame r = order_frame(*o);
      sec_decorate(r);
      r.kind = q.f.kind;
      q.position_text(r, row);
      recs.push_back(std::move(r));
    }
  } else {
    // Trades are listed in the order the investor's trade list holds them.
    for (std::size_t i : q.inv->trades) {
      const Trade& t = trades[i];
      if (!sec.orders.count(t.sys_id) || !q.names(t.instrument, t.exchange)) continue;
      Frame r = trade_frame(t);
      sec_decorate(r);
      r.kind = q.f.kind;
      q.position_text(r, ++row);
      recs.push_back(std::move(r));
    }
  }
  q.reply_records(std::move(recs));
}

void Core::Impl::sec_query_holding(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const auto& [id, h] : a.holdings) {
    // A holding with neither shares nor frozen shares is not listed.
    if (!q.names(id, instruments.at(id).exchange) || (h.total() == 0 && h.frozen == 0)) continue;
    recs.push_back(q.holding_frame(id, h));
  }
  q.reply_records(std::move(recs));
}

void Core::Impl::sec_query_funds(SecRequest& q) {
  SecAccount& a = *q.a;
  Frame r = q.base({});
  const double value = q.market_value();
  r.add(tag::currency, a.currency).add_real(tag::cash, a.funds.cash);
  r.add_real(tag::available, to_cents(a.funds.available())).add_real(tag::frozen_amount, a.funds.frozen);
  r.add_real(tag::frozen_margin, a.funds.frozen_margin).add_real(tag::margin_used, a.funds.margin_used);
  // The balance is cash plus the market value of the holdings.
  r.add_real(tag::market_value, value).add_real(tag::balance, to_cents(a.funds.cash + value));
  r.add_real(tag::buy_quota, a.funds.buy_quota)
      .add(tag::account_state, static_cast<std::int64_t>(a.funds.state));
  // Risk is margin used as a percentage of cash, so 7000 against 500000 is 1.4; with no positive
  // cash it is 0.
  r.add_real(tag::risk, a.funds.cash > 0 ? to_cents(a.funds.margin_used / a.funds.cash * 100) : 0.0);
  r.add(tag::branch, a.branch);
  q.reply(std::move(r));
}

void Core::Impl::sec_query_transfer(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const SecTransfer& t : a.transfers) {
    Frame r = q.base({});
    r.add(tag::investor_name, q.inv->name).add(tag::serial, t.serial).add_real(tag::amount, t.amount);
    r.add(tag::transfer_kind, t.kind).add(tag::trading_date, t.date).add(tag::trade_time, t.time);
    r.add(tag::currency, t.currency).add(tag::content, t.summary).add(tag::branch, a.branch);
    r.add(tag::transfer_direction, static_cast<std::int64_t>(t.direction));
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

// Reports the largest volume an order could have now, clamped to 0 to 1000000000.
void Core::Impl::sec_query_max_volume(SecRequest& q) {
  SecAccount& a = *q.a;
  const Instrument* ins = q.instrument();
  if (!ins) return q.fail(kErrNoInstrument);
  const bool buy = q.f.get_int(tag::direction) != 1;
  double price = q.f.get_real(tag::price);
  // A missing or bad price falls back to the upper limit for buys and to the last price otherwise.
  if (!finite_amount(price) || price <= 0) price = buy && ins->upper > 0 ? ins->upper : ins->last;
  const double avail = std::max(0.0, a.funds.available());
  std::int64_t n = 0;
  if (ins->cls != InstrumentClass::option) {
    const std::int64_t lot = q.sec_info(q.code).lot;
    if (buy) {
      const double per = price * (1 + ins->open_money);
      // A stock buy affords available money over price × (1 + open rate), rounded down to whole
      // lots. For 1000000 at 11.00 and a rate of 0.0003 that is 90881 shares, which gives 90800.
      n = per > 0 ? whole_count(avail / per) / lot * lot : 0;
    } else {
      auto h = a.holdings.find(q.code);
      n = h == a.holdings.end() ? 0 : h->second.sellable();
    }
  } else {
    const double m = ins->multiplier;
    const bool covered = q.f.get_int(tag::covered) == 1;
    if (q.f.get_int(tag::open_close, 1) == 2) {
      auto p = a.positions.find({q.code, buy ? OptionSide::obligation : OptionSide::right, covered});
      n = p == a.positions.end() ? 0 : p->second.available();
    } else if (buy) {
      const double per = price * m + ins->open_volume;
      n = per > 0 ? whole_count(avail / per) : 0;
      // A buy-open is also bounded by the buy quota over the premium per contract.
      n = std::min(n, whole_count(a.funds.buy_quota / (price * m)));
    } else if (covered) {
      auto h = a.holdings.find(ins->underlying);
      // A covered sell-open is bounded by lock-free shares over the multiplier.
      n = h == a.holdings.end() ? 0 : h->second.lock_free() / static_cast<std::int64_t>(m);
    } else {
      const double mu = q.sec_info(q.code).margin_unit;
      // An uncovered sell-open without a margin unit is bounded by the instrument's maximum
      // volume.
      n = mu > 0 ? whole_count(avail / mu) : ins->max_volume;
    }
  }
  Frame r = q.base(ins->exchange);
  r.add(tag::instrument_id, q.code).add(tag::max_volume, std::clamp<std::int64_t>(n, 0, 1000000000));
  q.reply(std::move(r));
}

void Core::Impl::sec_query_security(SecRequest& q) {
  SecAccount& a = *q.a;
  const Instrument* ins = q.instrument();
  if (!ins) return q.fail(kErrNoInstrument);
  const SecInfo& info = q.sec_info(q.code);
  Frame r = q.base(ins->exchange);
  r.add(tag::instrument_id, q.code).add(tag::instrument_name, ins->name).add(tag::security_type, info.type);
  r.add(tag::stop_flag, info.stop ? 1 : 0).add(tag::lot, info.lot).add(tag::currency, a.currency);
  r.add_real(tag::last_price, ins->last).add_real(tag::pre_close, ins->pre_settlement);
  q.day_figures(r, info);
  r.add_real(tag::upper_limit, ins->upper).add_real(tag::lower_limit, ins->lower);
  q.best_levels(r, *ins);
  q.reply(std::move(r));
}

// Lists option positions with volume or frozen volume, filtered by code and exchange.
void Core::Impl::sec_query_option_position(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const auto& [key, p] : a.positions) {
    const auto& [id, side, covered] = key;
    if (p.volume == 0 && p.frozen == 0) continue;
    const Instrument& ins = instruments.at(id);
    if (!q.names(id, ins.exchange)) continue;
    Frame r = q.base(ins.exchange);
    r.add(tag::instrument_id, id).add(tag::instrument_name, ins.name).add(tag::underlying, ins.underlying);
    r.add(tag::security_type, q.sec_info(ins.underlying).type);
    r.add(tag::position_side, static_cast<std::int64_t>(side)).add(tag::covered, covered ? 1 : 0);
    r.add(tag::position, p.volume)
        .add(tag::available_volume, p.available())
        .add(tag::frozen_volume, p.frozen);
    r.add(tag::open_date, p.open_date).add(tag::option_type, static_cast<std::int64_t>(ins.option_type));
    r.add(tag::contract_unit, static_cast<std::int64_t>(ins.multiplier)).add(tag::currency, a.currency);
    // The cost price is per unit of underlying, rounded to four decimals: a cost of 2000 over 2
    // contracts of 10000 gives 0.1.
    const double cost = p.volume > 0 ? p.cost / static_cast<double>(p.volume) / ins.multiplier : 0.0;
    const double value = to_cents(ins.last * static_cast<double>(p.volume) * ins.multiplier);
    r.add_real(tag::cost_price, std::round(cost * 10000) / 10000).add_real(tag::last_price, ins.last);
    r.add_real(tag::market_value, value).add_real(tag::margin, to_cents(p.margin));
    // A right profits when its value exceeds its cost; an obligation profits the other way round.
    r.add_real(tag::position_profit, to_cents(side == OptionSide::right ? value - p.cost : p.cost - value));
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

// Lists every option contract, filtered by code, exchange and the underlying the request names.
void Core::Impl::sec_query_contract(SecRequest& q) {
  std::vector<Frame> recs;
  for (const auto& [id, ins] : instruments) {
    if (ins.cls != InstrumentClass::option) continue;
    if (!q.names(id, ins.exchange)) continue;
    const std::string under = q.text(tag::underlying);
    if (!under.empty() && under != ins.underlying) continue;
    const SecInfo& info = q.sec_info(id);
    Frame r = q.base(ins.exchange);
    r.add(tag::instrument_id, id).add(tag::instrument_name, ins.name).add(tag::underlying, ins.underlying);
    r.add(tag::option_type, static_cast<std::int64_t>(ins.option_type));
    r.add(tag::security_type, q.sec_info(ins.underlying).type);
    r.add(tag::exercise_style, static_cast<std::int64_t>(info.style));
    r.add(tag::contract_unit, static_cast<std::int64_t>(ins.multiplier)).add_real(tag::strike, ins.strike);
    r.add(tag::trade_begin, info.trade_begin).add(tag::trade_end, info.trade_end);
    r.add(tag::exercise_begin, info.exercise_begin).add(tag::exercise_end, info.exercise_end);
    r.add(tag::listing_flag, info.listing).add_real(tag::margin_per_unit, info.margin_unit);
    r.add_real(tag::last_price, ins.last).add_real(tag::pre_settlement_price, ins.pre_settlement);
    r.add_real(tag::upper_limit, ins.upper).add_real(tag::lower_limit, ins.lower);
    r.add(tag::max_volume, ins.max_volume).add(tag::min_volume, ins.min_volume);
    r.add_real(tag::margin_ratio, ins.margin_ratio);
    q.day_figures(r, info);
    q.best_levels(r, ins);
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

// Lists the exercises of the session's account in filing order.
void Core::Impl::sec_query_exercise(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const SecExercise& e : sec.exercises) {
    if (e.account != q.s->user) continue;
    const Instrument& ins = instruments.at(e.contract);
    Frame r = q.base(e.exchange);
    r.add(tag::instrument_id, e.contract).add(tag::underlying, ins.underlying);
    r.add(tag::entrust_no, number_of(e.id)).add(tag::trading_date, e.date).add(tag::branch, a.branch);
    r.add(tag::option_type, static_cast<std::int64_t>(ins.option_type)).add(tag::currency, a.currency);
    r.add(tag::exec_status, static_cast<std::int64_t>(e.status)).add(tag::status_msg, e.status_msg);
    r.add_real(tag::strike, e.strike).add(tag::stock_amount, e.stock).add(tag::volume, e.volume);
    r.add_real(tag::settle_amount, e.settle).add_real(tag::fee, e.fee);
    r.add(tag::position_side, static_cast<std::int64_t>(OptionSide::right)).add(tag::covered, 0);
    r.add(tag::security_type, q.sec_info(ins.underlying).type);
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

void Core::Impl::sec_query_trading_time(SecRequest& q) {
  Frame r = q.base({});
  r.add(tag::trading_date, day_number(trading_day)).add(tag::trading_time, now_time());
  q.reply(std::move(r));
}

void Core::Impl::sec_query_margin(SecRequest& q) {
  const Instrument* ins = q.instrument(true);
  if (!ins) return q.fail(kErrNoInstrument);
  Frame r = q.base(ins->exchange);
  r.add(tag::instrument_id, q.code).add_real(tag::margin_per_unit, q.sec_info(q.code).margin_unit);
  r.add_real(tag::margin_ratio, ins->margin_ratio);
  q.reply(std::move(r));
}

// Lists the combinations of the session's account.
void Core::Impl::sec_query_combo_position(SecRequest& q) {
  SecAccount& a = *q.a;
  std::vector<Frame> recs;
  for (const auto& [key, c] : sec.combos) {
    if (c.account != q.s->user) continue;
    Frame r = q.base(c.exchange);
    r.add(tag::combo_id, c.id).add(tag::strategy, c.strategy).add(tag::leg1, c.leg1).add(tag::leg2, c.leg2);
    r.add(tag::volume, c.volume).add(tag::currency, a.currency);
    recs.push_back(std::move(r));
  }
  q.reply_records(std::move(recs));
}

// ---- control and inspection ---------------------------------------------------

void Core::securities_day_end() {
  for (auto& [id, a] : impl_->sec.accounts) {
    for (auto& [code, h] : a.holdings) {
      h.yesterday += h.today;
      h.today = 0;
    }
  }
}

// Settles the pending exercise with this entrust number and returns false when there is none. Its
// contracts are unfrozen first in every outcome. A put whose account lacks sellable underlying is
// rejected, and an exercise not carried out is cancelled. Otherwise a call pays strike × shares
// and receives the shares into today's holding, while a put receives the money and delivers shares
// from yesterday's. For example, 1 call at 3.000 with multiplier 10000 pays 30000 plus a fee of
// open_volume per contract.
bool Core::resolve_sec_exercise(std::int64_t entrust_no, bool executed) {
  Impl& m = *impl_;
  for (SecExercise& e : m.sec.exercises) {
    if (number_of(e.id) != entrust_no || e.status != ExecStatus::pending) continue;
    SecAccount& a = m.sec.accounts.at(e.account);
    const Instrument& ins = m.instruments.at(e.contract);
    OptPosition& p = a.positions[{e.contract, OptionSide::right, false}];
    p.frozen -= e.volume;
    const std::int64_t shares = e.volume * static_cast<std::int64_t>(ins.multiplier);
    Holding& h = a.holdings[ins.underlying];
    const bool call = ins.option_type == OptionType::call;
    if (executed && !call && h.sellable() < shares) {
      e.status = ExecStatus::rejected;
      e.status_msg = "标的证券不足";
      return true;
    }
    if (!executed) {
      e.status = ExecStatus::cancelled;
      e.status_msg = "已撤销";
      return true;
    }
    const double money = to_cents(e.strike * static_cast<double>(shares));
    e.fee = to_cents(static_cast<double>(e.volume) * ins.open_volume);
    e.settle = call ? -money : money;
    e.stock = shares;
    a.funds.cash = to_cents(a.funds.cash + e.settle - e.fee);
    if (call) {
      h.today += shares;
      h.cost += money;
    } else {
      h.yesterday -= shares;
    }
    // The position's cost falls in proportion to the exercised volume before that volume is
    // removed.
    p.cost -= p.volume > 0 ? p.cost * static_cast<double>(e.volume) / static_cast<double>(p.volume) : 0;
    p.volume -= e.volume;
    e.status = ExecStatus::executed;
    e.status_msg = "行权成功";
    return true;
  }
  return false;
}

// An unknown account gives no value.
std::optional<Core::SecFundsView> Core::sec_funds(std::string_view account) const {
  auto it = impl_->sec.accounts.find(std::string(account));
  if (it == impl_->sec.accounts.end()) return std::nullopt;
  const SecFunds& f = it->second.funds;
  return SecFundsView{f.cash, f.frozen, f.frozen_margin, f.margin_used, to_cents(f.available()), f.buy_quota};
}

// An unknown account or code gives a default view.
Core::HoldingView Core::holding(std::string_view account, std::string_view code) const {
  HoldingView v;
  auto it = impl_->sec.accounts.find(std::string(account));
  if (it == impl_->sec.accounts.end()) return v;
  auto h = it->second.holdings.find(std::string(code));
  if (h == it->second.holdings.end()) return v;
  v.total = h->second.total();
  v.sellable = h->second.sellable();
  v.today = h->second.today;
  v.frozen = h->second.frozen;
  v.locked = h->second.locked;
  v.lock_free = h->second.lock_free();
  v.cost = to_cents(h->second.cost);
  return v;
}

// Positions are looked up by contract, side and covered flag; a missing one gives a default view.
Core::OptionPositionView Core::option_position(std::string_view account, std::string_view contract,
                                               OptionSide side, bool covered) const {
  OptionPositionView v;
  auto it = impl_->sec.accounts.find(std::string(account));
  if (it == impl_->sec.accounts.end()) return v;
  auto p = it->second.positions.find({std::string(contract), side, covered});
  if (p == it->second.positions.end()) return v;
  v.volume = p->second.volume;
  v.available = p->second.available();
  v.frozen = p->second.frozen;
  v.combined = p->second.combined;
  v.margin = to_cents(p->second.margin);
  return v;
}

// Returns a securities scenario for load_scenario with a stock account 1001 and an option account
// 2001. Besides the common statements it uses security, contract, account, shareholder and
// holding, which sec_scenario_line handles.
const char* Core::default_securities_scenario() noexcept {
  return R"(# The default securities world: a stock and a stock-option account on SH and SZ.
day 20261215
system YZSEC
heartbeat 1000
front tcp
front tcp
exchange SH 上海证券交易所
exchange SZ 深圳证券交易所
instrument 600000 exchange=SH name=浦发银行 class=spot currency=RMB tick=0.01 upper=11.00 lower=9.00 max=1000000 open_money=0.0003 close_money=0.0013 last=10.00 pre_settlement=10.00 bid=9.99 ask=10.01 depth=5 level=1000
instrument 000001 exchange=SZ name=平安银行 class=spot currency=RMB tick=0.01 upper=13.20 lower=10.80 max=1000000 open_money=0.0003 close_money=0.0013 last=12.00 pre_settlement=12.00 bid=11.99 ask=12.01 depth=5 level=1000
instrument 510050 exchange=SH name=50ETF class=spot currency=RMB tick=0.001 upper=3.300 lower=2.700 max=1000000 open_money=0.0001 close_money=0.0001 last=3.000 pre_settlement=3.000 bid=2.999 ask=3.001 depth=5 level=100000
instrument 10000001 exchange=SH name=50ETF购12月3000 class=option option=call strike=3.000 underlying=510050 expire=20261223 currency=RMB multiplier=10000 tick=0.0001 upper=0.4000 lower=0.0001 max=100 open_volume=2 last=0.1000 pre_settlement=0.1000 bid=0.0999 ask=0.1001 depth=5 level=50
instrument 10000002 exchange=SH name=50ETF购12月3100 class=option option=call strike=3.100 underlying=510050 expire=20261223 currency=RMB multiplier=10000 tick=0.0001 upper=0.3000 lower=0.0001 max=100 open_volume=2 last=0.0500 pre_settlement=0.0500 bid=0.0499 ask=0.0501 depth=5 level=50
instrument 10000003 exchange=SH name=50ETF沽12月3000 class=option option=put strike=3.000 underlying=510050 expire=20261223 currency=RMB multiplier=10000 tick=0.0001 upper=0.4000 lower=0.0001 max=100 open_volume=2 last=0.0800 pre_settlement=0.0800 bid=0.0799 ask=0.0801 depth=5 level=50
security 600000 type=A0 lot=100
security 000001 type=A0 lot=100
security 510050 type=E0 lot=100
contract 10000001 style=european trade_begin=20260101 trade_end=20261223 exercise_begin=20261201 exercise_end=20261223 margin_unit=3500
contract 10000002 style=european trade_begin=20260101 trade_end=20261223 exercise_begin=20261201 exercise_end=20261223 margin_unit=3000
contract 10000003 style=european trade_begin=20260101 trade_end=20261223 exercise_begin=20261201 exercise_end=20261223 margin_unit=3200 listing=1
account 1001 kind=stock password=111111 name=证券客户 phone=021-12345678 mobile=13800000001 cert=310101199001011234 cert_type=0 branch=0101 cash=1000000
shareholder 1001 SH A100000001 primary=1
shareholder 1001 SZ 0100000001 primary=1
holding 1001 600000 1000 price=9.50
account 2001 kind=option password=222222 name=期权客户 phone=021-87654321 mobile=13900000002 cert=310101198001011234 cert_type=0 branch=0102 cash=500000 quota=200000
shareholder 2001 SH A200000001 primary=1
holding 2001 510050 100000 price=2.900
)";
}

}  // namespace yz::sim::broker
