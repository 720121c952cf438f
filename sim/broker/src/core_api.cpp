// The core's public face: dispatch of requests, sessions, control and
// inspection, and the scenario text.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core_impl.h"

namespace yz::sim::broker {

// Core hands all work to a private Impl built around the sink, and each public method is a thin
// wrapper that looks up Impl state by key. Frames reach the core through handle, which does
// nothing unless the session was first opened with open_session. The control methods let a
// scenario move quotes, fill, reject or resolve records, and move bank money directly. Their
// effects reach clients through Impl's to_public and to_private flows, and sequence numbers are
// taken from the sizes of those flows. The inspection methods return copies or const pointers and
// report unknown keys as empty results.
Core::Core(CoreSink* sink) : impl_(std::make_unique<Impl>(sink)) {}
Core::~Core() = default;

const std::vector<Core::FrontSetting>& Core::fronts() const noexcept { return impl_->fronts; }
int Core::limit_in_flight() const noexcept { return impl_->limit_in_flight; }
int Core::limit_queries_per_second() const noexcept { return impl_->limit_qps; }
const std::string& Core::trading_day() const noexcept { return impl_->trading_day; }
std::uint32_t Core::heartbeat_ms() const noexcept { return impl_->heartbeat_ms; }
// The public sequence is simply the number of frames held on the public flow.
std::uint64_t Core::public_sequence() const noexcept { return impl_->public_flow.size(); }

void Core::set_keep_flows(bool keep) noexcept { impl_->keep_flows = keep; }
void Core::set_keep_trades(bool keep) noexcept { impl_->keep_trades = keep; }

std::int64_t Core::open_session(std::int64_t front_id) {
  SessionRec s;
  // Ids come from next_session and are incremented here, so close_session does not make an id
  // available again through this method.
  s.id = impl_->next_session++;
  s.front = front_id;
  impl_->sessions[s.id] = s;
  return s.id;
}

void Core::close_session(std::int64_t session) { impl_->sessions.erase(session); }

bool Core::session_open(std::int64_t session) const {
  return impl_->sessions.count(session) != 0;
}

void Core::handle(std::int64_t session, const Frame& f) {
  Impl& m = *impl_;
  // Frames for unknown or closed sessions are dropped without any reply.
  if (!m.sessions.count(session)) return;
  switch (f.kind) {
    case Kind::authenticate: return m.on_authenticate(session, f);
    case Kind::login: return m.on_login(session, f);
    case Kind::logout: return m.on_logout(session, f);
    case Kind::user_password_update: return m.on_user_password(session, f);
    case Kind::account_password_update: return m.on_account_password(session, f);
    case Kind::order_insert: return m.on_order_insert(session, f);
    case Kind::order_action: return m.on_order_action(session, f);
    case Kind::parked_order_insert:
    case Kind::parked_action_insert:
    case Kind::remove_parked_order:
    case Kind::remove_parked_action: return m.on_parked(session, f);
    case Kind::exec_order_insert:
    case Kind::exec_order_action: return m.on_exec(session, f);
    case Kind::settlement_confirm: return m.on_settlement_confirm(session, f);
    case Kind::query_max_volume: return m.on_query_max_volume(session, f);
    case Kind::transfer_bank_to_broker:
    case Kind::transfer_broker_to_bank:
    case Kind::query_bank_balance: return m.on_bank(session, f);
    default:
      // Kinds numbered 300 and above are routed to the securities handler before the query and
      // request checks, so such a kind never reaches on_query or the error reply.
      if (static_cast<std::uint16_t>(f.kind) >= 300) return m.on_securities(session, f);
      if (yz::broker::kind_is_query(f.kind)) return m.on_query(session, f);
      // Session frames are the front's business; returns never come from a client.
      if (yz::broker::kind_is_request(f.kind)) m.answer_error(session, f, kErrBadRequest);
      return;
  }
}

// ---- control -------------------------------------------------------------

namespace {
// Rebuilds both synthetic sides from scratch with depth levels spaced one tick apart, each holding
// level_volume. For example, ask 10.0, bid 9.5, tick 0.5 and depth 3 give asks at 10.0, 10.5 and
// 11.0 and bids at 9.5, 9.0 and 8.5. A side whose price is zero or below gets no levels, bid
// levels at or below zero are skipped, and depth 0 leaves both sides empty.
void rebuild_quotes(Instrument& ins) {
  ins.synthetic_asks.clear();
  ins.synthetic_bids.clear();
  for (int i = 0; i < ins.depth; ++i) {
    const double step = ins.tick * i;
    if (ins.ask > 0) ins.synthetic_asks[ins.ask + step] = ins.level_volume;
    if (ins.bid > 0 && ins.bid - step > 0) ins.synthetic_bids[ins.bid - step] = ins.level_volume;
  }
}
}  // namespace

bool Core::set_quote(std::string_view instrument, double last, double bid, double ask, int depth,
                     std::int64_t level_volume) {
  auto it = impl_->instruments.find(std::string(instrument));
  if (it == impl_->instruments.end()) return false;
  Instrument& ins = it->second;
  ins.last = last;
  ins.bid = bid;
  ins.ask = ask;
  // Negative depth and volume are clamped to 0 so the rebuild loop and the level sizes stay
  // non-negative.
  ins.depth = std::max(0, depth);
  ins.level_volume = std::max<std::int64_t>(0, level_volume);
  rebuild_quotes(ins);
  // The sweep runs after the rebuild so it sees the new levels.
  impl_->sweep_book(ins.id);
  return true;
}

bool Core::set_state(std::string_view instrument, InstrumentState state) {
  auto it = impl_->instruments.find(std::string(instrument));
  if (it == impl_->instruments.end()) return false;
  it->second.state = state;
  Frame ret(Kind::ret_instrument_status);
  ret.add(tag::instrument_id, it->first).add(tag::exchange_id, it->second.exchange);
  ret.add(tag::instrument_state, static_cast<std::int64_t>(state));
  // The status change is published before parked orders are released, and parked orders for this
  // instrument are sent only when it becomes continuous.
  impl_->to_public(std::move(ret));
  if (state == InstrumentState::continuous) impl_->send_parked(it->first);
  return true;
}

bool Core::fill_order(std::string_view sys_id, std::int64_t volume, double price) {
  auto it = impl_->orders.find(std::string(sys_id));
  if (it == impl_->orders.end() || !it->second.active() || volume <= 0) return false;
  Order& o = it->second;
  // Volume is capped at what is left, so an order with 3 left and a request for 10 fills 3. A
  // price of zero or below falls back to the order's own price.
  impl_->fill(o, std::min(volume, o.left()), price > 0 ? price : o.price, nullptr);
  return true;
}

bool Core::reject_order(std::string_view sys_id, std::string_view text) {
  auto it = impl_->orders.find(std::string(sys_id));
  if (it == impl_->orders.end() || !it->second.active()) return false;
  Order& o = it->second;
  // An order that already traded keeps its submit status and ends part_cancelled. Only an untraded
  // one is marked rejected in both fields.
  if (o.traded == 0) o.submit = SubmitStatus::rejected;
  impl_->finish_rest(o, o.traded > 0 ? OrderStatus::part_cancelled : OrderStatus::rejected,
                     text.empty() ? std::string_view("交易所拒绝报单") : text);
  return true;
}

void Core::reject_next_orders(std::string_view investor, int n, std::string_view text) {
  auto it = impl_->investors.find(std::string(investor));
  if (it == impl_->investors.end()) return;
  // A negative count becomes 0, and the new count replaces any earlier one rather than adding to
  // it.
  it->second.exchange_rejects = std::max(0, n);
  it->second.exchange_reject_text.assign(text.empty() ? std::string_view("交易所拒绝报单") : text);
}

void Core::push_bulletin(std::string_view text) {
  Frame ret(Kind::ret_bulletin);
  // The sequence number is the public flow size plus one, taken before the bulletin is published.
  ret.add(tag::content, text).add(tag::sequence_no, static_cast<std::int64_t>(impl_->public_flow.size() + 1));
  impl_->to_public(std::move(ret));
}

bool Core::push_trading_notice(std::string_view investor, std::string_view text) {
  auto it = impl_->investors.find(std::string(investor));
  if (it == impl_->investors.end()) return false;
  it->second.trading_notices.emplace_back(text);
  Frame ret(Kind::ret_trading_notice);
  ret.add(tag::broker_id, it->second.broker).add(tag::investor_id, it->first);
  // The notice is stored first, so its sequence number counts this notice too.
  ret.add(tag::sequence_no, static_cast<std::int64_t>(it->second.trading_notices.size()));
  ret.add(tag::content, text);
  impl_->to_private(it->first, std::move(ret));
  return true;
}

void Core::add_notice(std::string_view text) { impl_->notices.emplace_back(text); }

bool Core::resolve_exec(std::string_view exec_id, bool executed, std::string_view text) {
  auto it = impl_->execs.find(std::string(exec_id));
  // Only pending records can be resolved, so calling this a second time on the same record returns
  // false.
  if (it == impl_->execs.end() || it->second.status != ExecStatus::pending) return false;
  ExecRec& e = it->second;
  InvestorRec& inv = impl_->investors.at(e.investor);
  Position& pos = inv.positions[{e.instrument, PosSide::long_side, e.hedge}];
  // The frozen amount is released first, clamped so it cannot go below zero.
  pos.frozen_exec -= std::min(pos.frozen_exec, e.volume);
  // An execution is turned into a rejection when the unfrozen position is smaller than the volume.
  // For example, total 10 with 2 frozen today and 3 frozen from yesterday leaves 5, so a volume of
  // 6 is rejected.
  if (executed && pos.total() - pos.frozen_today - pos.frozen_yesterday < e.volume) executed = false;
  e.status = executed ? ExecStatus::executed : ExecStatus::rejected;
  e.status_msg.assign(text.empty() ? (executed ? "执行成功" : "执行被拒绝") : text);
  // Abandoned options leave the position as exercised ones do.
  if (executed) {
    // The exercised options leave the position, oldest lots first.
    std::int64_t k = e.volume;
    // The outer pass takes yesterday lots before today lots, and break only leaves the inner loop.
    // For example, a yesterday lot of 4 and a today lot of 5 with volume 6 end at 0 and 3.
    for (bool today : {false, true}) {
      for (PositionLot& l : pos.lots) {
        if (k == 0) break;
        if (l.today != today) continue;
        const std::int64_t t = std::min(k, l.volume);
        l.volume -= t;
        k -= t;
      }
    }
    // Lots emptied by the passes are removed so that zero-volume lots do not linger.
    pos.lots.erase(std::remove_if(pos.lots.begin(), pos.lots.end(),
                                  [](const PositionLot& l) { return l.volume == 0; }),
                   pos.lots.end());
  }
  // The investor gets the exec frame whether the option was executed or rejected.
  impl_->to_private(e.investor, impl_->exec_frame(e));
  return true;
}

bool Core::bank_transfer(std::string_view investor, std::string_view bank_id, double amount) {
  auto it = impl_->investors.find(std::string(investor));
  // The sign of amount picks the direction: positive moves bank to broker, negative moves broker
  // to bank, and zero is refused.
  if (it == impl_->investors.end() || amount == 0) return false;
  InvestorRec& inv = it->second;
  // The first bank account with a matching id is used. If none matches, the call returns false and
  // changes nothing.
  for (BankAccountRec& b : inv.banks) {
    if (b.bank_id != bank_id) continue;
    // operator[] creates an empty funds entry for the account's currency if the investor has none
    // yet.
    Funds& funds = inv.funds[b.currency];
    const double a = std::fabs(amount);
    if (amount > 0) {
      // A deposit needs enough bank balance, while a withdrawal is checked against the computed
      // withdraw quota. For example, -200 against a quota of 150 returns false before any balance
      // changes.
      if (b.balance < a) return false;
      b.balance -= a;
      funds.deposit += a;
    } else {
      if (Impl::view(inv, b.currency, impl_->instruments).withdraw_quota < a) return false;
      b.balance += a;
      funds.withdraw += a;
    }
    TransferRec t;
    // Serials come from a shared counter, and the bank serial prefixes it with B, so serial 7
    // gives B7.
    t.serial = impl_->next_serial++;
    t.investor = inv.id;
    t.bank_id = b.bank_id;
    t.bank_account = b.account;
    t.currency = b.currency;
    t.date = impl_->trading_day;
    t.time = impl_->now_time();
    t.kind = amount > 0 ? TransferKind::bank_to_broker : TransferKind::broker_to_bank;
    t.amount = a;
    t.bank_serial = "B" + std::to_string(t.serial);
    impl_->transfers.push_back(t);
    Frame ret(Kind::ret_bank_transfer);
    ret.add(tag::investor_id, inv.id).add(tag::account_id, inv.id).add(tag::bank_id, b.bank_id);
    ret.add(tag::bank_branch, b.branch).add(tag::bank_account, b.account).add(tag::currency, b.currency);
    ret.add(tag::serial, t.serial).add(tag::bank_serial, t.bank_serial).add_real(tag::amount, a);
    ret.add(tag::transfer_kind, static_cast<std::int64_t>(t.kind));
    ret.add(tag::transfer_status, static_cast<std::int64_t>(TransferStatus::done));
    impl_->to_private(inv.id, std::move(ret));
    return true;
  }
  return false;
}

void Core::bank_reject_next(std::string_view investor, int n, std::string_view text) {
  auto it = impl_->investors.find(std::string(investor));
  if (it == impl_->investors.end()) return;
  it->second.bank_rejects = std::max(0, n);
  // Unlike reject_next_orders, an empty text is stored as it is, with no default put in its place.
  it->second.bank_reject_text.assign(text);
}

void Core::next_margin_token(std::string_view investor, std::string_view token) {
  auto it = impl_->investors.find(std::string(investor));
  // An unknown investor is ignored silently.
  if (it != impl_->investors.end()) it->second.next_token.assign(token);
}

// ---- inspection ----------------------------------------------------------

std::optional<FundsView> Core::funds(std::string_view investor, std::string_view currency) const {
  auto it = impl_->investors.find(std::string(investor));
  // An unknown investor yields nullopt, but an unknown currency is passed on to view unchecked.
  if (it == impl_->investors.end()) return std::nullopt;
  return Impl::view(it->second, std::string(currency), impl_->instruments);
}

PositionView Core::position(std::string_view investor, std::string_view instrument,
                            PosSide side, Hedge hedge) const {
  PositionView v;
  auto it = impl_->investors.find(std::string(investor));
  // A default view is returned when the investor, the position key or the instrument is missing.
  if (it == impl_->investors.end()) return v;
  auto pit = it->second.positions.find({std::string(instrument), side, hedge});
  auto iit = impl_->instruments.find(std::string(instrument));
  if (pit == it->second.positions.end() || iit == impl_->instruments.end()) return v;
  v = Impl::position_view(pit->second, iit->second, side);
  // Money fields are rounded to two decimals, so a margin of 12.3449 becomes 1234.49, rounds to
  // 1234, and is reported as 12.34.
  v.margin = std::round(v.margin * 100) / 100;
  v.position_profit = std::round(v.position_profit * 100) / 100;
  v.close_profit = std::round(v.close_profit * 100) / 100;
  return v;
}

const Order* Core::order(std::string_view sys_id) const {
  auto it = impl_->orders.find(std::string(sys_id));
  return it == impl_->orders.end() ? nullptr : &it->second;
}

const Order* Core::order_by_ref(std::int64_t front, std::int64_t session, std::string_view ref) const {
  const std::vector<Order*>* same = impl_->orders_of_ref(front, session, std::string(ref));
  // When several orders share a reference, the first entry in the stored list is returned.
  return same ? same->front() : nullptr;
}

std::vector<Order> Core::orders(std::string_view investor) const {
  std::vector<Order> out;
  auto it = impl_->investors.find(std::string(investor));
  if (it == impl_->investors.end()) return out;
  out.reserve(it->second.orders.size());
  for (const Order* o : it->second.orders) out.push_back(*o);
  // The copies are sorted by seq, so the result follows seq rather than the investor's stored
  // order.
  std::sort(out.begin(), out.end(), [](const Order& x, const Order& y) { return x.seq < y.seq; });
  return out;
}

std::vector<Trade> Core::trades(std::string_view investor) const {
  std::vector<Trade> out;
  auto it = impl_->investors.find(std::string(investor));
  if (it == impl_->investors.end()) return out;
  out.reserve(it->second.trades.size());
  // The investor's trades list holds indices into the shared trade store, and the copies come back
  // in stored index order without sorting.
  for (std::size_t i : it->second.trades) out.push_back(impl_->trades[i]);
  return out;
}

std::uint64_t Core::private_sequence(std::string_view investor) const {
  auto it = impl_->investors.find(std::string(investor));
  // An unknown investor reports 0, the same as an investor whose flow is empty.
  return it == impl_->investors.end() ? 0 : it->second.flow.size();
}

std::string Core::terminal_info(std::int64_t session) const {
  auto it = impl_->sessions.find(session);
  // An unknown session yields an empty string.
  return it == impl_->sessions.end() ? std::string() : it->second.terminal_info;
}

std::string Core::product_info(std::int64_t session) const {
  auto it = impl_->sessions.find(session);
  return it == impl_->sessions.end() ? std::string() : it->second.product_info;
}

std::string Core::password_of(std::string_view user) const {
  auto it = impl_->users.find(std::string(user));
  // An unknown user yields an empty string, which cannot be told apart from an empty password.
  return it == impl_->users.end() ? std::string() : it->second.password;
}

}  // namespace yz::sim::broker
