// The request builders and their table.  Each builder writes the fields of
// its kind at the vendor structure's offsets (asserted below against the
// structures of dfitc/structs.h) and leaves every other byte zero.
#include "yz/xspeed/builders.h"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dfitc/structs.h"
#include "yz/pack/package_gw.h"
#include "yz/platform/bytes.h"
#include "yz/xspeed/codes.h"
#include "yz/xspeed/reply_keys.h"

namespace DFITCSEC {

const char kInputTooLongText[] = "输入信息过长";

namespace {

using yz::pack::gw::CPackage;
using Convert = CYZXSpeedConvert;

// Passwords are read into a buffer of a multiple of 8 bytes, so that a pack
// with a key deciphers them; 24 bytes hold the block of the longest password
// the vendor takes (16 characters) and show a longer one as longer.
constexpr int kPasswordRead = 24;
// ReadPassword takes only a 17-byte field, this many characters plus the terminator, so a longer
// deciphered password is refused rather than cut.
constexpr std::size_t kPasswordMax = 16;
// Prices and order numbers are read as text into this many bytes.
constexpr int kNumberText = 64;

// The text field name into field, whole; false (field untouched) when the
// text does not fit before the terminator.
template <std::size_t N>
bool ReadText(CPackage& pack, const char* name, char (&field)[N]) {
  // One byte more than the field, so a value that fills the whole field still shows its full
  // length and is refused: for a 21-byte account field, 20 characters fit and 21 or more return
  // false.
  char text[N + 1];
  pack.GetFieldValue(name, text, static_cast<int>(sizeof text));
  // strnlen stays inside the buffer even when GetFieldValue leaves it unterminated; such a read
  // counts as N+1 characters and is refused.
  const std::size_t n = strnlen(text, sizeof text);
  if (n > N - 1) return false;
  // Only the characters are copied; the field's terminator is the zero byte already after them, so
  // the field must start zeroed.
  std::memcpy(field, text, n);
  return true;
}

// The deciphered password name into field; false when it is longer than the
// vendor's field.  The read buffer is wiped either way.
template <std::size_t N>
bool ReadPassword(CPackage& pack, const char* name, char (&field)[N]) {
  static_assert(N == kPasswordMax + 1);
  char plain[kPasswordRead];
  pack.GetFieldDecrypt(name, plain, kPasswordRead);
  // An unterminated read counts as 24 characters and is refused; a 17-character password gives n
  // of 17 and is refused too, leaving field untouched.
  const std::size_t n = strnlen(plain, sizeof plain);
  const bool fits = n <= kPasswordMax;
  if (fits) std::memcpy(field, plain, n);
  // Wiped on both paths, so the plain password is not left in the stack buffer after return.
  yz::plat::SecureWipe(plain, sizeof plain);
  return fits;
}

// Text atof cannot read becomes 0.0, and no range is checked here.
double ReadPrice(const CPackage& pack, const char* name) {
  char text[kNumberText];
  pack.GetFieldValue(name, text, kNumberText);
  return std::atof(text);
}

// An order number as atol reads it; false for one beyond the vendor's
// 32-bit field, which would otherwise wrap to another order's number.
bool ReadOrderNumber(const CPackage& pack, const char* name, std::int32_t& number) {
  char text[kNumberText];
  pack.GetFieldValue(name, text, kNumberText);
  // For text 4294967301 the value exceeds INT32_MAX and the call returns false, where a bare cast
  // would have given 5; text that is not a number reads as 0 and is accepted.
  const long long value = std::atoll(text);
  if (value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

// The host's exchange number goes through Convert into the 3-byte field, its size passed so the
// conversion is bounded by it.
void PutExchange(const CPackage& pack, char (&field)[3]) {
  Convert::ToExchangeCode(pack.GetFieldInt(key::ExchangeNum), field, sizeof field);
}

// Copies all 21 bytes, the terminator and whatever follows it included, so c.Account() must point
// at 21 readable bytes; BuildLogin writes exactly that many there.
void PutAccount(CRequestContext& c, char (&field)[21]) { std::memcpy(field, c.Account(), sizeof field); }

// The low 32 bits of the paging position; 0 for a negative one.
std::int32_t PagePosition(std::int64_t key) {
  // Masking keeps the low 32 bits: key 4294967301 (0x100000005) gives 5, key -3 gives 0, and key
  // 0x80000000 comes out as INT32_MIN after the signed cast.
  return key < 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(key & 0xFFFFFFFF));
}

// Writes the request number and the account, the opening of most requests.
template <class T>
void PutHead(CRequestContext& c, T& r) {
  // Fields are written by name, so the layout of T does not matter to this helper.
  r.RequestID = c.RequestNumber();
  PutAccount(c, r.AccountID);
}

// ---- Logins and requests of the account alone.

static_assert(offsetof(DFITCSecLoginReq, RequestID) == 0 && offsetof(DFITCSecLoginReq, AccountID) == 4 &&
              offsetof(DFITCSecLoginReq, Password) == 25);
// The account is read first; a too-long account stops before the password is deciphered, and
// either refusal leaves the structure to Run, which wipes it.
int BuildLogin(CRequestContext& c, DFITCSecLoginReq& r) {
  CPackage& pack = c.RequestPack();
  r.RequestID = c.RequestNumber();
  if (!ReadText(pack, key::Account, r.AccountID) || !ReadPassword(pack, key::TradePwd, r.Password)) {
    return kInputTooLong;
  }
  // Every later request goes out under the account the login named.
  std::memcpy(c.Account(), r.AccountID, sizeof r.AccountID);
  return 0;
}

static_assert(offsetof(DFITCSecAccountReq, AccountID) == 4 && offsetof(DFITCSecOptFundsReq, AccountID) == 4 &&
              offsetof(DFITCSecExerciseDetailsReq, AccountID) == 4);
// For kinds whose request is the request number and the account alone; each type it is used with
// has AccountID at offset 4, asserted above.
template <class T>
int BuildAccountOnly(CRequestContext& c, T& r) {
  PutHead(c, r);
  return 0;
}

static_assert(offsetof(DFITCSecPasswordReq, OldPassword) == 25 && offsetof(DFITCSecPasswordReq, NewPassword) == 42 &&
              offsetof(DFITCSecPasswordReq, PasswordType) == 60);
// Both passwords must fit 16 characters; if the new one is refused, the old one already copied is
// wiped with the rest by Run.
int BuildPassword(CRequestContext& c, DFITCSecPasswordReq& r) {
  CPackage& pack = c.RequestPack();
  PutHead(c, r);
  if (!ReadPassword(pack, key::OldPwd, r.OldPassword) || !ReadPassword(pack, key::NewPwd, r.NewPassword)) {
    return kInputTooLong;
  }
  // PwdType 0 becomes 1; every other value, 1 or 7 alike, becomes 2.
  r.PasswordType = pack.GetFieldInt(key::PwdType) == 0 ? 1 : 2;
  return 0;
}

// ---- Securities requests.

static_assert(offsetof(DFITCSecStockOrderReq, LocalOrderID) == 4 && offsetof(DFITCSecStockOrderReq, ExchangeID) == 8 &&
              offsetof(DFITCSecStockOrderReq, AccountID) == 11 && offsetof(DFITCSecStockOrderReq, Price) == 32 &&
              offsetof(DFITCSecStockOrderReq, Direction) == 40 && offsetof(DFITCSecStockOrderReq, Quantity) == 44 &&
              offsetof(DFITCSecStockOrderReq, SecurityID) == 48 && offsetof(DFITCSecStockOrderReq, OrderType) == 60 &&
              offsetof(DFITCSecStockOrderReq, Reserved1) == 80 && offsetof(DFITCSecStockOrderReq, Reserved2) == 84);
int BuildStockOrder(CRequestContext& c, DFITCSecStockOrderReq& r) {
  CPackage& pack = c.RequestPack();
  // The security code is read first, so a code too long for SecurityID refuses the order before
  // any other field is written.
  if (!ReadText(pack, key::StockCode, r.SecurityID)) return kInputTooLong;
  r.RequestID = c.RequestNumber();
  PutExchange(pack, r.ExchangeID);
  PutAccount(c, r.AccountID);
  r.Price = ReadPrice(pack, key::EntrustPrice);
  r.Direction = Convert::ToVendorBSType(pack.GetFieldInt(key::BSType));
  r.Quantity = pack.GetFieldInt(key::EntrustAmount);
  // The stock conversion takes the market order type alone; the option order passes the account
  // attribute as well.
  r.OrderType = Convert::ToVendorOrderType(pack.GetFieldInt(key::MarketOrderType));
  // Asked last, after the only read that can refuse, so no local order number is asked for an
  // order that goes back refused.
  r.LocalOrderID = c.NextLocalOrderNumber();
  return 0;
}

static_assert(offsetof(DFITCSecCancelReq, AccountID) == 4 && offsetof(DFITCSecCancelReq, EntrustNo) == 28);
int BuildCancel(CRequestContext& c, DFITCSecCancelReq& r) {
  PutHead(c, r);
  // An entrust number outside 32 bits refuses the cancel with kInputTooLong, and Run then wipes
  // the head already written.
  return ReadOrderNumber(c.RequestPack(), key::EntrustNo, r.EntrustNo) ? 0 : kInputTooLong;
}

static_assert(offsetof(DFITCSecStockOrdersReq, ExchangeID) == 4 && offsetof(DFITCSecStockOrdersReq, AccountID) == 7 &&
              offsetof(DFITCSecStockOrdersReq, QueryFlag) == 52);
// Orders of the day; 1314 asks for the cancellable ones only.
int BuildStockOrders(CRequestContext& c, DFITCSecStockOrdersReq& r) {
  r.RequestID = c.RequestNumber();
  PutExchange(c.RequestPack(), r.ExchangeID);
  PutAccount(c, r.AccountID);
  // Function 1314 gives QueryFlag 1; any other function number reaching this builder gives 0.
  r.QueryFlag = c.FuncNo() == 1314 ? 1 : 0;
  return 0;
}

int BuildStockTradeRecords(CRequestContext& c, DFITCSecStockOrdersReq& r) {
  // Its result is ignored since it always returns 0; QueryFlag is then forced to 1 whatever the
  // function number.
  BuildStockOrders(c, r);
  r.QueryFlag = 1;
  return 0;
}

static_assert(offsetof(DFITCSecStockTradesReq, ExchangeID) == 4 && offsetof(DFITCSecStockTradesReq, AccountID) == 7 &&
              offsetof(DFITCSecStockTradesReq, QueryFlag) == 52);
int BuildStockTrades(CRequestContext& c, DFITCSecStockTradesReq& r) {
  r.RequestID = c.RequestNumber();
  PutExchange(c.RequestPack(), r.ExchangeID);
  PutAccount(c, r.AccountID);
  // QueryFlag is fixed at 1 for every trades request; the host's pack does not set it.
  r.QueryFlag = 1;
  return 0;
}

static_assert(offsetof(DFITCSecStockHoldingsReq, ExchangeID) == 4 &&
              offsetof(DFITCSecStockHoldingsReq, AccountID) == 7 && offsetof(DFITCSecStockHoldingsReq, QueryFlag) == 40);
int BuildStockHoldings(CRequestContext& c, DFITCSecStockHoldingsReq& r) {
  r.RequestID = c.RequestNumber();
  PutExchange(c.RequestPack(), r.ExchangeID);
  PutAccount(c, r.AccountID);
  // As for trades, QueryFlag is fixed at 1 rather than read from the pack.
  r.QueryFlag = 1;
  return 0;
}

static_assert(offsetof(DFITCSecStockFundsReq, AccountID) == 4 && offsetof(DFITCSecStockFundsReq, FundsFlag) == 28);
int BuildStockFunds(CRequestContext& c, DFITCSecStockFundsReq& r) {
  PutHead(c, r);
  // FundsFlag is likewise fixed at 1 for each funds request.
  r.FundsFlag = 1;
  return 0;
}

static_assert(offsetof(DFITCSecTransferReq, AccountID) == 4 && offsetof(DFITCSecTransferReq, Currency) == 25 &&
              offsetof(DFITCSecTransferReq, Amount) == 1056 && offsetof(DFITCSecTransferReq, Direction) == 1064);
int BuildTransfer(CRequestContext& c, DFITCSecTransferReq& r) {
  // Reads its fields by literal names rather than the key constants; nothing here can refuse, and
  // TransferDir goes to the vendor unconverted.
  const CPackage& pack = c.RequestPack();
  PutHead(c, r);
  Convert::ToMoneyTypeText(pack.GetFieldInt("MoneyType"), r.Currency, sizeof r.Currency);
  // FundMoney is taken as a double with no sign or range check here.
  r.Amount = pack.GetFieldDouble("FundMoney");
  r.Direction = pack.GetFieldInt("TransferDir");
  return 0;
}

static_assert(offsetof(DFITCSecStockMaxVolumeReq, ExchangeID) == 4 &&
              offsetof(DFITCSecStockMaxVolumeReq, AccountID) == 7 && offsetof(DFITCSecStockMaxVolumeReq, Price) == 32 &&
              offsetof(DFITCSecStockMaxVolumeReq, Direction) == 40 &&
              offsetof(DFITCSecStockMaxVolumeReq, SecurityID) == 44 &&
              offsetof(DFITCSecStockMaxVolumeReq, OrderType) == 56);
int BuildStockMaxVolume(CRequestContext& c, DFITCSecStockMaxVolumeReq& r) {
  // Reads the same fields as BuildStockOrder except the quantity, and takes no local order number.
  CPackage& pack = c.RequestPack();
  if (!ReadText(pack, key::StockCode, r.SecurityID)) return kInputTooLong;
  r.RequestID = c.RequestNumber();
  PutExchange(pack, r.ExchangeID);
  PutAccount(c, r.AccountID);
  r.Price = ReadPrice(pack, key::EntrustPrice);
  r.Direction = Convert::ToVendorBSType(pack.GetFieldInt(key::BSType));
  r.OrderType = Convert::ToVendorOrderType(pack.GetFieldInt(key::MarketOrderType));
  return 0;
}

static_assert(offsetof(DFITCSecStockMaxVolume2Req, ExchangeID) == 4 &&
              offsetof(DFITCSecStockMaxVolume2Req, AccountID) == 7 &&
              offsetof(DFITCSecStockMaxVolume2Req, SecurityID) == 28);
int BuildStockMaxVolume2(CRequestContext& c, DFITCSecStockMaxVolume2Req& r) {
  CPackage& pack = c.RequestPack();
  // Only the security code and the exchange; a code too long for SecurityID refuses the request.
  if (!ReadText(pack, key::StockCode, r.SecurityID)) return kInputTooLong;
  r.RequestID = c.RequestNumber();
  PutExchange(pack, r.ExchangeID);
  PutAccount(c, r.AccountID);
  return 0;
}

static_assert(offsetof(DFITCSecTransferDetailsReq, Currency) == 4 &&
              offsetof(DFITCSecTransferDetailsReq, AccountID) == 12);
int BuildTransferDetails(CRequestContext& c, DFITCSecTransferDetailsReq& r) {
  // Reads no text, so it never refuses; the currency comes from MoneyType as in BuildTransfer.
  r.RequestID = c.RequestNumber();
  Convert::ToMoneyTypeText(c.RequestPack().GetFieldInt("MoneyType"), r.Currency, sizeof r.Currency);
  PutAccount(c, r.AccountID);
  return 0;
}

static_assert(offsetof(DFITCSecSecurityReq, AccountID) == 4 && offsetof(DFITCSecSecurityReq, ExchangeID) == 25 &&
              offsetof(DFITCSecSecurityReq, SecurityID) == 28);
// Security information, covered-lockable quantity, underlying position.
int BuildSecurity(CRequestContext& c, DFITCSecSecurityReq& r) {
  // Shared by kinds 26, 43 and 48, whose rows use the same 40-byte structure; the code is read
  // before the head so a refusal writes nothing first.
  CPackage& pack = c.RequestPack();
  if (!ReadText(pack, key::StockCode, r.SecurityID)) return kInputTooLong;
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  return 0;
}

// ---- Option requests.

static_assert(offsetof(DFITCSecOptOrderReq, LocalOrderID) == 4 && offsetof(DFITCSecOptOrderReq, AccountID) == 8 &&
              offsetof(DFITCSecOptOrderReq, ExchangeID) == 29 && offsetof(DFITCSecOptOrderReq, ContractID) == 32 &&
              offsetof(DFITCSecOptOrderReq, Quantity) == 52 && offsetof(DFITCSecOptOrderReq, Price) == 56 &&
              offsetof(DFITCSecOptOrderReq, Direction) == 64 && offsetof(DFITCSecOptOrderReq, OpenClose) == 68 &&
              offsetof(DFITCSecOptOrderReq, CoveredFlag) == 72 && offsetof(DFITCSecOptOrderReq, OrderType) == 76 &&
              offsetof(DFITCSecOptOrderReq, Reserved) == 84);
int BuildOptOrder(CRequestContext& c, DFITCSecOptOrderReq& r) {
  CPackage& pack = c.RequestPack();
  // The contract code is the only read that can refuse, so it comes before every other field.
  if (!ReadText(pack, key::ContractCode, r.ContractID)) return kInputTooLong;
  r.RequestID = c.RequestNumber();
  PutAccount(c, r.AccountID);
  PutExchange(pack, r.ExchangeID);
  r.Direction = Convert::ToVendorBSType(pack.GetFieldInt(key::BSType));
  r.Price = ReadPrice(pack, key::EntrustPrice);
  r.Quantity = pack.GetFieldInt(key::EntrustAmount);
  r.OpenClose = Convert::ToVendorOCType(pack.GetFieldInt(key::OCType));
  r.CoveredFlag = Convert::ToVendorCoveredFlag(pack.GetFieldInt(key::CoveredType));
  // Unlike the stock order, the order type conversion also takes the account attribute.
  r.OrderType = Convert::ToVendorOrderType(c.AccAtt(), pack.GetFieldInt(key::MarketOrderType));
  // Taken last for the same reason as in BuildStockOrder: no refusal can follow it.
  r.LocalOrderID = c.NextLocalOrderNumber();
  return 0;
}

static_assert(offsetof(DFITCSecComboOrderReq, AccountID) == 4 && offsetof(DFITCSecComboOrderReq, LocalOrderID) == 28 &&
              offsetof(DFITCSecComboOrderReq, ExchangeID) == 32 && offsetof(DFITCSecComboOrderReq, FirstLegID) == 35 &&
              offsetof(DFITCSecComboOrderReq, ComboAction) == 56 &&
              offsetof(DFITCSecComboOrderReq, StrategyCode) == 60 && offsetof(DFITCSecComboOrderReq, ComboID) == 64 &&
              offsetof(DFITCSecComboOrderReq, Leg1ID) == 85 && offsetof(DFITCSecComboOrderReq, Leg2ID) == 96 &&
              offsetof(DFITCSecComboOrderReq, Quantity) == 132);
int BuildComboOrder(CRequestContext& c, DFITCSecComboOrderReq& r) {
  CPackage& pack = c.RequestPack();
  // All three codes are read before anything else; any one too long refuses the whole combination.
  if (!ReadText(pack, "LegCode1", r.FirstLegID) || !ReadText(pack, "ComboCode", r.ComboID) ||
      !ReadText(pack, "LegCode2", r.Leg2ID)) {
    return kInputTooLong;
  }
  // Leg1ID repeats the first leg's code, copied from FirstLegID for Leg1ID's own size.
  std::memcpy(r.Leg1ID, r.FirstLegID, sizeof r.Leg1ID);
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  // The combination action comes from BSType, and the strategy code is derived from the combo code
  // text just read.
  r.ComboAction = Convert::ToVendorComboType(pack.GetFieldInt(key::BSType));
  r.StrategyCode = Convert::ComboStrategyCode(r.ComboID);
  r.Quantity = pack.GetFieldInt(key::EntrustAmount);
  r.LocalOrderID = c.NextLocalOrderNumber();
  return 0;
}

static_assert(offsetof(DFITCSecLockReq, LocalOrderID) == 4 && offsetof(DFITCSecLockReq, AccountID) == 8 &&
              offsetof(DFITCSecLockReq, ExchangeID) == 29 && offsetof(DFITCSecLockReq, SecurityID) == 39 &&
              offsetof(DFITCSecLockReq, Quantity) == 52 && offsetof(DFITCSecLockReq, LockAction) == 56);
int BuildLock(CRequestContext& c, DFITCSecLockReq& r) {
  CPackage& pack = c.RequestPack();
  if (!ReadText(pack, key::StockCode, r.SecurityID)) return kInputTooLong;
  r.RequestID = c.RequestNumber();
  PutAccount(c, r.AccountID);
  PutExchange(pack, r.ExchangeID);
  r.Quantity = pack.GetFieldInt(key::EntrustAmount);
  // LockAction comes from BSType, the same field that gives Direction in orders.
  r.LockAction = Convert::ToVendorLockType(pack.GetFieldInt(key::BSType));
  r.LocalOrderID = c.NextLocalOrderNumber();
  return 0;
}

static_assert(offsetof(DFITCSecOptOrdersReq, AccountID) == 4 && offsetof(DFITCSecOptOrdersReq, ExchangeID) == 25 &&
              offsetof(DFITCSecOptOrdersReq, QueryFlag) == 56 && offsetof(DFITCSecOptOrdersReq, Position) == 60);
// Option orders, paged; 4107 asks for the cancellable ones only.
int BuildOptOrders(CRequestContext& c, DFITCSecOptOrdersReq& r) {
  PutHead(c, r);
  PutExchange(c.RequestPack(), r.ExchangeID);
  // Function 4107 gives QueryFlag 1 and every other function 0; Position is the low 32 bits of the
  // continuation key, 0 for a key of 0 or below.
  r.QueryFlag = c.FuncNo() == 4107 ? 1 : 0;
  r.Position = PagePosition(c.ContinuationKey());
  return 0;
}

static_assert(offsetof(DFITCSecOptTradesReq, AccountID) == 4 && offsetof(DFITCSecOptTradesReq, ExchangeID) == 25 &&
              offsetof(DFITCSecOptTradesReq, Position) == 192);
int BuildOptTrades(CRequestContext& c, DFITCSecOptTradesReq& r) {
  PutHead(c, r);
  PutExchange(c.RequestPack(), r.ExchangeID);
  // Same paging as BuildOptOrders: only the low 32 bits of the continuation key reach the vendor.
  r.Position = PagePosition(c.ContinuationKey());
  return 0;
}

static_assert(offsetof(DFITCSecOptPositionsReq, AccountID) == 4 &&
              offsetof(DFITCSecOptPositionsReq, ExchangeID) == 25 && offsetof(DFITCSecOptPositionsReq, RowOffset) == 40);
int BuildOptPositions(CRequestContext& c, DFITCSecOptPositionsReq& r) {
  PutHead(c, r);
  PutExchange(c.RequestPack(), r.ExchangeID);
  // RowOffset takes the paging position here, the field this structure has for it.
  r.RowOffset = PagePosition(c.ContinuationKey());
  return 0;
}

static_assert(offsetof(DFITCSecOptShareholdersReq, AccountID) == 0 &&
              offsetof(DFITCSecOptShareholdersReq, RequestID) == 24 &&
              offsetof(DFITCSecOptShareholdersReq, ExchangeID) == 28);
// Always the Shanghai exchange's accounts.
int BuildOptShareholders(CRequestContext& c, DFITCSecOptShareholdersReq& r) {
  PutAccount(c, r.AccountID);
  r.RequestID = c.RequestNumber();
  // The exchange is fixed rather than read from the pack; the 3-byte copy includes the terminator.
  std::memcpy(r.ExchangeID, "SH", 3);
  return 0;
}

static_assert(offsetof(DFITCSecOptMaxVolumeReq, AccountID) == 4 &&
              offsetof(DFITCSecOptMaxVolumeReq, ExchangeID) == 25 &&
              offsetof(DFITCSecOptMaxVolumeReq, ContractID) == 35 &&
              offsetof(DFITCSecOptMaxVolumeReq, Direction) == 48 &&
              offsetof(DFITCSecOptMaxVolumeReq, OpenClose) == 52 &&
              offsetof(DFITCSecOptMaxVolumeReq, CoveredFlag) == 56 && offsetof(DFITCSecOptMaxVolumeReq, Price) == 64);
int BuildOptMaxVolume(CRequestContext& c, DFITCSecOptMaxVolumeReq& r) {
  CPackage& pack = c.RequestPack();
  if (!ReadText(pack, key::ContractCode, r.ContractID)) return kInputTooLong;
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  r.Direction = Convert::ToVendorBSType(pack.GetFieldInt(key::BSType));
  r.OpenClose = Convert::ToVendorOCType(pack.GetFieldInt(key::OCType));
  r.CoveredFlag = Convert::ToVendorCoveredFlag(pack.GetFieldInt(key::CoveredType));
  r.Price = ReadPrice(pack, key::EntrustPrice);
  return 0;
}

static_assert(offsetof(DFITCSecContractsReq, AccountID) == 4 && offsetof(DFITCSecContractsReq, ExchangeID) == 25 &&
              offsetof(DFITCSecContractsReq, ContractID) == 28 && offsetof(DFITCSecContractsReq, SecurityID) == 39 &&
              offsetof(DFITCSecContractsReq, Position) == 60 && sizeof(DFITCSecContractsReq::Position) == 11);
// Option contracts; the position goes as decimal text of at most 10
// characters (the contracts are not paged, so it is "0").
int BuildContracts(CRequestContext& c, DFITCSecContractsReq& r) {
  CPackage& pack = c.RequestPack();
  // Both codes must fit or the query is refused before the head is written.
  if (!ReadText(pack, key::ContractCode, r.ContractID) || !ReadText(pack, key::StockCode, r.SecurityID)) {
    return kInputTooLong;
  }
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  // A negative key leaves Position all zero; otherwise the key is written in decimal and at most
  // 10 characters copied, so 0 gives "0" and 12345678901 gives "1234567890", the last byte staying
  // zero.
  if (const std::int64_t key = c.ContinuationKey(); key >= 0) {
    // 24 bytes hold any int64 in decimal, at most 20 characters with a sign, plus the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, key);
    std::memcpy(r.Position, text, strnlen(text, sizeof r.Position - 1));
  }
  return 0;
}

static_assert(offsetof(DFITCSecExerciseReq, AccountID) == 4 && offsetof(DFITCSecExerciseReq, LocalOrderID) == 28 &&
              offsetof(DFITCSecExerciseReq, ExchangeID) == 32 && offsetof(DFITCSecExerciseReq, ContractID) == 35 &&
              offsetof(DFITCSecExerciseReq, Quantity) == 56 && offsetof(DFITCSecExerciseReq, ExerciseFlag) == 60 &&
              offsetof(DFITCSecExerciseReq, Direction) == 64);
// An exercise goes out as the vendor's exercise flag 1, direction 6,
// whichever of the two BSType values chose it.
int BuildExercise(CRequestContext& c, DFITCSecExerciseReq& r) {
  CPackage& pack = c.RequestPack();
  // The contract code is the only read that can refuse; ExerciseFlag and Direction below are
  // fixed, not taken from the pack.
  if (!ReadText(pack, key::ContractCode, r.ContractID)) return kInputTooLong;
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  r.Quantity = pack.GetFieldInt(key::EntrustAmount);
  r.ExerciseFlag = 1;
  r.Direction = 6;
  r.LocalOrderID = c.NextLocalOrderNumber();
  return 0;
}

static_assert(offsetof(DFITCSecMarginReq, AccountID) == 4 && offsetof(DFITCSecMarginReq, ExchangeID) == 25 &&
              offsetof(DFITCSecMarginReq, MarginKind) == 28 && offsetof(DFITCSecMarginReq, ContractID) == 36 &&
              offsetof(DFITCSecMarginReq, PriceKind) == 48);
int BuildMargin(CRequestContext& c, DFITCSecMarginReq& r) {
  CPackage& pack = c.RequestPack();
  if (!ReadText(pack, key::ContractCode, r.ContractID)) return kInputTooLong;
  PutHead(c, r);
  PutExchange(pack, r.ExchangeID);
  // MarginKind and PriceKind are fixed values; only the contract and the exchange come from the
  // pack.
  r.MarginKind = 3;
  r.PriceKind = 2;
  return 0;
}

// ---- The table.

// A builder over the untyped structure: a refused build leaves it zero, and
// wiped, since a login or password change may have copied a password in.
template <class T, int (*Fill)(CRequestContext&, T&)>
int Run(CRequestContext& c, void* structure) {
  // Any nonzero result from Fill wipes all sizeof(T) bytes, including fields written before the
  // refusal, such as PutHead's account or a password already copied in.
  const int result = Fill(c, *static_cast<T*>(structure));
  if (result != 0) yz::plat::SecureWipe(structure, sizeof(T));
  return result;
}

// One row; the structure must have the kind's size.
template <int Kind, int Bytes, class T, int (*Fill)(CRequestContext&, T&)>
constexpr RequestBuilder Row() {
  // Both checks run at compile time: a row whose structure differs from its declared byte count,
  // or exceeds kRequestArea, stops the build.
  static_assert(sizeof(T) == Bytes, "the vendor structure has the kind's size");
  static_assert(Bytes <= static_cast<int>(kRequestArea));
  return RequestBuilder{Kind, Bytes, &Run<T, Fill>};
}

// Kinds without a row, such as 18, 19 or 53, get no builder. One structure may serve several
// kinds: kinds 5 and 32 both use the login builder, and kinds 10 and 12 share the orders structure
// with different builders.
constexpr RequestBuilder kBuilders[] = {
    Row<5, 48, DFITCSecLoginReq, BuildLogin>(),
    Row<6, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<7, 64, DFITCSecPasswordReq, BuildPassword>(),
    Row<8, 88, DFITCSecStockOrderReq, BuildStockOrder>(),
    Row<9, 36, DFITCSecCancelReq, BuildCancel>(),
    Row<10, 188, DFITCSecStockOrdersReq, BuildStockOrders>(),
    Row<11, 56, DFITCSecStockTradesReq, BuildStockTrades>(),
    Row<12, 188, DFITCSecStockOrdersReq, BuildStockTradeRecords>(),
    Row<13, 44, DFITCSecStockHoldingsReq, BuildStockHoldings>(),
    Row<14, 32, DFITCSecStockFundsReq, BuildStockFunds>(),
    Row<15, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<16, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<17, 1072, DFITCSecTransferReq, BuildTransfer>(),
    Row<20, 64, DFITCSecStockMaxVolumeReq, BuildStockMaxVolume>(),
    Row<21, 40, DFITCSecStockMaxVolume2Req, BuildStockMaxVolume2>(),
    Row<24, 40, DFITCSecTransferDetailsReq, BuildTransferDetails>(),
    Row<26, 40, DFITCSecSecurityReq, BuildSecurity>(),
    Row<32, 48, DFITCSecLoginReq, BuildLogin>(),
    Row<33, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<34, 64, DFITCSecPasswordReq, BuildPassword>(),
    Row<35, 208, DFITCSecOptOrderReq, BuildOptOrder>(),
    Row<36, 252, DFITCSecComboOrderReq, BuildComboOrder>(),
    Row<37, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<38, 176, DFITCSecLockReq, BuildLock>(),
    Row<39, 36, DFITCSecCancelReq, BuildCancel>(),
    Row<40, 68, DFITCSecOptOrdersReq, BuildOptOrders>(),
    Row<41, 200, DFITCSecOptTradesReq, BuildOptTrades>(),
    Row<42, 48, DFITCSecOptPositionsReq, BuildOptPositions>(),
    Row<43, 40, DFITCSecSecurityReq, BuildSecurity>(),
    Row<44, 36, DFITCSecOptFundsReq, BuildAccountOnly<DFITCSecOptFundsReq>>(),
    Row<45, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<46, 32, DFITCSecOptShareholdersReq, BuildOptShareholders>(),
    Row<47, 192, DFITCSecOptMaxVolumeReq, BuildOptMaxVolume>(),
    Row<48, 40, DFITCSecSecurityReq, BuildSecurity>(),
    Row<49, 76, DFITCSecContractsReq, BuildContracts>(),
    Row<50, 184, DFITCSecExerciseReq, BuildExercise>(),
    Row<51, 40, DFITCSecExerciseDetailsReq, BuildAccountOnly<DFITCSecExerciseDetailsReq>>(),
    Row<52, 28, DFITCSecAccountReq, BuildAccountOnly<DFITCSecAccountReq>>(),
    Row<55, 52, DFITCSecMarginReq, BuildMargin>(),
};

// The kinds run from 1 to 59; a direct index finds a builder in one step.
constexpr int kKindLimit = 60;
// Filled at compile time from kBuilders; a slot with no row stays null, and a kind listed twice
// would keep its later row.
constexpr std::array<const RequestBuilder*, kKindLimit> kByKind = [] {
  std::array<const RequestBuilder*, kKindLimit> byKind{};
  for (const RequestBuilder& b : kBuilders) byKind[static_cast<std::size_t>(b.Kind)] = &b;
  return byKind;
}();

}  // namespace

// The whole table in the order of kBuilders, which is rising kind order.
std::span<const RequestBuilder> RequestBuilders() noexcept { return kBuilders; }

// Kind 0, any negative kind and any kind from 60 up give null without indexing; kind 35 gives the
// option order row and kind 18 gives null.
const RequestBuilder* FindRequestBuilder(int kind) noexcept {
  return kind > 0 && kind < kKindLimit ? kByKind[static_cast<std::size_t>(kind)] : nullptr;
}

}  // namespace DFITCSEC
