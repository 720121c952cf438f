// The Kingstar gateway's request fills and reply rows.  Each fill writes one
// vendor request structure from the host's request pack and what it needs of
// the connection (BuildContext); each reply builder adds the rows of one
// vendor record to a reply pack, reading only the connection's caches.  The
// connection object calls them under its lock with the pack and structure
// of the record at hand.
#pragma once

#include <kingstar/structs.h>
#include <yz/gateway/common/convert.h>
#include <yz/gateway/common/numbers.h>
#include <yz/gateway/common/row_table.h>
#include <yz/gateway/plugin_api.h>
#include <yz/pack/package_gw.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yz::ksft {

namespace ks = KingstarAPI;
namespace gw = yz::pack::gw;
namespace key = yz::gateway::key;

// Kingstar's rows of the shared conversions: hedge flags '1' speculation,
// '2' arbitrage, '3' hedging, '4' covered, and the securities exchanges.
struct ConvertTables {
  static constexpr yz::gateway::CodeRow<char, int> kHedgeTypes[] = {{'1', 1}, {'2', 3}, {'3', 2}, {'4', 4}};
  static constexpr yz::gateway::NameRow kHedgeNames[] = {{'1', "投机"}, {'2', "套利"}, {'3', "保值"}, {'4', "备兑"}};
  static constexpr yz::gateway::CodeRow<int, char> kHedgeFlags[] = {{2, '3'}, {3, '2'}, {4, '4'}};
  static constexpr char kHedgeFlagDefault = '1';
  static constexpr char kCoveredFlag = '4';
  static constexpr yz::gateway::StockTypeRow kSecurities[] = {{"SSE", 2, 2, 2, 27, 28, 2},
                                                              {"SZSE", 2, 2, 2, 27, 28, 2}};
  static constexpr std::span<const yz::gateway::StockTypeRow> kStockTypes = kSecurities;
  static constexpr const char* kSplitTradeName = "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓";
};
using Convert = yz::gateway::CYZConvert<ConvertTables>;

// The answer to a request whose code is longer than the vendor's field.
inline constexpr const char kTextTooLong[] = "输入信息过长";

// An instrument as the instruments answer stores it: the vendor record and
// the code the host knows it by (CZCE's short form).
struct InstrumentEntry {
  ks::CThostFtdcInstrumentField Field{};
  char ShortCode[31]{};
};
using InstrumentCache = std::map<std::string, InstrumentEntry>;
using ExchangeCache = std::map<std::string, ks::CThostFtdcExchangeField>;
using ProductCache = std::map<std::string, ks::CThostFtdcProductField>;

// The orders the pushes and answers told, one per order.  An order is known
// by its exchange number once it has one; before that (and while a push
// still lacks it) by its front id, session id and order reference, and it
// takes its exchange number from the push that brings it.
class OrderCache {
 public:
  void Store(const ks::CThostFtdcOrderField& order);
  const yz::gateway::RowTable<ks::CThostFtdcOrderField>& Orders() const noexcept { return orders_; }
  void Clear() noexcept {
    orders_.clear();
    by_number_.clear();
    by_reference_.clear();
  }

 private:
  // A key held in place: its bytes, zero after the texts' ends, so a push
  // looks its order up without building a string.
  template <std::size_t N>
  struct Key {
    std::array<char, N> bytes{};
    friend bool operator==(const Key& a, const Key& b) noexcept { return a.bytes == b.bytes; }
  };
  struct KeyHash {
    template <std::size_t N>
    std::size_t operator()(const Key<N>& k) const noexcept {
      return std::hash<std::string_view>{}(std::string_view(k.bytes.data(), N));
    }
  };
  using NumberKey = Key<sizeof(ks::CThostFtdcOrderField::OrderSysID)>;
  // Front id, session id, then the reference.
  using ReferenceKey = Key<2 * sizeof(int) + sizeof(ks::CThostFtdcOrderField::OrderRef)>;
  static NumberKey NumberOf(const ks::CThostFtdcOrderField& order) noexcept;
  static ReferenceKey ReferenceOf(const ks::CThostFtdcOrderField& order) noexcept;

  // Orders in the order they first came, and two indexes into them: every
  // push finds its entry without a walk over the day's orders.
  yz::gateway::RowTable<ks::CThostFtdcOrderField> orders_;
  std::unordered_map<NumberKey, std::size_t, KeyHash> by_number_;        // exchange order number
  std::unordered_map<ReferenceKey, std::size_t, KeyHash> by_reference_;  // front, session, reference
};

// What the fills and the reply builders use of the connection.
struct BuildContext {
  int AccAtt = 0;
  const char* Broker = "";        // the login block's broker
  const char* Account = "";       // the login block's account
  const char* CustomerName = "";  // the investor answer's name
  const InstrumentCache& Instruments;
  const ExchangeCache& Exchanges;
  const ProductCache& Products;
  const OrderCache& Orders;
  const ks::CThostFtdcRspUserLoginField& Login;  // the stored login answer
};

// ---- requests ---------------------------------------------------------------

// The instrument stored under the code, or the empty entry; never adds one.
const InstrumentEntry& FindInstrument(const InstrumentCache& cache, const char* code);
// The vendor's code for a code the host sent: the cached instrument's code,
// else the code itself.  False (out empty) for a code longer than 30
// characters, which the request answers with kTextTooLong.
bool LookupContract(const InstrumentCache& cache, const char* code, char (&out)[31]);
// The short form of a code: every '-' dropped, and the first digit after the
// start or after a '&'.
char* ProductCodeOf(const char* code, char* out, std::size_t size);
// The name of the price type an order of market type t was sent with.
char* OrderTypeName(int accAtt, int t, char* out, std::size_t size);

// The fills.  Those that name an instrument return false, having filled
// nothing that is sent, when the request's code is too long.  orderRef is
// the connection's order-reference counter, serial the pending request's.
bool FillOrder(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputOrderField& o, int& orderRef,
               int serial);
bool FillExerciseOrder(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputExecOrderField& o,
                       int& orderRef, int serial);
// The order or the exercise form by BSType.
inline bool IsExerciseOrder(gw::CPackage& req) {
  const int bs = req.GetFieldInt(key::BSType);
  return bs == 39 || bs == 40;
}
bool FillCancel(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputOrderActionField& a, int& orderRef);
bool FillMaxVolume(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQueryMaxOrderVolumeField& q);
bool FillMarginRate(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQryInstrumentMarginRateField& q);
bool FillInstrumentQuery(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQryInstrumentField& q);
void FillPasswordChange(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcUserPasswordUpdateField& u);
void FillInvestorQuery(const BuildContext& c, ks::CThostFtdcQryInvestorField& q);
void FillSettlementQuery(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQrySettlementInfoField& q);
void FillNoticeQuery(const BuildContext& c, ks::CThostFtdcQryNoticeField& q);
// Exchanges (43) and products (44) ask for everything: the zeroed structure.

// ---- replies ----------------------------------------------------------------

// Whether the vendor's response information reports an error.
inline bool IsError(const ks::CThostFtdcRspInfoField& info) noexcept { return info.ErrorID != 0; }

// Order-insert answer: an error sets the header, and a batch member (sno
// not null) gets its row; a success gives EntrustNo := the reference sent.
void AnswerOrderInsert(gw::CSendPackage* reply, int funcNo, const ks::CThostFtdcRspInfoField& info,
                       const ks::CThostFtdcInputOrderField& order, gw::CPackage& req);
// Cancel and exercise-order answers: only an error shows.
void AnswerCancel(gw::CSendPackage* reply, const ks::CThostFtdcRspInfoField& info);
// A batch member refused or answered without data: its row with the text.
void AddBatchFailureRow(gw::CPackage* reply, gw::CPackage& req, const char* text);

// Whether an order push answers the order request that sent orderRef on
// this login: its front and session ids are the login's and its reference
// the one sent.
bool PushAnswersOrder(const ks::CThostFtdcRspUserLoginField& login, const ks::CThostFtdcOrderField& order,
                      const char* orderRef);
// Whether an order push answers a cancel request: the order is the one the
// request names by the keys it gives (EntrustNo, with the exchange when its
// ExchangeNum names one; or OrderID with FrontID and SessionID, the login's
// when not given) and the push shows it in a final state.
bool PushAnswersCancel(gw::CPackage& cancel, const ks::CThostFtdcOrderField& order,
                       const ks::CThostFtdcRspUserLoginField& login);
// All traded, cancelled, or out of the queue: nothing more happens to it.
bool IsFinalOrderStatus(char status) noexcept;
// The order push's answer to the request it answers (4099, a batch member,
// a cancel).
void AnswerOrderPush(gw::CSendPackage* reply, int funcNo, const ks::CThostFtdcOrderField& order, gw::CPackage& req);

// One row per record; records that name no instrument (and, for 4107,
// finished orders) give none.
void AddOrderRow(const BuildContext& c, gw::CPackage* p, int funcNo, const ks::CThostFtdcOrderField& o);
void AddExecOrderRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcExecOrderField& e,
                     bool withEntrustNo);
void AddTradeRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcTradeField& t);
void AddPositionRow(const BuildContext& c, gw::CPackage* p, int funcNo, const ks::CThostFtdcInvestorPositionField& r);
// The volume of the position investor's working close orders against the
// position.
long long FrozenCloseAmount(const BuildContext& c, const ks::CThostFtdcInvestorPositionField& r);

// The login answer's next order reference (0 for a text that is no number).
int NextOrderRef(const ks::CThostFtdcRspUserLoginField& login);
// The investor row; name receives the investor name, cut on a character.
void AddInvestorRow(gw::CPackage* p, const ks::CThostFtdcInvestorField& r, char* name, std::size_t nameSize);
// "%.2lf%%" of current margin / settlement reserve, empty when either is invalid.
char* RiskText(const ks::CThostFtdcTradingAccountField& a, char* out, std::size_t size);
// 4160's eight label rows, else the named row.
void AddFundsRows(gw::CPackage* p, int funcNo, const ks::CThostFtdcTradingAccountField& a);
void AddExchangeRow(ExchangeCache& cache, gw::CPackage* p, const ks::CThostFtdcExchangeField& r);
void AddProductRow(ProductCache& cache, gw::CPackage* p, const ks::CThostFtdcProductField& r);
// Stores the instrument (CZCE's also under its short code) and writes its row.
void AddInstrumentRow(const BuildContext& c, InstrumentCache& cache, gw::CPackage* p,
                      const ks::CThostFtdcInstrumentField& r);
void AddMarginRateRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcInstrumentMarginRateField& r);
void AddMaxVolumeRow(gw::CPackage* p, const ks::CThostFtdcQueryMaxOrderVolumeField& r);
void AddNoticeRow(const BuildContext& c, gw::CPackage* p);

}  // namespace yz::ksft
