// Every function number the CTP gateway knows, in one constexpr table: its
// name, how it is served, whether it passes before login, the query kind it
// is parked under while one of its kind runs, the kind's loaded bit for the
// replay of parked records, and the dispatcher entry that serves it.
// The dispatcher, IsQueryInFlight, ReplayParked and MapFunctionNo read it.
#pragma once

#include <yz/gateway/plugin_api.h>

#include <cstdint>

namespace yz::ctp {

// Only Served rows carry a dispatcher entry: the Refused, Unsupported and Internal builders below
// all set entry to None and cache_bit to 0.
enum class FuncService : std::uint8_t {
  Served,       // a row of the dispatcher
  Refused,      // COM_Send fails with -1, no reply
  Unsupported,  // answered "不支持的功能(%d)"
  Internal,     // the gateway's own numbers on replies and pushes
};

// The handler key of a Served row. Several numbers share one entry: 768, 4099, 12291 and
// 12421-free entries such as 4351 and 12353 (BatchEntrust) each map to one handler. For example,
// 768, 4099 and 12291 all go to Entrust. None is the key of every row that no handler serves.
enum class FuncEntry : std::uint8_t {
  None,
  Login,
  Logout,
  ModifyPwd,
  CachedCodes,        // 304
  ConfirmSettlement,  // 12322
  CfmmcToken,
  Notice,
  Settlement,
  MoneyByCurrency,
  MoneyPlain,
  QryOrder,        // orders (cached once loaded)
  QryParkedOrder,  // futures orders: parked orders first
  QryTrade,
  QryExecOrder,
  QryInstrument,
  QryExchange,
  QryProduct,
  QryBank,
  QryHold,
  QryHoldDetail,
  MarginRate,
  TransferSerial,
  BankTransfer,
  BankMoney,
  Entrust,
  Cancel,
  ExecEntrust,
  ExecCancel,
  MaxAmount,
  BatchEntrust,
  BatchCancel,
  CancelQueued,
};

// State bits of DoneFlags and AwaitFlags.
namespace state {
// Each constant is one distinct bit, so a state word is an OR of them and is tested with &.
// CYZCTP::SetDone stores a whole word and clears the same bits from the await word.
inline constexpr std::uint32_t kFront = 0x2;
inline constexpr std::uint32_t kAuthenticated = 0x4;
inline constexpr std::uint32_t kSystemInfo = 0x8;
inline constexpr std::uint32_t kLoggedIn = 0x10;
inline constexpr std::uint32_t kInvestors = 0x20;
inline constexpr std::uint32_t kAccounts = 0x40;
inline constexpr std::uint32_t kTradingCodes = 0x80;
inline constexpr std::uint32_t kBanks = 0x100;
inline constexpr std::uint32_t kConfirmQueried = 0x200;
inline constexpr std::uint32_t kNotices = 0x400;
inline constexpr std::uint32_t kConfirmed = 0x800;
// These load bits double as the table's park, replay and cache bits. For example, kOrders is all
// three for 1296, so a second order query waits while the first runs and is then answered from the
// cache.
inline constexpr std::uint32_t kExchanges = 0x10000;
inline constexpr std::uint32_t kProducts = 0x20000;
inline constexpr std::uint32_t kInstruments = 0x40000;
inline constexpr std::uint32_t kPositions = 0x80000;
inline constexpr std::uint32_t kOrders = 0x100000;
inline constexpr std::uint32_t kTrades = 0x200000;
inline constexpr std::uint32_t kCoveredStock = 0x1000000;
inline constexpr std::uint32_t kLockOrders = 0x2000000;
inline constexpr std::uint32_t kExecOrders = 0x4000000;
}  // namespace state

// One table row. A number is parked and later answered from cache only through these bits; a row
// with every bit 0 is dispatched or refused at once.
struct FuncNumberInfo {
  int number;
  const char* name;
  FuncService service;
  bool login_exempt;
  // park_bit and replay_bit are independent. 1281 has park 0 and replay kPositions, so it is never
  // parked for its own kind but is still replayed once positions are loaded.
  std::uint32_t park_bit;    // parked while this bit is in AwaitFlags (0: never)
  std::uint32_t replay_bit;  // a parked record is replayed once this bit is in DoneFlags
  std::uint32_t cache_bit;   // answered from the caches once this bit is in DoneFlags (0: never)
  FuncEntry entry;
};

namespace detail {
using S = FuncService;
using E = FuncEntry;
// A replay of 0 falls back to the park bit, so one bit serves both. Row(1296, …, kOrders, 0,
// kOrders) gives park = replay = cache = kOrders. Row(1281, …, 0, kPositions) gives park 0 and
// replay kPositions. login_exempt is true only when passed, as for FuncUserLogin and 272.
constexpr FuncNumberInfo Row(int n, const char* name, E e, std::uint32_t park = 0, std::uint32_t replay = 0,
                             std::uint32_t cache = 0, bool exempt = false) {
  return {n, name, S::Served, exempt, park, replay == 0 ? park : replay, cache, e};
}
// The same replay fallback applies here. Refused(4144, …, kLockOrders) sets park and replay to
// kLockOrders, while Refused(4146, …, 0, kPositions) sets replay alone. Refused rows are never
// exempt and never cached.
constexpr FuncNumberInfo Refused(int n, const char* name, std::uint32_t park = 0, std::uint32_t replay = 0) {
  return {n, name, S::Refused, false, park, replay == 0 ? park : replay, 0, E::None};
}
// Unsupported rows carry no bits. The exempt flag is passed as true only for 12342 to 12344, so
// these are answered even before login.
constexpr FuncNumberInfo Unsupported(int n, const char* name, bool exempt = false) {
  return {n, name, S::Unsupported, exempt, 0, 0, 0, E::None};
}
// Numbers the gateway stamps on its own replies and pushes. Most of them from 12349 up have a row
// in MapFunctionNo's kMap; 2306, 4151, 12394 and 12425 do not, so they reach the host unchanged.
constexpr FuncNumberInfo Internal(int n, const char* name) { return {n, name, S::Internal, false, 0, 0, 0, E::None}; }
namespace st = state;
}  // namespace detail

// In ascending order of number.
inline constexpr FuncNumberInfo kFuncNumbers[] = {
    detail::Unsupported(yz::gateway::FuncConnect, "FuncConnect"),
    detail::Row(yz::gateway::FuncUserLogin, "FuncUserLogin", detail::E::Login, 0, 0, 0, true),
    detail::Row(257, "FuncUserLogout", detail::E::Logout),
    detail::Row(272, "FuncModifyPwd", detail::E::ModifyPwd, 0, 0, 0, true),
    detail::Row(304, "FuncQuerySAccount", detail::E::CachedCodes),
    detail::Row(768, "FuncEntrust", detail::E::Entrust),
    detail::Row(769, "FuncCancelEntrust", detail::E::Cancel),
    detail::Row(1280, "FuncQueryMaxAmount", detail::E::MaxAmount),
    detail::Row(1281, "FuncQueryHold", detail::E::QryHold, 0, detail::st::kPositions),
    detail::Row(1282, "FuncQueryMoney", detail::E::MoneyByCurrency),
    detail::Row(1296, "FuncQueryEntrust", detail::E::QryOrder, detail::st::kOrders, 0, detail::st::kOrders),
    detail::Row(1297, "FuncQueryBarg", detail::E::QryTrade, detail::st::kTrades, 0, detail::st::kTrades),
    detail::Row(1314, "FuncQueryCancelable", detail::E::QryOrder, detail::st::kOrders, 0, detail::st::kOrders),
    detail::Unsupported(1536, "FuncQueryStock"),
    detail::Row(2048, "FuncQueryBank", detail::E::QryBank, 0, 0, detail::st::kBanks),
    detail::Row(2049, "FuncBankTransfer", detail::E::BankTransfer),
    detail::Row(2051, "FuncQueryBankMoney", detail::E::BankMoney),
    detail::Row(2052, "FuncQueryTransferSerial", detail::E::TransferSerial),
    detail::Unsupported(2304, "FuncFundTransfer"),
    detail::Unsupported(2305, "FuncQueryFundTransfer"),
    detail::Internal(2306, "FuncPushNotice"),
    detail::Unsupported(4096, "FuncOptQueryCode"),
    detail::Row(4097, "FuncOptQueryContract", detail::E::QryInstrument, 0, 0, detail::st::kInstruments),
    detail::Row(4098, "FuncOptQueryMaxAmount", detail::E::MaxAmount),
    detail::Row(4099, "FuncOptEntrust", detail::E::Entrust),
    detail::Row(4100, "FuncOptCancelEntrust", detail::E::Cancel),
    detail::Refused(4101, "FuncOptQueryStockHold"),
    detail::Refused(4102, "FuncOptLockStock"),
    detail::Row(4103, "FuncOptQueryMoney", detail::E::MoneyByCurrency),
    detail::Row(4104, "FuncOptQueryHold", detail::E::QryHold, 0, detail::st::kPositions),
    detail::Row(4106, "FuncOptQueryEntrust", detail::E::QryOrder, detail::st::kOrders, 0, detail::st::kOrders),
    detail::Row(4107, "FuncOptQueryCancelable", detail::E::QryOrder, detail::st::kOrders, 0, detail::st::kOrders),
    detail::Row(4108, "FuncOptQueryBarg", detail::E::QryTrade, detail::st::kTrades, 0, detail::st::kTrades),
    detail::Row(4111, "FuncOptQueryHold2", detail::E::QryHold, 0, detail::st::kPositions),
    detail::Unsupported(4112, "FuncOptQueryMargin"),
    detail::Unsupported(4133, "FuncOptModifyPwd"),
    detail::Refused(4144, "FuncOptQueryLockEntrust", detail::st::kLockOrders),
    detail::Row(4145, "FuncOptQueryExecEntrust", detail::E::QryExecOrder, detail::st::kExecOrders, 0,
                detail::st::kExecOrders),
    detail::Refused(4146, "FuncOptQueryExecAssign", 0, detail::st::kPositions),
    detail::Internal(4151, "FuncOptPushNotice"),
    detail::Refused(4153, "FuncOptQueryCoveredStock", 0, detail::st::kCoveredStock),
    detail::Unsupported(4154, "FuncOptQueryExecDetail"),
    detail::Row(4160, "FuncOptQueryMoney2", detail::E::MoneyByCurrency),
    detail::Row(4166, "FuncOptQuerySettlement", detail::E::Settlement),
    detail::Unsupported(4209, "FuncOptComboEntrust"),
    detail::Unsupported(4210, "FuncOptQueryComboHold"),
    detail::Unsupported(4211, "FuncOptQueryContractList"),
    detail::Unsupported(4212, "FuncOptQueryEntrust2"),
    detail::Unsupported(yz::gateway::FuncLocalEcho, "FuncLocalEcho"),
    detail::Row(4350, "FuncOptBatchCancel", detail::E::BatchCancel),
    detail::Row(4351, "FuncOptBatchEntrust", detail::E::BatchEntrust),
    detail::Row(12291, "FuncFutEntrust", detail::E::Entrust),
    detail::Row(12292, "FuncFutCancelEntrust", detail::E::Cancel),
    detail::Row(12293, "FuncFutQueryEntrust", detail::E::QryParkedOrder, detail::st::kOrders, 0,
                detail::st::kOrders),
    detail::Row(12294, "FuncFutQueryBarg", detail::E::QryTrade, detail::st::kTrades, 0, detail::st::kTrades),
    detail::Row(12296, "FuncFutQueryMoney", detail::E::MoneyPlain),
    detail::Row(12299, "FuncFutQueryExchange", detail::E::QryExchange, 0, 0, detail::st::kExchanges),
    detail::Row(12300, "FuncFutQueryProduct", detail::E::QryProduct, 0, 0, detail::st::kProducts),
    detail::Row(12301, "FuncFutQueryMoney2", detail::E::MoneyPlain),
    detail::Row(12302, "FuncFutQueryHoldDetail", detail::E::QryHoldDetail),
    detail::Row(12304, "FuncFutQueryHold", detail::E::QryHold, 0, detail::st::kPositions),
    detail::Row(12305, "FuncFutQueryContract", detail::E::QryInstrument, 0, 0, detail::st::kInstruments),
    detail::Row(12306, "FuncFutQueryMaxAmount", detail::E::MaxAmount),
    detail::Row(12307, "FuncFutQueryBank", detail::E::QryBank, 0, 0, detail::st::kBanks),
    detail::Row(12308, "FuncFutBankTransfer", detail::E::BankTransfer),
    detail::Row(12310, "FuncFutQueryBankMoney", detail::E::BankMoney),
    detail::Row(12311, "FuncFutQueryTransferSerial", detail::E::TransferSerial),
    detail::Row(12314, "FuncFutQuerySettlement", detail::E::Settlement),
    detail::Row(12315, "FuncFutQueryMarginRate", detail::E::MarginRate),
    detail::Row(12317, "FuncFutQueryCancelable", detail::E::QryParkedOrder, detail::st::kOrders, 0,
                detail::st::kOrders),
    detail::Row(12320, "FuncFutModifyPwd", detail::E::ModifyPwd),
    detail::Row(12322, "FuncFutConfirmSettlement", detail::E::ConfirmSettlement),
    detail::Row(12323, "FuncFutQueryCfmmcToken", detail::E::CfmmcToken),
    detail::Row(12324, "FuncFutQueryNotice", detail::E::Notice),
    detail::Row(12325, "FuncFutExecEntrust", detail::E::ExecEntrust),
    detail::Row(12326, "FuncFutCancelExecEntrust", detail::E::ExecCancel),
    detail::Row(12327, "FuncFutQueryExecEntrust", detail::E::QryExecOrder, detail::st::kExecOrders, 0,
                detail::st::kExecOrders),
    detail::Unsupported(12342, "FuncUnsupported12342", true),
    detail::Unsupported(12343, "FuncUnsupported12343", true),
    detail::Unsupported(12344, "FuncUnsupported12344", true),
    detail::Internal(12349, "FuncGenCancel2"),
    detail::Internal(12352, "FuncGenCancel"),
    detail::Row(12353, "FuncFutBatchEntrust", detail::E::BatchEntrust),
    detail::Row(12354, "FuncFutBatchCancel", detail::E::BatchCancel),
    detail::Internal(12358, "FuncGenExecCancel"),
    detail::Internal(12394, "FuncExecRtnPush"),
    detail::Internal(12419, "FuncGenEntrustPush"),
    detail::Internal(12420, "FuncGenBargPush"),
    detail::Internal(12421, "FuncGenEntrust"),
    detail::Internal(12422, "FuncGenCancel3"),
    detail::Internal(12424, "FuncGenNoticePush"),
    detail::Internal(12425, "FuncCondOrderErrPush"),
    detail::Internal(12426, "FuncGenExecEntrustPush"),
    detail::Internal(12427, "FuncGenExecEntrust"),
    detail::Internal(12434, "FuncGenCfmmcToken"),
    detail::Internal(12435, "FuncGenLockEntrust"),
    detail::Row(yz::gateway::FuncCancelQueued, "FuncCancelQueued", detail::E::CancelQueued),
};

// The comparison is >=, so a repeated number fails just as a reversed pair does; each number must
// therefore appear exactly once.
constexpr bool FuncNumbersAscending() {
  // The sizeof quotient is the element count; starting at 1 compares each row with the one before
  // it.
  for (std::size_t i = 1; i < sizeof kFuncNumbers / sizeof kFuncNumbers[0]; ++i) {
    if (kFuncNumbers[i - 1].number >= kFuncNumbers[i].number) return false;
  }
  return true;
}
// FindFuncNumber's binary search is only correct on this order, so inserting a row out of place
// stops the build instead of making lookups miss.
static_assert(FuncNumbersAscending(), "the function-number table is in ascending order");

// The row of a number, or null (binary search).
constexpr const FuncNumberInfo* FindFuncNumber(int number) {
  // The search keeps the half-open range [lo, hi), which starts as the whole table.
  std::size_t lo = 0;
  std::size_t hi = sizeof kFuncNumbers / sizeof kFuncNumbers[0];
  while (lo < hi) {
    // Since lo < hi, mid is always below hi, so both branches shrink the range and the loop ends.
    // At table sizes this small, lo + hi cannot overflow.
    const std::size_t mid = (lo + hi) / 2;
    if (kFuncNumbers[mid].number == number) return &kFuncNumbers[mid];
    // A row below the target moves lo past mid; a row above it makes mid the new exclusive end.
    if (kFuncNumbers[mid].number < number) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The range has closed on a gap. For 4105, which lies between the rows 4104 and 4106, lo meets
  // hi and the result is null.
  return nullptr;
}

// The number the host expects for an internal number under an account
// attribute (0 securities, 3/8 futures, 6/9 options); others unchanged.
constexpr int MapFunctionNo(int number, int accAtt) {
  // For one internal number, the numbers the host expects under each attribute family.
  struct Map {
    int from, stock, futures, option;
  };
  // Some cells repeat the source number. 12424 stays 12424 for stock and futures and becomes 4151
  // only for options; 12435 changes only for options, to 4144.
  constexpr Map kMap[] = {
      {12349, 769, 12292, 4100}, {12352, 769, 12292, 4100}, {12358, 769, 12326, 4100},
      {12419, 1296, 12293, 4106}, {12420, 1297, 12294, 4108}, {12421, 768, 12291, 4099},
      {12422, 769, 12292, 4100}, {12424, 12424, 12424, 4151}, {12426, 12426, 12327, 4145},
      {12427, 768, 12325, 4099}, {12434, 12434, 12323, 12434}, {12435, 12435, 12435, 4144},
  };
  // A linear scan over twelve rows; the from values are distinct, so at most one row matches.
  for (const Map& m : kMap) {
    if (m.from != number) continue;
    // A worked case: 12421 becomes 768 for stock, 12291 for futures and 4099 for options, each
    // being that family's entrust number in kFuncNumbers.
    switch (accAtt) {
      case yz::gateway::AccAttStock: return m.stock;
      case yz::gateway::AccAttFutures:
      case yz::gateway::AccAttFutures2: return m.futures;
      case yz::gateway::AccAttOption:
      case yz::gateway::AccAttOption2: return m.option;
      // An attribute outside the five named cases returns the number unchanged, even when it has a
      // kMap row.
      default: return number;
    }
  }
  // Numbers without a kMap row, such as 768 or 12394, come back as given under every attribute.
  return number;
}

}  // namespace yz::ctp
