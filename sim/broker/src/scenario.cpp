// The scenario text: one statement a line, words split by blanks, options as
// name=value; '#' starts a comment line.  Texts are GBK; a value cannot hold
// a blank (notice and statement lines take the rest of the line, with "\n"
// for a line break).
//
//   day 20261215                         trading day
//   system NAME                          system name in login answers
//   heartbeat 1000                       the fronts' heartbeat interval (ms)
//   limits in_flight=N qps=N             the sessions' limits (0 none)
//   front tcp|ssl                        one front, ids 1, 2 ... in order
//   exchange ID NAME
//   product ID EXCHANGE NAME
//   instrument ID exchange= product= name= class=future|option|combination|spot
//       currency= multiplier= tick= upper= lower= min= max= margin=
//       open_money= open_volume= close_money= close_volume= close_today_money=
//       close_today_volume= option=none|call|put strike= underlying= expire=
//       state=before_trading|no_trading|continuous|auction|closed last=
//       pre_settlement= bid= ask= depth= level=
//   user ID broker= password= app= auth= auth_required=0|1 name=
//       list_investors=0|1 (the investor query lists all of the user's)
//   investor ID broker= user= name= password= identity= code=EXCHANGE:CODE
//       currency= balance= confirm=DAY (settlement confirmed that day)
//   position INVESTOR INSTRUMENT long|short VOLUME price= today=0|1
//            hedge=speculation|arbitrage|hedge|covered
//   bank INVESTOR id= branch= name= account= password= balance= currency=
//   notice TEXT...
//   statement INVESTOR DAY TEXT...
#include <cstdlib>
#include <sstream>

#include "core_impl.h"

namespace yz::sim::broker {

namespace {

// Splits a line into words on spaces and tabs. Runs of blanks count as one separator, so "  day
// 20261215 " gives exactly two words.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    // The j > i test drops the empty span that trailing blanks would otherwise leave.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The raw text after the first n words.
std::string rest_of(const std::string& raw, std::size_t n) {
  // Skips n words with the same blank rules as split, so n counts the same words the caller
  // indexed.
  std::size_t i = 0;
  for (std::size_t w = 0; w < n; ++w) {
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t') ++i;
  }
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  // A backslash followed by 'n' becomes one newline and anything else is copied as written, so
  // "a\nb" becomes a, a line break and b.
  std::string out;
  for (; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// Accepts a text only if strtod consumes all of it, so "12.5" passes while "" and "12,5" are
// refused; *out may still be written on refusal.
bool number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end && *end == '\0';
}

// Finds the exact name in the table; on no match *out is left untouched and false is returned.
template <typename E>
bool pick(const std::string& s, std::initializer_list<std::pair<const char*, E>> table, E* out) {
  for (const auto& [name, v] : table) {
    if (s == name) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

// Parses a scenario into the core's state, replacing whatever was loaded before, since the state
// is reset first. The first bad statement resets the state again and stops, so no half-loaded
// world remains, and *error gets the reason prefixed with its 1-based position in the text.
// Statements may only refer back to what earlier ones declared. Exchanges come before instruments,
// users before investors, instruments before positions, and investors before code, position, bank
// and statement lines.
bool Core::load_scenario(std::string_view text, std::string* error) {
  Impl& m = *impl_;
  m.reset();
  std::istringstream in{std::string(text)};
  std::string raw;
  int line_no = 0;
  // Every error path goes through here so the message and the reset stay together; it returns
  // false, so a branch can end with `return fail(...)`.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    m.reset();
    return false;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    // Strips the carriage return of CRLF texts so the last word of a line carries no trailing
    // '\r'.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::vector<std::string> words = split(raw);
    // Only a first word starting with '#' marks a comment; a '#' later in a line is an ordinary
    // word.
    if (words.empty() || words[0][0] == '#') continue;
    std::map<std::string, std::string> opt;
    std::vector<std::string> pos;
    // A word is an option only when it has a non-empty name before its first '='. So "price=10" is
    // an option, while "=10" and "10" are positional. A repeated option keeps its last value.
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq != std::string::npos && eq > 0) {
        opt[words[i].substr(0, eq)] = words[i].substr(eq + 1);
      } else {
        pos.push_back(words[i]);
      }
    }
    // These are shared by all the num calls of one statement: a later bad option overwrites the
    // name, and the flag is checked once the statement is parsed.
    bool bad_number = false;
    std::string bad_name;
    // An absent option gives the fallback; a present but unparsable one sets the flag and returns
    // whatever strtod produced, which the error check then discards.
    auto num = [&](const char* name, double fallback) {
      auto it = opt.find(name);
      if (it == opt.end()) return fallback;
      double v = 0;
      if (!number(it->second, &v)) {
        bad_number = true;
        bad_name = name;
      }
      return v;
    };
    // Only an absent option gives the fallback; "name=" with nothing after it yields an empty
    // text.
    auto str = [&](const char* name, const std::string& fallback = {}) {
      auto it = opt.find(name);
      return it == opt.end() ? fallback : it->second;
    };
    // Each branch also requires its count of positional words. A known command with the wrong
    // count falls through to the securities hook and then to the "unknown or incomplete" error.
    const std::string& cmd = words[0];
    if (cmd == "day" && pos.size() == 1) {
      m.trading_day = pos[0];
    } else if (cmd == "system" && pos.size() == 1) {
      m.system_name = pos[0];
    } else if (cmd == "heartbeat" && pos.size() == 1) {
      double v = 0;
      // Intervals under 10 ms are refused; fractions are truncated, so 1000.7 becomes 1000.
      if (!number(pos[0], &v) || v < 10) return fail("bad heartbeat interval");
      m.heartbeat_ms = static_cast<std::uint32_t>(v);
    } else if (cmd == "limits") {
      // An absent option gives 0, which stands for no limit; fractional values are truncated.
      m.limit_in_flight = static_cast<int>(num("in_flight", 0));
      m.limit_qps = static_cast<int>(num("qps", 0));
    } else if (cmd == "front" && pos.size() == 1) {
      if (pos[0] != "tcp" && pos[0] != "ssl") return fail("front scheme must be tcp or ssl");
      // Fronts take their ids from their order here, so the first front statement is front 1.
      m.fronts.push_back(FrontSetting{pos[0]});
    } else if (cmd == "exchange" && pos.size() >= 1) {
      // The name defaults to the id; declaring the same id again replaces its name.
      m.exchanges[pos[0]] = pos.size() > 1 ? pos[1] : pos[0];
    } else if (cmd == "product" && pos.size() >= 2) {
      // The product keeps its exchange and a name defaulting to its id; the exchange is not
      // checked against the declared ones here.
      m.products[pos[0]] = {pos[1], pos.size() > 2 ? pos[2] : pos[0]};
    } else if (cmd == "instrument" && pos.size() == 1) {
      Instrument ins;
      ins.id = pos[0];
      ins.exchange = str("exchange");
      // The exchange must be declared earlier; an instrument without exchange= has an empty
      // exchange and is refused here.
      if (!m.exchanges.count(ins.exchange)) return fail("unknown exchange " + ins.exchange);
      ins.product = str("product");
      ins.name = str("name", ins.id);
      ins.currency = str("currency", "CNY");
      // Defaults when the option is absent are class future, option none and state continuous; any
      // other spelling is refused.
      if (!pick<InstrumentClass>(str("class", "future"),
                                 {{"future", InstrumentClass::future}, {"option", InstrumentClass::option},
                                  {"combination", InstrumentClass::combination},
                                  {"spot", InstrumentClass::spot}},
                                 &ins.cls)) {
        return fail("bad class");
      }
      if (!pick<OptionType>(str("option", "none"),
                            {{"none", OptionType::none}, {"call", OptionType::call}, {"put", OptionType::put}},
                            &ins.option_type)) {
        return fail("bad option type");
      }
      if (!pick<InstrumentState>(str("state", "continuous"),
                                 {{"before_trading", InstrumentState::before_trading},
                                  {"no_trading", InstrumentState::no_trading},
                                  {"continuous", InstrumentState::continuous},
                                  {"auction", InstrumentState::auction},
                                  {"closed", InstrumentState::closed}},
                                 &ins.state)) {
        return fail("bad state");
      }
      // With no options an instrument gets multiplier 1, tick 1, volumes 1 to 1000 and zero fees,
      // margin, limits and quotes.
      ins.multiplier = num("multiplier", 1);
      ins.tick = num("tick", 1);
      ins.upper = num("upper", 0);
      ins.lower = num("lower", 0);
      ins.min_volume = static_cast<std::int64_t>(num("min", 1));
      ins.max_volume = static_cast<std::int64_t>(num("max", 1000));
      ins.margin_ratio = num("margin", 0);
      ins.open_money = num("open_money", 0);
      ins.open_volume = num("open_volume", 0);
      ins.close_money = num("close_money", 0);
      ins.close_volume = num("close_volume", 0);
      ins.close_today_money = num("close_today_money", 0);
      ins.close_today_volume = num("close_today_volume", 0);
      ins.strike = num("strike", 0);
      ins.underlying = str("underlying");
      ins.expire = str("expire");
      ins.last = num("last", 0);
      // The pre-settlement defaults to the last price read just above, so "last=75000" alone gives
      // a pre-settlement of 75000.
      ins.pre_settlement = num("pre_settlement", ins.last);
      ins.bid = num("bid", 0);
      ins.ask = num("ask", 0);
      ins.depth = static_cast<int>(num("depth", 0));
      ins.level_volume = static_cast<std::int64_t>(num("level", 0));
      // Checked before the positivity test, so a malformed multiplier reports the bad number
      // rather than a non-positive value.
      if (bad_number) return fail("bad number for " + bad_name);
      if (ins.multiplier <= 0 || ins.tick <= 0) return fail("multiplier and tick must be positive");
      // An instrument declared again under the same id replaces the earlier one.
      m.instruments[ins.id] = ins;
      // Quotes are laid out by the same code the control uses.
      set_quote(ins.id, ins.last, ins.bid, ins.ask, ins.depth, ins.level_volume);
    } else if (cmd == "user" && pos.size() == 1) {
      UserRec u;
      u.id = pos[0];
      u.broker = str("broker");
      u.password = str("password");
      u.app_id = str("app");
      u.auth_code = str("auth");
      // Only the exact text "1" turns these flags on; "true" or "yes" leaves them off.
      u.auth_required = str("auth_required", "0") == "1";
      u.list_investors = str("list_investors", "0") == "1";
      u.name = str("name", u.id);
      m.users[u.id] = u;
    } else if (cmd == "investor" && pos.size() == 1) {
      InvestorRec inv;
      inv.id = pos[0];
      inv.broker = str("broker");
      inv.user = str("user");
      // The investor's user must already be declared, because the investor's id is appended to
      // that user's list below.
      auto uit = m.users.find(inv.user);
      if (uit == m.users.end()) return fail("unknown user " + inv.user);
      inv.name = str("name", inv.id);
      inv.password = str("password");
      inv.identity = str("identity");
      inv.confirm_date = str("confirm");
      // A confirmation date gets a fixed time of 08:00:00.
      if (!inv.confirm_date.empty()) inv.confirm_time = "08:00:00";
      const std::string code = str("code");
      if (!code.empty()) {
        // Splits at the first colon, so "SHFE:01000001" maps exchange SHFE to code 01000001; codes
        // on further exchanges come from code statements.
        const std::size_t colon = code.find(':');
        if (colon == std::string::npos) return fail("code must be EXCHANGE:CODE");
        inv.trading_codes[code.substr(0, colon)] = code.substr(colon + 1);
      }
      // The balance becomes the opening balance of the fund in the given currency, CNY when none
      // is given.
      inv.funds[str("currency", "CNY")].pre_balance = num("balance", 0);
      if (bad_number) return fail("bad number for " + bad_name);
      // This runs only after every check has passed, so a refused investor never appears in the
      // user's list.
      uit->second.investors.push_back(inv.id);
      m.investors[inv.id] = inv;
    } else if (cmd == "code" && pos.size() == 3) {
      auto it = m.investors.find(pos[0]);
      if (it == m.investors.end()) return fail("unknown investor " + pos[0]);
      it->second.trading_codes[pos[1]] = pos[2];
    } else if (cmd == "position" && pos.size() == 4) {
      auto it = m.investors.find(pos[0]);
      if (it == m.investors.end()) return fail("unknown investor " + pos[0]);
      auto iit = m.instruments.find(pos[1]);
      if (iit == m.instruments.end()) return fail("unknown instrument " + pos[1]);
      PosSide side;
      if (!pick<PosSide>(pos[2], {{"long", PosSide::long_side}, {"short", PosSide::short_side}}, &side)) {
        return fail("side must be long or short");
      }
      double volume = 0;
      // The volume must be a positive number; fractions are truncated further on, so 2.7 opens 2.
      if (!number(pos[3], &volume) || volume <= 0) return fail("bad volume");
      Hedge hedge;
      if (!pick<Hedge>(str("hedge", "speculation"),
                       {{"speculation", Hedge::speculation}, {"arbitrage", Hedge::arbitrage},
                        {"hedge", Hedge::hedge}, {"covered", Hedge::covered}},
                       &hedge)) {
        return fail("hedge must be speculation, arbitrage, hedge or covered");
      }
      const Instrument& ins = iit->second;
      PositionLot lot;
      lot.today = str("today", "0") == "1";
      // Without price= the lot opens at the instrument's pre-settlement.
      lot.open_price = num("price", ins.pre_settlement);
      lot.volume = static_cast<std::int64_t>(volume);
      // A today lot is dated the trading day; other lots take date=, or an empty date.
      lot.open_date = lot.today ? m.trading_day : str("date", "");
      // Each scenario lot gets a trade id of "Y" followed by a running counter.
      lot.trade_id = "Y" + std::to_string(m.next_trade++);
      if (bad_number) return fail("bad number for " + bad_name);
      const double n = static_cast<double>(lot.volume);
      // A long option holds no margin. A short option holds (open price + underlying last × margin
      // ratio) × volume × multiplier, with 0 for a missing underlying. Any other class holds price
      // × volume × multiplier × ratio. For example, the default 2 long cu2601 at 75000 with
      // multiplier 5 and ratio 0.1 hold 75000.
      if (ins.cls == InstrumentClass::option) {
        auto u = m.instruments.find(ins.underlying);
        const double under = u == m.instruments.end() ? 0.0 : u->second.last;
        lot.margin = side == PosSide::short_side ? (lot.open_price + under * ins.margin_ratio) * n * ins.multiplier
                                                 : 0.0;
      } else {
        lot.margin = lot.open_price * n * ins.multiplier * ins.margin_ratio;
      }
      // Margin goes to the fund in the instrument's currency, which the investor may not have
      // declared a balance for.
      it->second.funds[ins.currency].margin += lot.margin;
      // Lots are grouped by instrument, side and hedge flag; further position statements with the
      // same key append lots.
      it->second.positions[{ins.id, side, hedge}].lots.push_back(lot);
    } else if (cmd == "bank" && pos.size() == 1) {
      auto it = m.investors.find(pos[0]);
      if (it == m.investors.end()) return fail("unknown investor " + pos[0]);
      BankAccountRec b;
      b.bank_id = str("id");
      b.branch = str("branch");
      b.name = str("name", b.bank_id);
      b.account = str("account");
      b.password = str("password");
      b.currency = str("currency", "CNY");
      b.balance = num("balance", 0);
      if (bad_number) return fail("bad number for " + bad_name);
      // Both id= and account= are required; the bank name defaults to the bank id.
      if (b.bank_id.empty() || b.account.empty()) return fail("bank needs id= and account=");
      it->second.banks.push_back(b);
    } else if (cmd == "notice") {
      // The notice keeps the raw text after the command, inner spacing included, with "\n" turned
      // into line breaks.
      m.notices.push_back(rest_of(raw, 1));
    } else if (cmd == "statement" && words.size() >= 3) {
      auto it = m.investors.find(words[1]);
      if (it == m.investors.end()) return fail("unknown investor " + words[1]);
      it->second.statements[words[2]] = rest_of(raw, 3);
    } else if (const int sec = m.sec_scenario_line(cmd, pos, opt, &bad_name); sec != 0) {
      if (sec < 0) return fail(bad_name);
    } else {
      return fail("unknown or incomplete statement '" + cmd + "'");
    }
    // This also catches bad numbers from branches without their own check, such as limits.
    if (bad_number) return fail("bad number for " + bad_name);
  }
  // A scenario without any front statement still gets one tcp front.
  if (m.fronts.empty()) m.fronts.push_back(FrontSetting{"tcp"});
  return true;
}

// Returns a complete scenario for load_scenario. It sets up two tcp fronts, three exchanges, a
// future on each exchange plus one call option on m2605, and one user whose single investor holds
// 2 long cu2601, a bank account, a notice and one statement.
const char* Core::default_scenario() noexcept {
  return R"(# The default world: one futures broker with two fronts.
day 20261215
system YZSIM
heartbeat 1000
front tcp
front tcp
exchange SHFE 上海期货交易所
exchange CFFEX 中国金融期货交易所
exchange DCE 大连商品交易所
product cu SHFE 铜
product IF CFFEX 沪深300股指
product m DCE 豆粕
product m_o DCE 豆粕期权
instrument cu2601 exchange=SHFE product=cu name=沪铜2601 multiplier=5 tick=10 upper=78000 lower=72000 min=1 max=500 margin=0.1 open_money=0.0001 close_money=0.0001 close_today_money=0 last=75000 pre_settlement=75000 bid=74990 ask=75010 depth=5 level=10
instrument IF2601 exchange=CFFEX product=IF name=沪深300指数2601 multiplier=300 tick=0.2 upper=4400 lower=3600 min=1 max=20 margin=0.12 open_money=0.000023 close_money=0.000023 close_today_money=0.00023 last=4000 pre_settlement=4000 bid=3999.8 ask=4000.2 depth=5 level=5
instrument m2605 exchange=DCE product=m name=豆粕2605 multiplier=10 tick=1 upper=3200 lower=2800 min=1 max=1000 margin=0.08 open_volume=1.5 close_volume=1.5 close_today_volume=1.5 last=3000 pre_settlement=3000 bid=2999 ask=3001 depth=5 level=50
instrument m2605-C-3000 exchange=DCE product=m_o name=豆粕2605购3000 class=option option=call strike=3000 underlying=m2605 expire=20260407 multiplier=10 tick=0.5 upper=300 lower=0.5 min=1 max=100 margin=0.1 open_volume=1 close_volume=1 last=100 pre_settlement=100 bid=99.5 ask=100.5 depth=3 level=20
user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000 auth_required=1 name=模拟用户
investor 00001 broker=9999 user=00001 name=模拟客户 password=123456 identity=110101199001011234 code=SHFE:01000001 balance=1000000
code 00001 CFFEX 02000001
code 00001 DCE 03000001
position 00001 cu2601 long 2 price=75000
bank 00001 id=1 branch=0001 name=工商银行 account=6222000000000001 password=654321 balance=500000
notice 欢迎使用模拟交易系统
statement 00001 20261214 交易结算单\n客户号 00001\n期初结存 1000000.00\n期末结存 1000000.00
)";
}

}  // namespace yz::sim::broker
