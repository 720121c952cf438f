/*
 * Implements the broker core's shared machinery: error texts, position and funds arithmetic, the
 * answer and flow paths, and the session, login and password handlers. Every outgoing frame goes
 * through sink->deliver. answer() stamps a frame as the reply to a request, while to_private() and
 * to_public() number a frame in an investor's flow or the public flow, keep it there and push it
 * to logged-in sessions. On login, replay() resends kept frames from the point each flow mode asks
 * for, after the login answer. Funds are not stored as a balance: view() derives them on each
 * query from stored components and the instruments' last prices.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core_impl.h"
#include "yz/platform/time.h"

namespace yz::sim::broker {

using yz::broker::decode_frame;
using yz::broker::encode_frame;
using yz::broker::Field;
using yz::broker::FieldType;
using yz::broker::Flow;
using yz::broker::kFlagAnswer;
using yz::broker::kFlagError;
using yz::broker::kFlagLast;
using yz::broker::kind_known;
using yz::broker::kKnownFlags;

// Ids with no case here, including any id not in ErrorId, fall through to the generic text after
// the switch.
const char* error_text(std::int64_t id) noexcept {
  switch (id) {
    case kErrNone: return "正确";
    case kErrNotLoggedIn: return "尚未登录";
    case kErrBadLogin: return "用户名或密码错误";
    case kErrNotAuthenticated: return "客户端未认证";
    case kErrNoInstrument: return "合约不存在";
    case kErrBadVolume: return "报单数量错误";
    case kErrBadTick: return "报单价格不是最小变动价位的整数倍";
    case kErrPriceLimit: return "报单价格超出涨跌停板";
    case kErrNotTrading: return "合约当前不能交易";
    case kErrNoFunds: return "资金不足";
    case kErrNoPosition: return "平仓量超过可平持仓";
    case kErrNoOrder: return "找不到报单";
    case kErrOrderDone: return "报单已全部成交或已撤销，不能再撤";
    case kErrDuplicateRef: return "报单引用重复";
    case kErrBadOldPassword: return "原口令不匹配";
    case kErrNoBankAccount: return "银行账户未登记";
    case kErrBadBankPassword: return "银行密码错误";
    case kErrBadFundPassword: return "资金密码错误";
    case kErrBadAmount: return "转账金额错误";
    case kErrNoWithdrawQuota: return "可取资金不足";
    case kErrBankRejected: return "银行拒绝转账";
    case kErrNotReady: return "查询未就绪，请稍后重试";
    case kErrNoParked: return "找不到预埋单";
    case kErrNoExec: return "找不到执行宣告";
    case kErrBadRequest: return "请求字段错误";
    case kErrNoInvestor: return "投资者不存在";
    case kErrWeakPassword: return "新口令不合要求";
    case kErrNoSettlement: return "没有结算单";
    case kErrNoSellable: return "可卖数量不足";
    case kErrWrongAccountKind: return "账户类型不符";
    case kErrNoLockable: return "可锁定数量不足";
    case kErrNoCombination: return "找不到组合持仓";
    case kErrBadStrategy: return "组合策略不符";
    case kErrNotExercisable: return "可行权数量不足";
    case kErrNoQuota: return "买入额度不足";
    case kErrSuspended: return "证券停牌";
  }
  return "未知错误";
}

// Sums lots opened today; yesterday() takes every other lot, so the two together cover all lots.
std::int64_t Position::today() const noexcept {
  std::int64_t n = 0;
  for (const PositionLot& l : lots) n += l.today ? l.volume : 0;
  return n;
}

std::int64_t Position::yesterday() const noexcept {
  std::int64_t n = 0;
  for (const PositionLot& l : lots) n += l.today ? 0 : l.volume;
  return n;
}

namespace {

// Rounds money to the cent so figures compare exactly with worked sums.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

// The fields of order_frame and trade_frame, reserved at once: their frames
// are kept in the flows, so the growth steps would be left as holes.
constexpr std::size_t kOrderFrameFields = 27;
// 27 and 15 match the add calls in order_frame and trade_frame; adding a field to either means
// raising its count.
constexpr std::size_t kTradeFrameFields = 15;

}  // namespace

// Empties every table and restarts every counter at 1, so an id of 0 never names a session, order,
// trade or other record made here.
void Core::Impl::reset() {
  fronts.clear();
  limit_in_flight = limit_qps = 0;
  heartbeat_ms = 1000;
  trading_day = "20260101";
  exchanges.clear();
  products.clear();
  instruments.clear();
  users.clear();
  investors.clear();
  sessions.clear();
  book_places.clear();
  books.clear();
  orders_by_ref.clear();
  orders.clear();
  trades.clear();
  public_flow.clear();
  notices.clear();
  parked.clear();
  execs.clear();
  transfers.clear();
  next_session = next_order = next_trade = next_seq = next_parked = 1;
  next_exec = next_serial = next_token_key = 1;
  sec = Securities();
}

std::string Core::Impl::now_time() const {
  plat::LocalTime t = plat::local_time();
  char buf[16];
  // % 100u keeps each part to two digits, so the text is always HH:MM:SS and fits buf.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour % 100u, t.minute % 100u,
                t.second % 100u);
  return buf;
}

// ---- sending -------------------------------------------------------------

void Core::Impl::answer(std::int64_t session, const Frame& req, Frame rec, bool last) {
  // Whatever rec carried, it goes out with req's kind and request id and outside any flow; only
  // its own error flag survives, and last marks the final frame of the reply.
  rec.kind = req.kind;
  rec.request_id = req.request_id;
  rec.flags = static_cast<std::uint8_t>(kFlagAnswer | (last ? kFlagLast : 0) |
                                        (rec.flags & kFlagError));
  rec.flow = Flow::none;
  rec.sequence = 0;
  sink->deliver(session, rec);
}

void Core::Impl::answer_error(std::int64_t session, const Frame& req, std::int64_t error_id,
                              std::string_view text) {
  Frame f;
  f.flags = kFlagError;
  f.add(tag::error_id, error_id);
  // An empty text takes the standard text of error_id.
  f.add(tag::error_msg, text.empty() ? std::string_view(error_text(error_id)) : text);
  answer(session, req, std::move(f), true);
}

void Core::Impl::answer_records(std::int64_t session, const Frame& req,
                                std::vector<Frame> records) {
  // Even with no records, the client gets one empty last answer, so it learns the reply is
  // complete.
  if (records.empty()) {
    answer(session, req, Frame(), true);
    return;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    answer(session, req, std::move(records[i]), i + 1 == records.size());
  }
}

void Core::Impl::to_private(const std::string& investor, Frame ret) {
  auto it = investors.find(investor);
  // A frame for an unknown investor is neither kept nor sent.
  if (it == investors.end()) return;
  InvestorRec& inv = it->second;
  sec_decorate(ret);
  ret.flow = Flow::private_flow;
  ret.flags = 0;
  ret.request_id = 0;
  // Sequences are 1-based: the n-th kept frame carries n, and replay's index i holds sequence i +
  // 1, so a client that saw sequence n resumes with from = n.
  ret.sequence = inv.flow.size() + 1;
  keep(inv.flow, ret);
  for (auto& [sid, s] : sessions) {
    // Every logged-in session of the investor's user gets the frame.
    if (s.logged_in && s.user == inv.user) sink->deliver(sid, ret);
  }
}

void Core::Impl::to_public(Frame ret) {
  ret.flow = Flow::public_flow;
  ret.flags = 0;
  ret.request_id = 0;
  ret.sequence = public_flow.size() + 1;
  keep(public_flow, ret);
  for (auto& [sid, s] : sessions) {
    if (s.logged_in) sink->deliver(sid, ret);
  }
}

void Core::Impl::keep(KeptFlow& flow, const Frame& f) const {
  // Stores f as its encoded bytes when decoding them would give the same frame back, or as a
  // shared copy otherwise. When flows are not kept, for example with 3 frames held and dropped at
  // 10, dropped becomes 14 and frames is left empty.
  if (!keep_flows) {
    // The frames kept so far go with it: a flow holds only the frames after
    // its dropped ones.
    flow.dropped += flow.frames.size() + 1;
    flow.frames.clear();
    return;
  }
  // Bytes alone are used only when each field carries nothing beyond its own type's member; a
  // stray int, text, -0.0 or non-finite real keeps the whole Frame instead.
  auto zero = [](double d) { return d == 0 && !std::signbit(d); };
  bool exact = kind_known(static_cast<std::uint16_t>(f.kind)) && (f.flags & ~kKnownFlags) == 0;
  for (std::size_t i = 0; exact && i < f.fields.size(); ++i) {
    const Field& x = f.fields[i];
    if (x.type == FieldType::int64) {
      exact = zero(x.d) && x.s.empty();
    } else if (x.type == FieldType::real) {
      exact = x.i == 0 && x.s.empty() && std::isfinite(x.d);
    } else {
      exact = x.type == FieldType::text && x.i == 0 && zero(x.d);
    }
  }
  KeptFrame& k = flow.frames.emplace_back();
  if (!exact || !encode_frame(f, &k.wire)) {
    k.wire.clear();
    k.whole = std::make_shared<const Frame>(f);
  }
}

const Frame& Core::Impl::kept(const KeptFrame& k, Frame* scratch) {
  // The returned reference points at *scratch unless the whole frame is kept, so it holds only
  // until the next call with the same scratch; a decode failure is not reported.
  if (k.whole) return *k.whole;
  std::size_t used = 0;
  std::string error;
  decode_frame(reinterpret_cast<const std::uint8_t*>(k.wire.data()), k.wire.size(), scratch, &used,
               &error);
  return *scratch;
}

void Core::Impl::replay(SessionRec& s, FlowMode pm, std::uint64_t pfrom, FlowMode qm,
                        std::uint64_t qfrom) {
  // The first sequence index replayed: never one the flow no longer holds.
  auto from_of = [](FlowMode m, std::uint64_t from, const KeptFlow& flow) -> std::uint64_t {
    const std::uint64_t size = flow.size();
    // For example, with a flow of 5 frames and none dropped, restart sends indices 0 to 4, quick
    // sends none, and resume from 3 sends indices 3 and 4, that is, sequences 4 and 5. A from
    // beyond the flow sends nothing.
    std::uint64_t first = m == FlowMode::restart ? 0 : m == FlowMode::quick ? size : std::min(from, size);
    return std::max(first, flow.dropped);
  };
  const UserRec& u = users.at(s.user);
  Frame scratch;
  // Each investor's private flow goes out in the user's investor order, and the public flow
  // follows.
  for (const std::string& id : u.investors) {
    auto it = investors.find(id);
    if (it == investors.end()) continue;
    const KeptFlow& flow = it->second.flow;
    for (std::uint64_t i = from_of(pm, pfrom, flow); i < flow.size(); ++i) {
      // frames[0] holds index dropped, hence the subtraction; from_of never returns less than
      // dropped.
      sink->deliver(s.id, kept(flow.frames[static_cast<std::size_t>(i - flow.dropped)], &scratch));
    }
  }
  for (std::uint64_t i = from_of(qm, qfrom, public_flow); i < public_flow.size(); ++i) {
    sink->deliver(s.id, kept(public_flow.frames[static_cast<std::size_t>(i - public_flow.dropped)], &scratch));
  }
}

// ---- frames --------------------------------------------------------------

Frame Core::Impl::order_frame(const Order& o) const {
  Frame f(Kind::ret_order);
  f.fields.reserve(kOrderFrameFields);
  // investors.at throws when the order's investor is not known, so every order must name a kept
  // investor.
  const InvestorRec& inv = investors.at(o.investor);
  f.add(tag::broker_id, inv.broker).add(tag::investor_id, o.investor).add(tag::user_id, o.user);
  f.add(tag::instrument_id, o.instrument).add(tag::exchange_id, o.exchange);
  f.add(tag::order_ref, o.order_ref).add(tag::front_id, o.front).add(tag::session_id, o.session);
  f.add(tag::direction, static_cast<std::int64_t>(o.direction));
  f.add(tag::offset, static_cast<std::int64_t>(o.offset));
  f.add(tag::price_type, static_cast<std::int64_t>(o.price_type));
  f.add_real(tag::price, o.price).add(tag::volume, o.volume);
  f.add(tag::time_condition, static_cast<std::int64_t>(o.time_condition));
  f.add(tag::volume_condition, static_cast<std::int64_t>(o.volume_condition));
  f.add(tag::min_fill_volume, o.min_fill).add(tag::order_sys_id, o.sys_id);
  f.add(tag::order_status, static_cast<std::int64_t>(o.status));
  f.add(tag::submit_status, static_cast<std::int64_t>(o.submit));
  f.add(tag::volume_traded, o.traded).add(tag::volume_left, o.left());
  f.add(tag::status_msg, o.status_msg).add(tag::insert_time, o.insert_time);
  f.add(tag::insert_date, trading_day).add(tag::trading_day, trading_day);
  f.add(tag::order_request_id, o.request_id);
  f.add(tag::hedge, static_cast<std::int64_t>(o.hedge));
  return f;
}

Frame Core::Impl::trade_frame(const Trade& t) const {
  Frame f(Kind::ret_trade);
  f.fields.reserve(kTradeFrameFields);
  const InvestorRec& inv = investors.at(t.investor);
  f.add(tag::broker_id, inv.broker).add(tag::investor_id, t.investor).add(tag::user_id, t.user);
  f.add(tag::instrument_id, t.instrument).add(tag::exchange_id, t.exchange);
  f.add(tag::order_ref, t.order_ref).add(tag::order_sys_id, t.sys_id).add(tag::trade_id, t.trade_id);
  f.add(tag::direction, static_cast<std::int64_t>(t.direction));
  f.add(tag::offset, static_cast<std::int64_t>(t.offset));
  f.add_real(tag::price, t.price).add(tag::volume, t.volume);
  f.add(tag::trade_time, t.time).add(tag::trading_day, trading_day);
  f.add(tag::hedge, static_cast<std::int64_t>(t.hedge));
  return f;
}

Frame Core::Impl::exec_frame(const ExecRec& e) const {
  Frame r(Kind::ret_exec_order);
  r.add(tag::exec_id, e.id).add(tag::investor_id, e.investor).add(tag::instrument_id, e.instrument);
  r.add(tag::exchange_id, e.exchange).add(tag::order_ref, e.ref).add(tag::volume, e.volume);
  r.add(tag::front_id, e.front).add(tag::session_id, e.session);
  r.add(tag::exec_status, static_cast<std::int64_t>(e.status)).add(tag::status_msg, e.status_msg);
  r.add(tag::insert_time, e.insert_time).add(tag::order_request_id, e.request_id);
  r.add(tag::hedge, static_cast<std::int64_t>(e.hedge));
  r.add(tag::exec_action, static_cast<std::int64_t>(e.action));
  return r;
}

Frame Core::Impl::instrument_frame(const Instrument& i) const {
  Frame f;
  f.add(tag::instrument_id, i.id).add(tag::exchange_id, i.exchange).add(tag::product_id, i.product);
  f.add(tag::instrument_name, i.name);
  f.add(tag::instrument_class, static_cast<std::int64_t>(i.cls)).add(tag::currency, i.currency);
  f.add_real(tag::multiplier, i.multiplier).add_real(tag::price_tick, i.tick);
  f.add_real(tag::upper_limit, i.upper).add_real(tag::lower_limit, i.lower);
  f.add(tag::min_volume, i.min_volume).add(tag::max_volume, i.max_volume);
  f.add_real(tag::margin_ratio, i.margin_ratio);
  f.add(tag::option_type, static_cast<std::int64_t>(i.option_type)).add_real(tag::strike, i.strike);
  f.add(tag::underlying, i.underlying).add(tag::expire_date, i.expire);
  f.add(tag::instrument_state, static_cast<std::int64_t>(i.state));
  f.add_real(tag::last_price, i.last).add_real(tag::pre_settlement_price, i.pre_settlement);
  return f;
}

double Core::Impl::position_profit(const InvestorRec& inv, const std::string& currency,
                                   const std::map<std::string, Instrument>& instruments) {
  // Sums the unrealised profit of non-option positions priced in currency, each lot's open price
  // against the last price. For example, a long position of 2 lots opened at 3000 with last 3010
  // and multiplier 10 gives (3010 - 3000) * 2 * 10 = 200, and the short side gives -200.
  double sum = 0;
  for (const auto& [key, pos] : inv.positions) {
    auto it = instruments.find(key.instrument);
    if (it == instruments.end() || it->second.currency != currency) continue;
    const Instrument& ins = it->second;
    if (ins.cls == InstrumentClass::option) continue;
    const double sign = key.side == PosSide::long_side ? 1.0 : -1.0;
    for (const PositionLot& l : pos.lots) {
      sum += sign * (ins.last - l.open_price) * static_cast<double>(l.volume) * ins.multiplier;
    }
  }
  return cents(sum);
}

PositionView Core::Impl::position_view(const Position& p, const Instrument& ins, PosSide side) {
  // Margin and open cost sum over all lots, options included; position profit leaves options out,
  // as position_profit does.
  const double sign = side == PosSide::long_side ? 1.0 : -1.0;
  PositionView v;
  v.total = p.total();
  v.today = p.today();
  v.yesterday = p.yesterday();
  v.frozen = p.frozen_today + p.frozen_yesterday;
  v.exec_frozen = p.frozen_exec;
  for (const PositionLot& l : p.lots) {
    v.margin += l.margin;
    v.open_cost += l.open_price * static_cast<double>(l.volume) * ins.multiplier;
    if (ins.cls != InstrumentClass::option) {
      v.position_profit += sign * (ins.last - l.open_price) * static_cast<double>(l.volume) * ins.multiplier;
    }
  }
  v.close_profit = p.close_profit;
  return v;
}

FundsView Core::Impl::view(const InvestorRec& inv, const std::string& currency,
                           const std::map<std::string, Instrument>& instruments) {
  Funds f;
  auto it = inv.funds.find(currency);
  // A currency with no Funds entry starts from a default Funds; position profit is still summed
  // for it.
  if (it != inv.funds.end()) f = it->second;
  FundsView v{};
  v.pre_balance = cents(f.pre_balance);
  v.deposit = cents(f.deposit);
  v.withdraw = cents(f.withdraw);
  v.margin = cents(f.margin);
  v.frozen_margin = cents(f.frozen_margin);
  v.frozen_commission = cents(f.frozen_commission);
  v.frozen_cash = cents(f.frozen_cash);
  v.commission = cents(f.commission);
  v.close_profit = cents(f.close_profit);
  v.cash_in = cents(f.cash_in);
  v.position_profit = position_profit(inv, currency, instruments);
  // Each part is rounded to cents before the sums, so totals agree with sums worked from the
  // reported figures.
  v.balance = cents(v.pre_balance + v.deposit - v.withdraw + v.close_profit + v.position_profit -
                    v.commission + v.cash_in);
  v.available = cents(v.balance - v.margin - v.frozen_margin - v.frozen_commission - v.frozen_cash);
  // For example, balance 10000, margin 3000 and frozen cash 500 give available 6500. A position
  // profit of 200 then leaves a withdraw quota of 6300, while a loss of 200 is already in the
  // balance and leaves the quota at 6500.
  v.withdraw_quota = cents(std::max(0.0, v.available - std::max(0.0, v.position_profit)));
  return v;
}

Frame Core::Impl::funds_frame(const InvestorRec& inv, const std::string& currency) const {
  const FundsView v = view(inv, currency, instruments);
  Frame f;
  // account_id carries the investor id.
  f.add(tag::broker_id, inv.broker).add(tag::account_id, inv.id).add(tag::currency, currency);
  f.add_real(tag::pre_balance, v.pre_balance).add_real(tag::deposit, v.deposit);
  f.add_real(tag::withdraw, v.withdraw).add_real(tag::curr_margin, v.margin);
  f.add_real(tag::frozen_margin, v.frozen_margin).add_real(tag::frozen_commission, v.frozen_commission);
  f.add_real(tag::frozen_cash, v.frozen_cash).add_real(tag::commission, v.commission);
  f.add_real(tag::close_profit, v.close_profit).add_real(tag::position_profit, v.position_profit);
  f.add_real(tag::cash_in, v.cash_in).add_real(tag::balance, v.balance);
  f.add_real(tag::available, v.available).add_real(tag::withdraw_quota, v.withdraw_quota);
  f.add(tag::trading_day, trading_day);
  return f;
}

// ---- sessions and users ---------------------------------------------------

SessionRec* Core::Impl::logged_in(std::int64_t session, const Frame& req) {
  // An unknown session gets no answer at all; a known one that is not logged in gets
  // kErrNotLoggedIn.
  auto it = sessions.find(session);
  if (it == sessions.end()) return nullptr;
  if (!it->second.logged_in) {
    answer_error(session, req, kErrNotLoggedIn);
    return nullptr;
  }
  return &it->second;
}

// The investor a request names, or the user's first; answers the error itself.
InvestorRec* Core::Impl::investor_for(SessionRec& s, const Frame& req, std::int64_t session) {
  const UserRec& u = users.at(s.user);
  std::string id = req.get_text(tag::investor_id);
  if (id.empty() && !u.investors.empty()) id = u.investors.front();
  // The id must be in the user's list and also in investors; a user with no investors and no id
  // given fails the same way.
  if (std::find(u.investors.begin(), u.investors.end(), id) == u.investors.end()) {
    answer_error(session, req, kErrNoInvestor);
    return nullptr;
  }
  auto it = investors.find(id);
  if (it == investors.end()) {
    answer_error(session, req, kErrNoInvestor);
    return nullptr;
  }
  return &it->second;
}

void Core::Impl::on_authenticate(std::int64_t sid, const Frame& f) {
  SessionRec& s = sessions.at(sid);
  auto it = users.find(f.get_text(tag::user_id));
  // The user must exist under the named broker; app id and auth code are compared only when the
  // user requires authentication.
  if (it == users.end() || (it->second.broker != f.get_text(tag::broker_id)) ||
      (it->second.auth_required && (it->second.app_id != f.get_text(tag::app_id) ||
                                    it->second.auth_code != f.get_text(tag::auth_code)))) {
    answer_error(sid, f, kErrNotAuthenticated);
    return;
  }
  s.authenticated = true;
  s.app_id = f.get_text(tag::app_id);
  s.product_info = f.get_text(tag::product_info);
  // terminal_info is replaced only when the request carries it.
  if (f.has(tag::terminal_info)) s.terminal_info = f.get_text(tag::terminal_info);
  Frame r;
  r.add(tag::broker_id, it->second.broker).add(tag::user_id, it->second.id);
  r.add(tag::app_id, f.get_text(tag::app_id)).add(tag::product_info, f.get_text(tag::product_info));
  answer(sid, f, std::move(r));
}

void Core::Impl::on_login(std::int64_t sid, const Frame& f) {
  SessionRec& s = sessions.at(sid);
  auto it = users.find(f.get_text(tag::user_id));
  // Login needs user, broker and password to match and, for users that require it, an earlier
  // authenticate on this same session.
  if (it == users.end() || it->second.broker != f.get_text(tag::broker_id) ||
      it->second.password != f.get_text(tag::password)) {
    answer_error(sid, f, kErrBadLogin);
    return;
  }
  UserRec& u = it->second;
  if (u.auth_required && !s.authenticated) {
    answer_error(sid, f, kErrNotAuthenticated);
    return;
  }
  s.logged_in = true;
  s.user = u.id;
  if (f.has(tag::terminal_info)) s.terminal_info = f.get_text(tag::terminal_info);
  if (f.has(tag::product_info)) s.product_info = f.get_text(tag::product_info);
  Frame r;
  r.add(tag::broker_id, u.broker).add(tag::user_id, u.id);
  r.add(tag::trading_day, trading_day).add(tag::login_time, now_time());
  r.add(tag::front_id, s.front).add(tag::session_id, s.id);
  // operator[] adds a 0 entry for a trading day with no refs yet, so the day's first login reports
  // 0.
  r.add(tag::max_order_ref, std::to_string(u.max_ref[trading_day]));
  r.add(tag::system_name, system_name);
  answer(sid, f, std::move(r));
  // Replay follows the answer, so the client sees the login reply first; an absent mode means 2,
  // quick, so nothing is replayed by default, and an absent from means 0.
  replay(s, static_cast<FlowMode>(f.get_int(tag::private_mode, 2)),
         static_cast<std::uint64_t>(f.get_int(tag::private_from)),
         static_cast<FlowMode>(f.get_int(tag::public_mode, 2)),
         static_cast<std::uint64_t>(f.get_int(tag::public_from)));
}

void Core::Impl::on_logout(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  Frame r;
  r.add(tag::broker_id, users.at(s->user).broker).add(tag::user_id, s->user);
  // The reply is built before logged_in is cleared; after this, to_private and to_public skip this
  // session.
  s->logged_in = false;
  answer(sid, f, std::move(r));
}

namespace {
// A new password must be 6 to 40 characters and differ from the old one.
bool acceptable_password(const std::string& old_pw, const std::string& new_pw) {
  // For example, a 5-character password, a 41-character one or the old one repeated is refused.
  return new_pw.size() >= 6 && new_pw.size() <= 40 && new_pw != old_pw;
}
}  // namespace

void Core::Impl::on_user_password(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  UserRec& u = users.at(s->user);
  // The old password must match before the new one is judged.
  if (f.get_text(tag::password) != u.password) return answer_error(sid, f, kErrBadOldPassword);
  const std::string np = f.get_text(tag::new_password);
  if (!acceptable_password(u.password, np)) return answer_error(sid, f, kErrWeakPassword);
  u.password = np;
  Frame r;
  r.add(tag::broker_id, u.broker).add(tag::user_id, u.id);
  answer(sid, f, std::move(r));
}

void Core::Impl::on_account_password(std::int64_t sid, const Frame& f) {
  SessionRec* s = logged_in(sid, f);
  if (!s) return;
  // Works on a copy so that account_id can stand in for investor_id; answers still go against f,
  // whose kind and request id q shares.
  Frame q = f;
  if (!q.has(tag::investor_id) && q.has(tag::account_id)) {
    q.set(tag::investor_id, f.get_text(tag::account_id));
  }
  InvestorRec* inv = investor_for(*s, q, sid);
  if (!inv) return;
  if (f.get_text(tag::password) != inv->password) return answer_error(sid, f, kErrBadOldPassword);
  const std::string np = f.get_text(tag::new_password);
  if (!acceptable_password(inv->password, np)) return answer_error(sid, f, kErrWeakPassword);
  inv->password = np;
  Frame r;
  r.add(tag::broker_id, inv->broker).add(tag::account_id, inv->id);
  // The currency defaults to CNY when the request has none.
  r.add(tag::currency, f.get_text(tag::currency, "CNY"));
  answer(sid, f, std::move(r));
}

}  // namespace yz::sim::broker
