// Field tags of the front protocol.  The meaning of a tag is the same in
// every kind that carries it; enumerations carried as int64 are the broker
// core's own (see sim/broker), which each vendor stand-in maps to its codes.
#pragma once

#include <cstdint>

namespace yz::broker::tag {

// Session.
inline constexpr std::uint16_t scheme = 1;        // "tcp" or "ssl"
inline constexpr std::uint16_t client_name = 2;
inline constexpr std::uint16_t front_id = 3;
inline constexpr std::uint16_t session_id = 4;
inline constexpr std::uint16_t heartbeat_ms = 5;
inline constexpr std::uint16_t error_id = 6;
inline constexpr std::uint16_t error_msg = 7;     // GBK
inline constexpr std::uint16_t trading_day = 8;   // "YYYYMMDD"
inline constexpr std::uint16_t login_time = 9;    // "HH:MM:SS"
inline constexpr std::uint16_t private_mode = 10; // FlowMode
inline constexpr std::uint16_t private_from = 11; // sequence to resume after
inline constexpr std::uint16_t public_mode = 12;
inline constexpr std::uint16_t public_from = 13;
inline constexpr std::uint16_t max_order_ref = 14;
inline constexpr std::uint16_t system_name = 15;
inline constexpr std::uint16_t max_in_flight = 16;   // the session's limit, in welcome
inline constexpr std::uint16_t max_queries_per_second = 17;
inline constexpr std::uint16_t refuse_count = 18;    // in throttle
inline constexpr std::uint16_t refuse_code = 19;     // in throttle: the send result to give

// Users and investors.
inline constexpr std::uint16_t broker_id = 20;
inline constexpr std::uint16_t user_id = 21;
inline constexpr std::uint16_t password = 22;      // never logged
inline constexpr std::uint16_t new_password = 23;  // never logged
inline constexpr std::uint16_t app_id = 24;
inline constexpr std::uint16_t auth_code = 25;     // never logged
inline constexpr std::uint16_t product_info = 26;
inline constexpr std::uint16_t terminal_info = 27;
inline constexpr std::uint16_t investor_id = 28;
inline constexpr std::uint16_t investor_name = 29;
inline constexpr std::uint16_t trading_code = 30;
inline constexpr std::uint16_t client_type = 31;
inline constexpr std::uint16_t currency = 32;
inline constexpr std::uint16_t account_id = 33;
inline constexpr std::uint16_t identity = 34;

// Reference data.
inline constexpr std::uint16_t exchange_id = 40;
inline constexpr std::uint16_t exchange_name = 41;
inline constexpr std::uint16_t product_id = 42;
inline constexpr std::uint16_t product_name = 43;
inline constexpr std::uint16_t instrument_id = 44;
inline constexpr std::uint16_t instrument_name = 45;
inline constexpr std::uint16_t instrument_class = 46;  // InstrumentClass
inline constexpr std::uint16_t multiplier = 47;
inline constexpr std::uint16_t price_tick = 48;
inline constexpr std::uint16_t upper_limit = 49;
inline constexpr std::uint16_t lower_limit = 50;
inline constexpr std::uint16_t min_volume = 51;
inline constexpr std::uint16_t max_volume = 52;
inline constexpr std::uint16_t margin_ratio = 53;
inline constexpr std::uint16_t open_ratio_money = 54;
inline constexpr std::uint16_t open_ratio_volume = 55;
inline constexpr std::uint16_t close_ratio_money = 56;
inline constexpr std::uint16_t close_ratio_volume = 57;
inline constexpr std::uint16_t close_today_ratio_money = 58;
inline constexpr std::uint16_t close_today_ratio_volume = 59;
inline constexpr std::uint16_t option_type = 60;       // OptionType
inline constexpr std::uint16_t strike = 61;
inline constexpr std::uint16_t underlying = 62;
inline constexpr std::uint16_t expire_date = 63;
inline constexpr std::uint16_t instrument_state = 64;  // InstrumentState
inline constexpr std::uint16_t last_price = 65;
inline constexpr std::uint16_t bid_price = 66;
inline constexpr std::uint16_t ask_price = 67;
inline constexpr std::uint16_t bid_volume = 68;
inline constexpr std::uint16_t ask_volume = 69;
inline constexpr std::uint16_t settlement_price = 70;
inline constexpr std::uint16_t pre_settlement_price = 71;

// Orders and trades.
inline constexpr std::uint16_t order_ref = 80;
inline constexpr std::uint16_t direction = 81;       // Direction
inline constexpr std::uint16_t offset = 82;          // Offset
inline constexpr std::uint16_t price_type = 83;      // PriceType
inline constexpr std::uint16_t price = 84;
inline constexpr std::uint16_t volume = 85;
inline constexpr std::uint16_t time_condition = 86;  // TimeCondition
inline constexpr std::uint16_t volume_condition = 87;  // VolumeCondition
inline constexpr std::uint16_t min_fill_volume = 88;
inline constexpr std::uint16_t order_sys_id = 89;
inline constexpr std::uint16_t order_status = 90;    // OrderStatus
inline constexpr std::uint16_t submit_status = 91;   // SubmitStatus
inline constexpr std::uint16_t volume_traded = 92;
inline constexpr std::uint16_t volume_left = 93;
inline constexpr std::uint16_t status_msg = 94;      // GBK
inline constexpr std::uint16_t trade_id = 95;
inline constexpr std::uint16_t trade_time = 96;
inline constexpr std::uint16_t insert_time = 97;
inline constexpr std::uint16_t action = 98;          // ActionKind
inline constexpr std::uint16_t parked_id = 99;
inline constexpr std::uint16_t parked_status = 100;  // ParkedStatus
inline constexpr std::uint16_t exec_id = 101;
inline constexpr std::uint16_t exec_status = 102;    // ExecStatus
inline constexpr std::uint16_t hedge = 103;         // Hedge (absent: speculation)
inline constexpr std::uint16_t insert_date = 104;
inline constexpr std::uint16_t order_request_id = 105;  // the request id an order, exercise or transfer came with

// Positions.
inline constexpr std::uint16_t position = 110;
inline constexpr std::uint16_t today_position = 111;
inline constexpr std::uint16_t yesterday_position = 112;
inline constexpr std::uint16_t frozen_volume = 113;
inline constexpr std::uint16_t open_cost = 114;
inline constexpr std::uint16_t position_cost = 115;
inline constexpr std::uint16_t open_price = 116;
inline constexpr std::uint16_t open_date = 117;

// Funds.
inline constexpr std::uint16_t pre_balance = 120;
inline constexpr std::uint16_t balance = 121;
inline constexpr std::uint16_t available = 122;
inline constexpr std::uint16_t withdraw_quota = 123;
inline constexpr std::uint16_t curr_margin = 124;
inline constexpr std::uint16_t frozen_margin = 125;
inline constexpr std::uint16_t frozen_commission = 126;
inline constexpr std::uint16_t frozen_cash = 127;
inline constexpr std::uint16_t commission = 128;
inline constexpr std::uint16_t close_profit = 129;
inline constexpr std::uint16_t position_profit = 130;
inline constexpr std::uint16_t deposit = 131;
inline constexpr std::uint16_t withdraw = 132;
inline constexpr std::uint16_t margin = 133;
inline constexpr std::uint16_t cash_in = 134;        // option premium received (paid < 0)

// Settlement, notices.
inline constexpr std::uint16_t content = 140;        // GBK, may be long
inline constexpr std::uint16_t confirm_date = 141;
inline constexpr std::uint16_t confirm_time = 142;
inline constexpr std::uint16_t sequence_no = 143;
inline constexpr std::uint16_t token = 144;          // never logged
inline constexpr std::uint16_t token_key_id = 145;
inline constexpr std::uint16_t notice_url = 146;

// Banks.
inline constexpr std::uint16_t bank_id = 150;
inline constexpr std::uint16_t bank_branch = 151;
inline constexpr std::uint16_t bank_name = 152;
inline constexpr std::uint16_t bank_account = 153;
inline constexpr std::uint16_t bank_password = 154;  // never logged
inline constexpr std::uint16_t amount = 155;
inline constexpr std::uint16_t serial = 156;
inline constexpr std::uint16_t bank_serial = 157;
inline constexpr std::uint16_t transfer_status = 158;  // TransferStatus
inline constexpr std::uint16_t bank_balance = 159;
inline constexpr std::uint16_t fee = 160;
inline constexpr std::uint16_t transfer_kind = 161;  // TransferKind

// Exercise orders and positions of options.
inline constexpr std::uint16_t exec_action = 170;    // ExecAction (absent: exercise)
inline constexpr std::uint16_t exec_frozen = 171;    // lots a pending exercise holds
// Securities and stock-option accounts (enumerations in sim/broker types.h).
inline constexpr std::uint16_t account_kind = 300;      // AccountKind
inline constexpr std::uint16_t shareholder = 301;       // shareholder account of an exchange
inline constexpr std::uint16_t is_primary = 302;        // 1: the exchange's primary account
inline constexpr std::uint16_t branch = 303;            // branch of the account
inline constexpr std::uint16_t phone = 304;
inline constexpr std::uint16_t mobile = 305;
inline constexpr std::uint16_t cert_type = 306;
inline constexpr std::uint16_t entrust_mode = 307;
inline constexpr std::uint16_t security_type = 308;     // "A0" shares, "E0" funds, "OP" options ...
inline constexpr std::uint16_t lot = 309;               // the trading unit of orders
inline constexpr std::uint16_t stop_flag = 310;         // 1: suspended
inline constexpr std::uint16_t local_order_no = 311;    // the client's own order number
inline constexpr std::uint16_t entrust_no = 312;        // the broker's order number
inline constexpr std::uint16_t open_close = 313;        // OpenClose
inline constexpr std::uint16_t covered = 314;           // 1: covered by locked stock
inline constexpr std::uint16_t holding = 315;
inline constexpr std::uint16_t sellable = 316;
inline constexpr std::uint16_t today_bought = 317;
inline constexpr std::uint16_t frozen_sellable = 318;
inline constexpr std::uint16_t cost_price = 319;
inline constexpr std::uint16_t market_value = 320;
inline constexpr std::uint16_t cash = 321;              // the account balance
inline constexpr std::uint16_t frozen_amount = 322;     // cash frozen by buys (amount and fees)
inline constexpr std::uint16_t account_state = 323;     // AccountState
inline constexpr std::uint16_t transfer_direction = 324;  // SecTransferDirection
inline constexpr std::uint16_t row_position = 325;      // the row's place in a paged list (1..)
inline constexpr std::uint16_t position_from = 326;     // rows after this position (paged queries)
inline constexpr std::uint16_t day_open = 327;
inline constexpr std::uint16_t day_high = 328;
inline constexpr std::uint16_t day_low = 329;
inline constexpr std::uint16_t day_volume = 330;
inline constexpr std::uint16_t turnover = 331;
// Five levels each side: level n (1..5) is the base tag + n - 1.
inline constexpr std::uint16_t bid_price_1 = 340;
inline constexpr std::uint16_t bid_volume_1 = 345;
inline constexpr std::uint16_t ask_price_1 = 350;
inline constexpr std::uint16_t ask_volume_1 = 355;
inline constexpr std::uint16_t exercise_style = 360;    // ExerciseStyle
inline constexpr std::uint16_t contract_unit = 361;     // underlying shares per contract
inline constexpr std::uint16_t trade_begin = 362;       // dates as YYYYMMDD integers
inline constexpr std::uint16_t trade_end = 363;
inline constexpr std::uint16_t exercise_begin = 364;
inline constexpr std::uint16_t exercise_end = 365;
inline constexpr std::uint16_t listing_flag = 366;      // 1: listed today, 0 otherwise
inline constexpr std::uint16_t margin_per_unit = 367;   // margin of one sold contract
inline constexpr std::uint16_t position_side = 368;     // OptionSide
inline constexpr std::uint16_t locked = 369;            // stock locked for covered opens
inline constexpr std::uint16_t lock_action = 370;       // LockAction
inline constexpr std::uint16_t strategy = 371;          // combination strategy text
inline constexpr std::uint16_t leg1 = 372;
inline constexpr std::uint16_t leg2 = 373;
inline constexpr std::uint16_t combo_action = 374;      // ComboAction
inline constexpr std::uint16_t combo_id = 375;
inline constexpr std::uint16_t margin_used = 376;
inline constexpr std::uint16_t buy_quota = 377;
inline constexpr std::uint16_t available_volume = 378;  // closeable or exercisable now
inline constexpr std::uint16_t settle_amount = 379;     // money an exercise settles
inline constexpr std::uint16_t stock_amount = 380;      // shares an exercise delivers
inline constexpr std::uint16_t trading_time = 381;      // "HH:MM:SS"
inline constexpr std::uint16_t trading_date = 382;      // YYYYMMDD as an integer
inline constexpr std::uint16_t password_kind = 383;     // 1 trading, 2 funds
inline constexpr std::uint16_t pre_close = 384;
inline constexpr std::uint16_t risk = 385;              // margin used / cash * 100
inline constexpr std::uint16_t order_volume = 386;      // a trade's order: its volume and price
inline constexpr std::uint16_t order_price = 387;

// Whether a tag's value is a secret that must never reach a log or record.
constexpr bool is_secret(std::uint16_t t) noexcept {
  return t == password || t == new_password || t == auth_code || t == bank_password ||
         t == token;
}

}  // namespace yz::broker::tag
