// TradeFuncCode and the kind table of the XSpeed plug-in: one number names a
// connection event, a request kind and the events that answer it.  The
// executor, the receiver and the request builders all read the one table
// below, so a kind's structure sizes and its vendor slot live in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DFITCSEC {

enum TradeFuncCode : std::int32_t {
  FrontConnected = 1,
  FrontDisconnected = 2,
  Notice = 3,
  Error = 4,
  StockLogin = 5,
  StockLogout = 6,
  StockPassword = 7,
  StockOrder = 8,
  StockCancel = 9,
  StockOrders = 10,
  StockTrades = 11,
  StockTradeRecords = 12,
  StockPositions = 13,
  StockFunds = 14,
  StockCustomer = 15,
  StockShareholders = 16,
  StockTransfer = 17,
  StockBatchOrder = 18,
  StockBatchCancel = 19,
  StockMaxVolume = 20,
  StockMaxVolume2 = 21,
  StockFrozenFunds = 22,
  StockFrozenStock = 23,
  StockTransferDetails = 24,
  StockStockTransfers = 25,
  StockSecurity = 26,
  StockSecurity2 = 27,
  StockTradingTime = 28,
  StockOrderReturn = 29,
  StockTradeReturn = 30,
  StockCancelReturn = 31,
  OptLogin = 32,
  OptLogout = 33,
  OptPassword = 34,
  OptOrder = 35,
  OptComboOrder = 36,
  OptComboPositions = 37,
  OptLock = 38,
  OptCancel = 39,
  OptOrders = 40,
  OptTrades = 41,
  OptPositions = 42,
  OptLockable = 43,
  OptFunds = 44,
  OptCustomer = 45,
  OptShareholders = 46,
  OptMaxVolume = 47,
  OptUnderlying = 48,
  OptContracts = 49,
  OptExercise = 50,
  OptExerciseDetails = 51,
  OptTradingDate = 52,
  OptReserved53 = 53,
  OptReserved54 = 54,
  OptMargin = 55,
  OptReserved56 = 56,
  OptOrderReturn = 57,
  OptTradeReturn = 58,
  OptCancelReturn = 59,
};

inline constexpr int kKindCount = 60;  // kinds 1-59; entry 0 is empty

enum class KindRole : std::uint8_t {
  kNone,      // not a kind
  kEvent,     // front connected or disconnected
  kNotice,
  kError,
  kRequest,   // a request and the answers of the same kind
  kReturn,    // a return the vendor pushes
};

struct KindInfo {
  KindRole role;
  bool option;                   // an option-account kind
  std::uint16_t request_bytes;   // the request structure a builder fills; 0 none
  std::uint16_t answer_bytes;    // the structure the receiver copies; 0 none
  std::int8_t slot;              // the trader operation; -1 none
};

namespace detail {
constexpr KindInfo Req(bool option, int request, int answer, int slot) {
  return {KindRole::kRequest, option, static_cast<std::uint16_t>(request), static_cast<std::uint16_t>(answer),
          static_cast<std::int8_t>(slot)};
}
constexpr KindInfo Rtn(bool option, int answer) {
  return {KindRole::kReturn, option, 0, static_cast<std::uint16_t>(answer), -1};
}
}  // namespace detail

// Request kind k reaches trader slot k - 2 (kinds 5-28) or k - 5 (32-56).
inline constexpr KindInfo kKinds[kKindCount] = {
    {KindRole::kNone, false, 0, 0, -1},
    {KindRole::kEvent, false, 0, 0, -1},
    {KindRole::kEvent, false, 0, 0, -1},
    {KindRole::kNotice, false, 0, 1024, -1},
    {KindRole::kError, false, 0, 0, -1},
    detail::Req(false, 48, 1088, 3),     // 5 login
    detail::Req(false, 28, 1056, 4),     // 6 logout
    detail::Req(false, 64, 1060, 5),     // 7 change password
    detail::Req(false, 88, 1064, 6),     // 8 place order
    detail::Req(false, 36, 1076, 7),     // 9 cancel order
    detail::Req(false, 188, 1480, 8),    // 10 orders of the day
    detail::Req(false, 56, 176, 9),      // 11 trades of the day
    detail::Req(false, 188, 336, 10),    // 12 trade records, second form
    detail::Req(false, 44, 328, 11),     // 13 positions
    detail::Req(false, 32, 112, 12),     // 14 funds
    detail::Req(false, 28, 212, 13),     // 15 customer information
    detail::Req(false, 28, 72, 14),      // 16 shareholder accounts
    detail::Req(false, 1072, 64, 15),    // 17 fund transfer
    detail::Req(false, 0, 1064, 16),     // 18 no builder
    detail::Req(false, 0, 32, 17),       // 19 no builder
    detail::Req(false, 64, 44, 18),      // 20 maximum order quantity
    detail::Req(false, 40, 44, 19),      // 21 maximum order quantity, second form
    detail::Req(false, 0, 1184, 20),     // 22 no builder
    detail::Req(false, 0, 1220, 21),     // 23 no builder
    detail::Req(false, 40, 1184, 22),    // 24 fund transfer details
    detail::Req(false, 0, 1192, 23),     // 25 no builder
    detail::Req(false, 40, 472, 24),     // 26 security information
    detail::Req(false, 0, 272, 25),      // 27 no builder
    detail::Req(false, 0, 48, 26),       // 28 no builder
    detail::Rtn(false, 1160),            // 29 order return
    detail::Rtn(false, 1192),            // 30 trade return
    detail::Rtn(false, 1128),            // 31 cancel return
    detail::Req(true, 48, 1088, 27),     // 32 login
    detail::Req(true, 28, 1056, 28),     // 33 logout
    detail::Req(true, 64, 1060, 29),     // 34 change password
    detail::Req(true, 208, 64, 30),      // 35 place order
    detail::Req(true, 252, 64, 31),      // 36 combination order
    detail::Req(true, 28, 176, 32),      // 37 combination positions
    detail::Req(true, 176, 64, 33),      // 38 lock or unlock underlying
    detail::Req(true, 36, 1076, 34),     // 39 cancel order
    detail::Req(true, 68, 1592, 35),     // 40 orders (paged)
    detail::Req(true, 200, 424, 36),     // 41 trades (paged)
    detail::Req(true, 48, 280, 37),      // 42 positions (paged)
    detail::Req(true, 40, 64, 38),       // 43 covered-lockable quantity
    detail::Req(true, 36, 128, 39),      // 44 funds
    detail::Req(true, 28, 300, 40),      // 45 customer information
    detail::Req(true, 32, 72, 41),       // 46 shareholder accounts
    detail::Req(true, 192, 44, 42),      // 47 maximum order quantity
    detail::Req(true, 40, 176, 43),      // 48 underlying position
    detail::Req(true, 76, 528, 44),      // 49 option contracts
    detail::Req(true, 184, 64, 45),      // 50 exercise order
    detail::Req(true, 40, 1208, 46),     // 51 exercise and assignment details
    detail::Req(true, 28, 48, 47),       // 52 trading date and time
    detail::Req(true, 0, 168, 48),       // 53 no builder
    detail::Req(true, 0, 160, 49),       // 54 no builder
    detail::Req(true, 52, 80, 50),       // 55 margin parameters
    detail::Req(true, 0, 68, 51),        // 56 no builder
    detail::Rtn(true, 1272),             // 57 order return
    detail::Rtn(true, 1296),             // 58 trade return
    detail::Rtn(true, 1240),             // 59 cancel return
};

// The entry of a kind; the empty entry for a number outside 1-59.
constexpr const KindInfo& KindOf(int kind) { return kKinds[kind > 0 && kind < kKindCount ? kind : 0]; }
constexpr int SlotOf(int kind) { return KindOf(kind).slot; }
constexpr std::size_t RequestBytes(int kind) { return KindOf(kind).request_bytes; }
constexpr std::size_t AnswerBytes(int kind) { return KindOf(kind).answer_bytes; }
// Request kinds whose structure carries a password: their records are wiped
// once the vendor has them.
constexpr bool HoldsPassword(int kind) {
  return kind == StockLogin || kind == StockPassword || kind == OptLogin || kind == OptPassword;
}

inline constexpr std::size_t kRequestDataBytes = 1072;  // the largest request structure
inline constexpr std::size_t kAnswerDataBytes = 1600;   // room for the largest answer
inline constexpr std::size_t kRspInfoBytes = 1068;

namespace detail {
constexpr bool TableHolds() {
  for (int k = 1; k < kKindCount; ++k) {
    const KindInfo& e = kKinds[k];
    if (e.request_bytes > kRequestDataBytes || e.answer_bytes > kAnswerDataBytes) return false;
    if (e.role == KindRole::kRequest && e.slot != (k <= 28 ? k - 2 : k - 5)) return false;
    if (e.role != KindRole::kRequest && e.slot != -1) return false;
  }
  return true;
}
static_assert(TableHolds(), "kind table: slot or size out of place");
}  // namespace detail

}  // namespace DFITCSEC
