// Gateway messages turned into replies: refusals, and answers from the
// caches, either through the answer handlers (orders, trades, exercise
// orders, banks, maximum quantities) or built here (futures orders with
// their parked entries, trading codes, instruments, products, exchanges and
// the exercisable quantity).
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "YZTradeUtil.h"
#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
using yz::ctp::SendPack;
using yz::gateway::CopyText;
using yz::gateway::SetText;

namespace {

using yz::ctp::kCachedAnswer;

// Measures up to the first NUL, or the whole array when it has none, so a CTP char field filled to
// its last byte is still read within its bounds. For example, char[5] holding "ab" gives length 2,
// and "abcde" with no terminator gives 5.
template <std::size_t N>
std::string_view View(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Sizes are compared first, so CompareNoCase only ever sees equal lengths and a prefix never
// counts as a match: "IF2406" against "if240" is false.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return yz::gateway::CompareNoCase(a.data(), b.data(), a.size()) == 0;
}

// What a request names: its code (in the order the function number reads
// them), the exchange of its ExchangeNum and its EntrustNo.
struct RequestFilter {
  // Up to 30 characters plus the terminator. Empty means the request named no code.
  char code[31] = {};
  // Points at the text ExchangeIdFromNum returns, and stays "" until ReadFilter sets it.
  const char* exchange = "";
  // Zero means no EntrustNo was given. SelectOrders then falls back to the code and exchange.
  int entrustNo = 0;
  // The same EntrustNo read as text, which the trade filter compares against TradeID.
  char entrustText[21] = {};
  // Needs both halves. With either the code or the exchange missing, every filter that checks Pair
  // keeps all rows.
  bool Pair() const { return code[0] != '\0' && exchange[0] != '\0'; }
};

template <std::size_t N>
void ReadText(const PendingRequest& r, const char* name, char (&to)[N]) {
  std::memset(to, 0, N);
  if (r.RequestPack != nullptr) r.RequestPack->GetFieldValue(name, to, static_cast<int>(N));
}
int ReadInt(const PendingRequest& r, const char* name) {
  // With no request pack every integer field reads as 0, which the filters treat as "not given".
  return r.RequestPack != nullptr ? r.RequestPack->GetFieldInt(name) : 0;
}

RequestFilter ReadFilter(const PendingRequest& r, bool stockFirst) {
  // stockFirst picks which of StockCode and ContractCode is tried first; the other is read only
  // when the first comes back empty. EntrustNo is read twice, once as a number and once as text.
  RequestFilter f;
  ReadText(r, stockFirst ? key::StockCode : key::ContractCode, f.code);
  if (f.code[0] == '\0') ReadText(r, stockFirst ? key::ContractCode : key::StockCode, f.code);
  f.exchange = CYZCTPConvert::ExchangeIdFromNum(ReadInt(r, key::ExchangeNum));
  f.entrustNo = ReadInt(r, key::EntrustNo);
  ReadText(r, key::EntrustNo, f.entrustText);
  return f;
}

template <class Row>
bool SameInstrument(const Row& row, const RequestFilter& f) {
  // Both the instrument and the exchange must match, each compared without case.
  return SameNoCase(View(row.InstrumentID), f.code) && SameNoCase(View(row.ExchangeID), f.exchange);
}

// The orders a cached order answer holds: the one of EntrustNo, else those
// of the code and exchange, else all.
std::vector<CThostFtdcOrderField> SelectOrders(const yz::gateway::RowTable<CThostFtdcOrderField>& orders,
                                               const RequestFilter& f) {
  // With an EntrustNo, the scan stops at the first order whose BrokerOrderSeq equals it, so the
  // result holds at most one order. It is empty when none matches, even if a code and exchange
  // were also given.
  std::vector<CThostFtdcOrderField> out;
  if (f.entrustNo != 0) {
    for (const CThostFtdcOrderField& o : orders) {
      if (o.BrokerOrderSeq == f.entrustNo) {
        out.push_back(o);
        break;
      }
    }
    return out;
  }
  for (const CThostFtdcOrderField& o : orders) {
    if (!f.Pair() || SameInstrument(o, f)) out.push_back(o);
  }
  return out;
}

template <class T>
T* ArrayOf(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// The cached answers given through an answer handler.
bool IsHandlerTable(int f) {
  // These groups are the same ones both switches in AnswerFromCaches handle. Every other function
  // number is built by BuildCachedReply.
  switch (f) {
    case 1296: case 1314: case 4106: case 4107:  // orders
    case 1297: case 4108: case 12294:            // trades
    case 4145: case 12327:                       // exercise orders
    case 2048: case 12307:                       // banks
    case 1280: case 12306:                       // maximum quantity
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CYZCTP::FindPosition(CThostFtdcInvestorPositionField& position) const {
  // A linear search keyed by instrument and exchange (both without case), direction and hedge
  // flag. On a match, the whole cached row is copied over the argument, key fields included. On a
  // miss, the argument is left untouched.
  for (const CThostFtdcInvestorPositionField& p : positions_) {
    if (SameNoCase(View(p.InstrumentID), View(position.InstrumentID)) &&
        SameNoCase(View(p.ExchangeID), View(position.ExchangeID)) && p.PosiDirection == position.PosiDirection &&
        p.HedgeFlag == position.HedgeFlag) {
      position = p;
      return true;
    }
  }
  return false;
}

std::int64_t CYZCTP::FrozenCloseVolume(const CThostFtdcInvestorPositionField& r) const {
  // Sums VolumeTotal over the orders that could close this position. It skips orders whose status
  // is '5' or whose offset is '0', orders for other instruments, orders on the position's own
  // side, and orders with another hedge flag. The exchange is not compared. For example, two
  // opposite-side non-'0' orders with VolumeTotal 3 and 2 give 5.
  if (r.Position <= 0) return 0;
  const int side = BSTypeFromPosiDirection(r.PosiDirection);
  std::int64_t volume = 0;
  for (const CThostFtdcOrderField& o : orders_) {
    if (o.OrderStatus == '5' || o.CombOffsetFlag[0] == '0') continue;
    if (!SameNoCase(View(o.InstrumentID), View(r.InstrumentID))) continue;
    if (BSTypeFromDirection(o.Direction) == side || o.CombHedgeFlag[0] != r.HedgeFlag) continue;
    volume += o.VolumeTotal;
  }
  return volume;
}

// Futures orders, the second table, and every refusal: the header and the
// records go into the record's reply pack.
void CYZCTP::BuildCachedReply(PendingRequest& r, int f, const CThostFtdcRspInfoField& info) {
  // The reply pack belongs to the record, so a pack that FillBatchMember has already seeded is
  // kept and extended here.
  if (r.ReplyPack == nullptr) r.ReplyPack = NewSendPack();
  SendPack* reply = r.ReplyPack.get();
  // Function 4101 gets its records without the reply header.
  if (f != 4101) BuildReplyHeader(reply, f, &info, &r);
  // Only this order branch requires the cached-answer code. The branches below choose their
  // records by function number alone.
  if (info.ErrorID == kCachedAnswer && (f == 12293 || f == 12317)) {
    const RequestFilter filter = ReadFilter(r, false);
    const bool cancellable = f == 12317;
    // With function 12293 and neither an EntrustNo nor a code-and-exchange pair, the reply is
    // every cached order and nothing else. Otherwise the reply lists parked orders, then parked
    // actions, then the selected orders, in that order. The parked entries are not narrowed by the
    // request's filter.
    if (f == 12293 && filter.entrustNo == 0 && !filter.Pair()) {
      for (const CThostFtdcOrderField& o : orders_) BuildOrderRecord(reply, &r, o);
    } else {
      for (const CThostFtdcParkedOrderField& q : parked_orders_) {
        // For 12317, parked entries with status '2' or '3' are left out, and so are orders with
        // status '0' or '5'.
        if (cancellable && (q.Status == '2' || q.Status == '3')) continue;
        BuildParkedOrderRecord(reply, q);
      }
      for (const CThostFtdcParkedOrderActionField& a : parked_actions_) {
        if (cancellable && (a.Status == '2' || a.Status == '3')) continue;
        BuildParkedActionRecord(reply, a);
      }
      for (const CThostFtdcOrderField& o : SelectOrders(orders_, filter)) {
        if (cancellable && (o.OrderStatus == '0' || o.OrderStatus == '5')) continue;
        BuildOrderRecord(reply, &r, o);
      }
    }
  } else if (f == 304) {
    for (const CThostFtdcTradingCodeField& c : trading_codes_) {
      reply->NewRecord();
      SetText(reply, "FAccount", c.InvestorID);
      const yz::gateway::FieldText<sizeof c.ExchangeID> exchange(c.ExchangeID);
      reply->SetFieldInt(key::ExchangeNum, ExchangeNumFromId(exchange.text));
      SetText(reply, "SAccount", c.ClientID);
      SetText(reply, "BranchNO", c.BranchID);
      reply->AddRecord();
    }
  } else if (f == 4097 || f == 12305) {
    // Each of the four filters is skipped when it is empty or 0, and the ones that are given must
    // all match. For example, a request with only ProductID "cu" lists every instrument whose
    // ProductID is "cu" in any case, on any exchange.
    char code[31];
    ReadText(r, key::ContractCode, code);
    if (code[0] == '\0') ReadText(r, key::StockCode, code);
    char product[31];
    ReadText(r, "ProductID", product);
    const int exchangeNum = ReadInt(r, key::ExchangeNum);
    const int stockType = ReadInt(r, "StockType");
    // Picked first: the builder may add entries to the tables (map entries
    // stay where they are).
    std::vector<const CThostFtdcInstrumentField*> picked;
    picked.reserve(instruments_.size());
    for (const auto& [key, e] : instruments_) {
      const CThostFtdcInstrumentField& i = e.Field;
      const yz::gateway::FieldText<sizeof i.ExchangeID> exchange(i.ExchangeID);
      if (code[0] != '\0' && !SameNoCase(View(i.InstrumentID), View(code))) continue;
      if (exchangeNum != 0 && ExchangeNumFromId(exchange.text) != exchangeNum) continue;
      if (stockType != 0 && StockTypeOf(exchange.text, i.ProductClass) != stockType) continue;
      if (product[0] != '\0' && !SameNoCase(View(i.ProductID), View(product))) continue;
      picked.push_back(&i);
    }
    for (const CThostFtdcInstrumentField* i : picked) BuildInstrumentRecord(reply, *i);
  } else if (f == 12300) {
    char product[31];
    ReadText(r, "ProductID", product);
    char productClass[4];
    ReadText(r, "ProductClass", productClass);
    const int exchangeNum = ReadInt(r, key::ExchangeNum);
    std::vector<const CThostFtdcProductField*> picked;
    for (const auto& [key, e] : products_) {
      const CThostFtdcProductField& p = e.Field;
      const yz::gateway::FieldText<sizeof p.ExchangeID> exchange(p.ExchangeID);
      if (product[0] != '\0' && !SameNoCase(View(p.ProductID), View(product))) continue;
      // Only the first character of the requested ProductClass is compared.
      if (productClass[0] != '\0' && p.ProductClass != productClass[0]) continue;
      if (exchangeNum != 0 && ExchangeNumFromId(exchange.text) != exchangeNum) continue;
      picked.push_back(&p);
    }
    for (const CThostFtdcProductField* p : picked) BuildProductRecord(reply, *p);
  } else if (f == 12299) {
    const int exchangeNum = ReadInt(r, key::ExchangeNum);
    // An ExchangeNum of 0 lists every cached exchange. Any other number lists the keys equal to
    // its exchange id, without case. The keys are copied out as strings before any record is
    // built.
    const char* wanted = ExchangeIdFromNum(exchangeNum);
    std::vector<std::string> picked;
    for (const auto& [key, e] : exchanges_) {
      if (exchangeNum == 0 || SameNoCase(key, wanted)) picked.push_back(key);
    }
    for (const std::string& id : picked) BuildExchangeRecord(reply, id.c_str());
  } else if (f == 4098 && ReadInt(r, key::BSType) == 39) {
    // The exercisable quantity of the long position.
    CThostFtdcInvestorPositionField p{};
    // The code is copied aside before FindPosition, because a found row overwrites p. The reply
    // therefore echoes the request's own text rather than the cached instrument's spelling.
    ReadText(r, key::ContractCode, p.InstrumentID);
    if (p.InstrumentID[0] == '\0') ReadText(r, key::StockCode, p.InstrumentID);
    char code[sizeof p.InstrumentID];
    std::memcpy(code, p.InstrumentID, sizeof code);
    CopyText(p.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
    // The lookup key is the '2' direction plus the hedge flag derived from CoveredType.
    p.PosiDirection = '2';
    p.HedgeFlag = HedgeFlagFromCoveredType(ReadInt(r, key::CoveredType));
    std::int64_t quantity = 0;
    if (FindPosition(p)) {
      // For example, Position 10 with StrikeFrozen 2 and 3 lots held by closing orders gives 5.
      // When no position matches, the quantity stays 0.
      quantity = static_cast<std::int64_t>(p.Position) - p.StrikeFrozen - FrozenCloseVolume(p);
    }
    char exchangeNum[16];
    // ExchangeNum is read back as text so the reply echoes the value exactly as the host sent it.
    ReadText(r, key::ExchangeNum, exchangeNum);
    reply->NewRecord();
    reply->SetFieldValue(key::ContractCode, code);
    reply->SetFieldInt(key::BSType, BSTypeFromPosiDirection(p.PosiDirection));
    reply->SetFieldInt(key::HedgeType, HedgeTypeFromHedgeFlag(p.HedgeFlag));
    reply->SetFieldInt64("MaxEntrustAmount", quantity);
    reply->SetFieldInt64("StockAmount", quantity);
    reply->SetFieldValue(key::ExchangeNum, exchangeNum);
    reply->AddRecord();
  }
}

void CYZCTP::OnRspUserMessage(CThostFtdcUserMessageField* data, CThostFtdcRspInfoField* info, int requestId,
                              bool) {
  CThostFtdcRspInfoField rsp{};
  if (info != nullptr) rsp = *info;
  AnswerFromCaches(requestId, data != nullptr ? data->Data[2] : 0, rsp);
}

void CYZCTP::AnswerFromCaches(int requestId, int funcNo, const CThostFtdcRspInfoField& message) {
  // Works in two phases. Under lock_, it either copies the selected cache rows into local vectors
  // or builds the reply and takes the pending record. After the section ends, it either hands the
  // taken record to ReplyToHost or calls the matching OnRsp...All handler with the copies and the
  // last flag set.
  CThostFtdcRspInfoField info = message;
  const int f = funcNo;
  PendingNode taken;
  bool handler = false;
  // Records selected for an answer handler, copied under the lock.
  std::vector<CThostFtdcOrderField> orders;
  std::vector<CThostFtdcTradeField> trades;
  std::vector<CThostFtdcExecOrderField> execs;
  std::vector<CThostFtdcTransferBankField> banks;
  std::vector<CThostFtdcQueryMaxOrderVolumeField> volumes;
  {
    MLocalSection hold(lock_);
    PendingRequest* found = FindPendingRequest(requestId);
    if (found == nullptr) {
      // Without its record the reply would go out error-free and without a
      // request number, answering nothing the host waits for.
      LogInfo("[CYZCTP::OnRspUserMessage]请求已不存在，丢弃(req=%d, func=%d, code=%d)", requestId, f, info.ErrorID);
      return;
    }
    PendingRequest& r = *found;
    // Refusals for handler-table numbers, which carry some other ErrorID, also go to
    // BuildCachedReply.
    if (info.ErrorID == kCachedAnswer && IsHandlerTable(f)) {
      handler = true;
      switch (f) {
        case 1296: case 1314: case 4106: case 4107:
          // Function numbers 1296 and 1314 read StockCode first; the other order numbers read
          // ContractCode first.
          orders = SelectOrders(orders_, ReadFilter(r, f == 1296 || f == 1314));
          break;
        case 1297: case 4108: case 12294: {
          // The code-and-exchange pair and the EntrustNo text each narrow the trades only when
          // present. Without either, every cached trade is sent.
          const RequestFilter filter = ReadFilter(r, f == 1297);
          for (const CThostFtdcTradeField& t : trades_) {
            if (filter.Pair() && !SameInstrument(t, filter)) continue;
            if (filter.entrustText[0] != '\0' && !SameNoCase(View(t.TradeID), View(filter.entrustText))) continue;
            trades.push_back(t);
          }
          break;
        }
        case 4145: case 12327: {
          const RequestFilter filter = ReadFilter(r, false);
          for (const CThostFtdcExecOrderField& e : exec_orders_) {
            if (!filter.Pair() || SameInstrument(e, filter)) execs.push_back(e);
          }
          break;
        }
        case 2048: case 12307: {
          // The bank id is up to three characters. An empty one selects every bank.
          char bank[4];
          ReadText(r, "BankID", bank);
          for (const CThostFtdcTransferBankField& b : banks_) {
            if (bank[0] == '\0' || SameNoCase(View(b.BankID), View(bank))) banks.push_back(b);
          }
          break;
        }
        case 1280: case 12306: {
          // The query as the dispatcher built it.
          CThostFtdcQueryMaxOrderVolumeField q{};
          // Mirrors the fields SendMaxAmount sets for 1280 and for its last branch. On a hit,
          // FindMaxVolume overwrites q with the cached row. On a miss, the handler receives zero
          // records.
          CopyText(q.BrokerID, broker_);
          CopyText(q.InvestorID, InvestorOf(r).InvestorID);
          if (f == 1280) {
            ReadText(r, key::StockCode, q.InstrumentID);
            if (q.InstrumentID[0] == '\0') ReadText(r, key::ContractCode, q.InstrumentID);
            q.OffsetFlag = '0';
            q.HedgeFlag = '1';
          } else {
            ReadText(r, key::ContractCode, q.InstrumentID);
            q.OffsetFlag = OffsetFlagFromOCType(ReadInt(r, key::OCType));
            q.HedgeFlag = HedgeFlagFromHedgeType(ReadInt(r, key::HedgeType));
          }
          q.Direction = DirectionFromBSType(ReadInt(r, key::BSType));
          CopyText(q.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
          if (FindMaxVolume(q)) volumes.push_back(q);
          break;
        }
        default:
          break;
      }
    } else {
      // Built here into the record's own pack, which goes with the record.
      BuildCachedReply(r, f, info);
      // The record leaves the pending table inside the section, and taken keeps it, with its reply
      // pack, alive past the unlock.
      taken = TakePending(requestId);
    }
  }
  if (!handler) {
    // The pack pointer is read before the node is moved into ReplyToHost, because the pack is
    // owned by the node.
    SendPack* reply = taken.mapped().ReplyPack.get();
    ReplyToHost(CallbackData, reply, std::move(taken));
    return;
  }
  switch (f) {
    case 1296: case 1314: case 4106: case 4107:
      OnRspQryOrderAll(ArrayOf(orders), static_cast<int>(orders.size()), &info, requestId, true);
      break;
    case 1297: case 4108: case 12294:
      OnRspQryTradeAll(ArrayOf(trades), static_cast<int>(trades.size()), &info, requestId, true);
      break;
    case 4145: case 12327:
      OnRspQryExecOrderAll(ArrayOf(execs), static_cast<int>(execs.size()), &info, requestId, true);
      break;
    case 2048: case 12307:
      OnRspQryTransferBankAll(ArrayOf(banks), static_cast<int>(banks.size()), &info, requestId, true);
      break;
    case 1280: case 12306:
      OnRspQueryMaxOrderVolumeAll(ArrayOf(volumes), static_cast<int>(volumes.size()), &info, requestId, true);
      break;
    default:
      break;
  }
}
