// The broker core's state and its handlers, shared by the core's sources.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "securities.h"
#include "yz/broker/tags.h"
#include "yz/sim/broker/core.h"

namespace yz::sim::broker {

namespace tag = yz::broker::tag;

struct UserRec {
  std::string broker, id, password, app_id, auth_code, name;
  bool auth_required = false;
  // The investor query lists every investor of the user, whatever it names.
  bool list_investors = false;
  std::vector<std::string> investors;
  std::map<std::string, std::int64_t> max_ref;  // trading day -> highest order ref
};

struct BankAccountRec {
  std::string bank_id, branch, name, account, password, currency = "CNY";
  double balance = 0;
};

struct TransferRec {
  std::int64_t serial = 0;
  std::string investor, bank_id, bank_account, currency, date, time, bank_serial;
  TransferKind kind = TransferKind::bank_to_broker;
  TransferStatus status = TransferStatus::done;
  double amount = 0;
  std::int64_t error_id = 0;
  std::string error_msg;
};

// A frame of a flow, kept as its wire bytes: a third of the frame's own
// size, in one block.  A frame the wire form would not give back as it is
// (too large, a double that is no number, a field holding more than its
// type's value) is kept whole.
struct KeptFrame {
  std::string wire;
  std::shared_ptr<const Frame> whole;
};
// A flow: the frames from sequence dropped + 1 on (a core that keeps no
// flows counts its frames and keeps none, and lets go of those it kept: a
// replay starts after them).
struct KeptFlow {
  std::deque<KeptFrame> frames;
  std::uint64_t dropped = 0;
  std::uint64_t size() const noexcept { return dropped + frames.size(); }
  void clear() noexcept {
    frames.clear();
    dropped = 0;
  }
};

struct InvestorRec {
  std::string broker, id, name, user, password, identity;
  std::map<std::string, std::string> trading_codes;  // exchange -> code
  std::map<std::string, Funds> funds;                 // currency -> funds
  std::map<PositionKey, Position> positions;
  KeptFlow flow;  // the private flow; frame n has sequence n + 1
  std::map<std::string, std::string> statements;      // trading day -> text
  std::string confirm_date, confirm_time;
  std::vector<std::string> trading_notices;
  std::vector<BankAccountRec> banks;
  int bank_rejects = 0;
  std::string bank_reject_text;
  int exchange_rejects = 0;
  std::string exchange_reject_text;
  std::string token, next_token;
  std::int64_t token_key = 0;
  // The investor's orders in arrival order and its trades (indexes into
  // Core::Impl::trades), so its queries never walk the others'.
  std::vector<const Order*> orders;
  std::vector<std::size_t> trades;
};

struct SessionRec {
  std::int64_t id = 0, front = 0;
  bool authenticated = false, logged_in = false;
  std::string user, app_id, product_info, terminal_info;
};

struct ParkedRec {
  std::string id, investor, user, instrument, exchange;
  bool action = false;
  Frame request;  // the order or action fields as sent
  std::int64_t front = 0, session = 0;
  ParkedStatus status = ParkedStatus::not_sent;
  std::string insert_time;
  std::int64_t error_id = 0;
  std::string error_msg;
};

struct ExecRec {
  std::string id, investor, user, instrument, exchange, ref;
  std::int64_t front = 0, session = 0, volume = 0;
  std::int32_t request_id = 0;  // the request that made it
  Hedge hedge = Hedge::speculation;
  ExecAction action = ExecAction::exercise;
  ExecStatus status = ExecStatus::pending;
  std::string insert_time, status_msg;
};

// One price of one side of an instrument's book: its resting orders by time.
struct PriceLevel {
  std::list<Order*> queue;
  std::int64_t left = 0;  // the lots of the queue not yet filled
};

// The best price first: asks rise, bids fall.
struct BestFirst {
  bool bids = false;
  bool operator()(double a, double b) const noexcept { return bids ? a > b : a < b; }
};
using PriceLevels = std::map<double, PriceLevel, BestFirst>;

struct BookSides {
  PriceLevels bids{BestFirst{true}}, asks{BestFirst{false}};
  PriceLevels& of(Direction d) { return d == Direction::buy ? bids : asks; }
};

// Where a resting order sits, so a fill or cancel takes it out at once.
struct BookPlace {
  PriceLevels* side = nullptr;
  PriceLevels::iterator level;
  std::list<Order*>::iterator at;
};

// An order's session and reference, the key of cancels and duplicate checks.
struct RefKey {
  std::int64_t front = 0, session = 0;
  std::string ref;
  bool operator==(const RefKey& o) const noexcept {
    return front == o.front && session == o.session && ref == o.ref;
  }
};
struct RefKeyHash {
  std::size_t operator()(const RefKey& k) const noexcept {
    std::size_t h = std::hash<std::string>()(k.ref);
    h ^= std::hash<std::int64_t>()(k.front) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>()(k.session) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};

// The hedge a request names; speculation when it names none or an unknown one.
inline Hedge hedge_of(const Frame& f) {
  const std::int64_t h = f.get_int(tag::hedge);
  return h >= 0 && h <= 3 ? static_cast<Hedge>(h) : Hedge::speculation;
}

struct Core::Impl {
  explicit Impl(CoreSink* s) : sink(s) {}

  CoreSink* sink;
  std::vector<Core::FrontSetting> fronts;
  int limit_in_flight = 0, limit_qps = 0;
  std::uint32_t heartbeat_ms = 1000;
  std::string trading_day = "20260101", system_name = "YZSIM";
  std::map<std::string, std::string> exchanges;                      // id -> name
  std::map<std::string, std::pair<std::string, std::string>> products;  // id -> exchange, name
  std::map<std::string, Instrument> instruments;
  std::map<std::string, UserRec> users;
  std::map<std::string, InvestorRec> investors;
  std::map<std::int64_t, SessionRec> sessions;
  // Orders by sys id; ids are handed out in arrival order.
  std::unordered_map<std::string, Order> orders;
  // Orders by session and reference, in arrival order (the securities
  // orders are not checked for duplicates, so a key may hold several).
  std::unordered_map<RefKey, std::vector<Order*>, RefKeyHash> orders_by_ref;
  // The resting orders: per instrument a price-level book of each side.
  std::unordered_map<std::string, BookSides> books;
  std::unordered_map<const Order*, BookPlace> book_places;
  std::vector<Trade> trades;
  KeptFlow public_flow;
  std::vector<std::string> notices;
  std::map<std::string, ParkedRec> parked;
  std::map<std::string, ExecRec> execs;
  std::vector<TransferRec> transfers;
  std::int64_t next_session = 1, next_order = 1, next_trade = 1, next_seq = 1, next_parked = 1;
  std::int64_t next_exec = 1, next_serial = 1, next_token_key = 1;
  Securities sec;

  void reset();

  // Sending.
  void answer(std::int64_t session, const Frame& req, Frame rec, bool last = true);
  void answer_error(std::int64_t session, const Frame& req, std::int64_t error_id,
                    std::string_view text = {});
  // Record frames as one answer; an empty list is one last frame without fields.
  void answer_records(std::int64_t session, const Frame& req, std::vector<Frame> records);
  void to_private(const std::string& investor, Frame ret);
  void to_public(Frame ret);
  void keep(KeptFlow& flow, const Frame& f) const;
  // Whether the flows keep their frames for a replay (on by default).
  bool keep_flows = true;
  // Whether fills are kept in trades (on by default).
  bool keep_trades = true;
  // The kept frame; *scratch holds it when it was kept as bytes.
  static const Frame& kept(const KeptFrame& k, Frame* scratch);
  void replay(SessionRec& s, FlowMode pm, std::uint64_t pfrom, FlowMode qm, std::uint64_t qfrom);

  // Helpers.
  SessionRec* logged_in(std::int64_t session, const Frame& req);
  InvestorRec* investor_for(SessionRec& s, const Frame& req, std::int64_t session);
  static FundsView view(const InvestorRec& inv, const std::string& currency,
                        const std::map<std::string, Instrument>& instruments);
  // A position's figures on side, unrounded.
  static PositionView position_view(const Position& p, const Instrument& ins, PosSide side);
  static double position_profit(const InvestorRec& inv, const std::string& currency,
                                const std::map<std::string, Instrument>& instruments);
  Frame order_frame(const Order& o) const;
  Frame trade_frame(const Trade& t) const;
  Frame instrument_frame(const Instrument& i) const;
  Frame exec_frame(const ExecRec& e) const;
  Frame funds_frame(const InvestorRec& inv, const std::string& currency) const;
  std::string now_time() const;

  // Handlers.
  void on_authenticate(std::int64_t sid, const Frame& f);
  void on_login(std::int64_t sid, const Frame& f);
  void on_logout(std::int64_t sid, const Frame& f);
  void on_user_password(std::int64_t sid, const Frame& f);
  void on_account_password(std::int64_t sid, const Frame& f);
  void on_order_insert(std::int64_t sid, const Frame& f);
  void on_order_action(std::int64_t sid, const Frame& f);
  void on_query_max_volume(std::int64_t sid, const Frame& f);
  void on_query(std::int64_t sid, const Frame& f);
  // What a query handler reads: the request, the session (null for the
  // reference data asked before login), its instrument and exchange filters.
  struct Query {
    const Frame& f;
    SessionRec* s;
    std::string instrument, exchange;
  };
  // The investors of the session's user the query names (all when it names
  // none), and all of them.
  std::vector<InvestorRec*> investors_asked(const Query& q);
  std::vector<InvestorRec*> investors_of_user(const Query& q);
  // One query kind: whether it may be asked before login (reference data,
  // as terminals ask it while connecting) and the handler that gives its
  // records; null for a kind without one.
  struct QueryRoute {
    Kind kind;
    bool reference;
    void (Impl::*serve)(const Query&, std::vector<Frame>&);
  };
  static const QueryRoute* query_route(Kind kind);
  // One handler per query kind (services.cpp, the table of query_route).
  void query_exchange(const Query& q, std::vector<Frame>& recs);
  void query_product(const Query& q, std::vector<Frame>& recs);
  void query_instrument(const Query& q, std::vector<Frame>& recs);
  void query_order(const Query& q, std::vector<Frame>& recs);
  void query_trade(const Query& q, std::vector<Frame>& recs);
  void query_position(const Query& q, std::vector<Frame>& recs);
  void query_funds(const Query& q, std::vector<Frame>& recs);
  void query_investor(const Query& q, std::vector<Frame>& recs);
  void query_trading_code(const Query& q, std::vector<Frame>& recs);
  void query_margin_rate(const Query& q, std::vector<Frame>& recs);
  void query_settlement(const Query& q, std::vector<Frame>& recs);
  void query_settlement_confirm(const Query& q, std::vector<Frame>& recs);
  void query_notice(const Query& q, std::vector<Frame>& recs);
  void query_trading_notice(const Query& q, std::vector<Frame>& recs);
  void query_parked_order(const Query& q, std::vector<Frame>& recs);
  void query_exec_order(const Query& q, std::vector<Frame>& recs);
  void query_bank_account(const Query& q, std::vector<Frame>& recs);
  void query_transfer_serial(const Query& q, std::vector<Frame>& recs);
  void query_margin_token(const Query& q, std::vector<Frame>& recs);
  void on_parked(std::int64_t sid, const Frame& f);
  void on_exec(std::int64_t sid, const Frame& f);
  void on_settlement_confirm(std::int64_t sid, const Frame& f);
  void on_bank(std::int64_t sid, const Frame& f);

  // Orders.  insert_order returns kErrNone or the reason it was refused.
  std::int64_t insert_order(SessionRec& s, InvestorRec& inv, const Frame& f, std::int32_t request_id,
                            std::string* text, bool answer_to_session);
  std::int64_t cancel_order(SessionRec* s, InvestorRec& inv, const Frame& f);
  // Marks a new order accepted under sys_id: its sequence, time and state.
  void accept(Order& o, std::string sys_id, const char* status_msg);
  // Stores an accepted order under its sys id and indexes it.
  Order& store_order(Order o);
  const std::vector<Order*>* orders_of_ref(std::int64_t front, std::int64_t session,
                                           const std::string& ref) const;
  // The book: an order rests behind the orders of its price with an earlier
  // sequence; filled lots and a finished order leave it.
  void rest(Order& o);
  void filled_in_book(Order& o, std::int64_t n);
  void leave_book(Order& o);
  void match(Order& o);
  void fill(Order& o, std::int64_t n, double price, Order* counter);
  void finish_rest(Order& o, OrderStatus cancelled_status, std::string_view msg);
  void release_frozen(Order& o, std::int64_t n);
  void sweep_book(const std::string& instrument);
  void send_parked(const std::string& instrument);
  static PosSide side_of(const Order& o);
  std::int64_t closeable(const InvestorRec& inv, const Order& o) const;

  // Securities and stock-option accounts (securities.cpp).
  void on_securities(std::int64_t sid, const Frame& f);
  // What a securities handler reads and the helpers it shares.
  struct SecRequest;
  // One securities request kind: whether it comes before login (the login
  // itself) and its handler, which answers it.
  struct SecRoute {
    Kind kind;
    bool before_login;
    void (Impl::*serve)(SecRequest&);
  };
  static const SecRoute* sec_route(Kind kind);
  // One handler per request kind (securities.cpp, the table of sec_route).
  void on_sec_login(SecRequest& q);
  void on_sec_logout(SecRequest& q);
  void on_sec_password_update(SecRequest& q);
  void on_sec_order_insert(SecRequest& q);
  void on_sec_order_cancel(SecRequest& q);
  void on_sec_transfer(SecRequest& q);
  void on_sec_lock(SecRequest& q);
  void on_sec_combo_order(SecRequest& q);
  void on_sec_exercise(SecRequest& q);
  void sec_query_customer(SecRequest& q);
  void sec_query_shareholder(SecRequest& q);
  void sec_query_order(SecRequest& q);
  void sec_query_holding(SecRequest& q);
  void sec_query_funds(SecRequest& q);
  void sec_query_transfer(SecRequest& q);
  void sec_query_max_volume(SecRequest& q);
  void sec_query_security(SecRequest& q);
  void sec_query_option_position(SecRequest& q);
  void sec_query_contract(SecRequest& q);
  void sec_query_exercise(SecRequest& q);
  void sec_query_trading_time(SecRequest& q);
  void sec_query_margin(SecRequest& q);
  void sec_query_combo_position(SecRequest& q);
  // Both true when o is an order of a securities account and was handled.
  bool sec_release(Order& o, std::int64_t n);
  bool sec_fill(Order& o, std::int64_t n, double price);
  // A return about a securities order becomes the securities return with its fields.
  void sec_decorate(Frame& ret) const;
  // A scenario statement of securities accounts: 0 not one, 1 taken, -1 wrong (*why).
  int sec_scenario_line(const std::string& cmd, const std::vector<std::string>& pos,
                        const std::map<std::string, std::string>& opt, std::string* why);
};

}  // namespace yz::sim::broker
