// Answers of the CTP queries that fill the reference tables (then answer
// the waiting request from them), chain a further query (parked orders),
// become reply records directly, or are never sent by the gateway.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
using yz::gateway::KeyOf;
using yz::gateway::SetDecimal;
using yz::gateway::SetEscaped;
using yz::gateway::SetInt;
using yz::gateway::SetMoney;
using yz::gateway::SetName;
using yz::gateway::SetText;
namespace st = yz::ctp::state;
using yz::ctp::SendPack;
using yz::gateway::CopyText;

namespace {

using yz::ctp::kCachedAnswer;

// True only for a real CTP failure: a null info and ErrorID 0 both count as success, and so does
// kCachedAnswer, the marker for an answer rebuilt from the gateway's own tables.
bool IsCtpError(const CThostFtdcRspInfoField* info) {
  return info != nullptr && info->ErrorID != 0 && info->ErrorID != kCachedAnswer;
}

// The reply pattern: under the lock the request's record is looked up
// (none: the answer is dropped), the header and the records are written;
// the reply goes out after the lock is left.
template <class Write>
void ReplyWith(CYZCTP& g, int id, const CThostFtdcRspInfoField* info, bool last, Write&& write) {
  // Created before the lock is taken; it lives past the locked section so that ReplyToHost can
  // send it after the lock is left.
  std::unique_ptr<SendPack> reply = CYZCTP::NewSendPack();
  // Receives the pending entry removed under the lock, then is moved into ReplyToHost with the
  // reply.
  PendingNode taken;
  {
    MLocalSection hold(g.Lock());
    const PendingRequest* record = g.FindPendingRequest(id);
    // An id with no pending request produces no reply, and the pending table is left unchanged.
    if (record == nullptr) return;
    g.BuildReplyHeader(reply.get(), record->FuncNo, info, record);
    write(reply.get(), *record);
    // Taken only after write has finished, because record points to the very entry that is removed
    // here.
    taken = g.TakePending(id);
  }
  // last picks CallbackData for the final part of an answer and CallbackPartial for the others; a
  // three-part answer therefore goes out as partial, partial, data.
  g.ReplyToHost(last ? CallbackData : CallbackPartial, reply.get(), std::move(taken));
}

// The writer for answers that become a header only: the reply carries the header built from info
// and no records.
void NoRecords(SendPack*, const PendingRequest&) {}

}  // namespace

// --- reference tables ---

namespace {

// Loads one reference table from an answer and answers the waiting
// request.  An answer that no request waits for changes nothing.  A CTP
// error leaves the table not loaded and the request gets the error, so the
// next request asks CTP again; otherwise the table is loaded and the request
// is answered from it at once, ahead of anything queued after this answer.
template <class Store>
void LoadReferenceTable(CYZCTP& g, std::uint32_t bit, const CThostFtdcRspInfoField* info, int id, bool last,
                        Store&& store) {
  // Only the function number leaves the locked section; the record pointer is not used after the
  // lock is released.
  int funcNo = 0;
  {
    MLocalSection hold(g.Lock());
    const PendingRequest* record = g.FindPendingRequest(id);
    if (record == nullptr) return;
    funcNo = record->FuncNo;
    // store runs before the error test; only the done bit, which is set just for a non-error
    // answer, marks the table as loaded.
    store();
    // The bit is ORed in so that the done flags of the other tables are kept.
    if (!IsCtpError(info)) g.SetDone(g.GetDone() | bit);
  }
  if (IsCtpError(info)) {
    // Error path: the reply carries only the header with CTP's error, and ReplyWith removes the
    // pending entry.
    ReplyWith(g, id, info, last, NoRecords);
    return;
  }
  // The answer is rebuilt from the tables under this info; IsCtpError does not count kCachedAnswer
  // as an error.
  CThostFtdcRspInfoField cached{};
  cached.ErrorID = kCachedAnswer;
  g.AnswerFromCaches(id, funcNo, cached);
}

}  // namespace

void CYZCTP::OnRspQryExchangeAll(CThostFtdcExchangeField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  LoadReferenceTable(*this, st::kExchanges, info, id, last, [&] {
    // Keyed by exchange id, merged into the existing map: a repeated id overwrites the earlier
    // row, and later parts of the answer add to what is already there.
    for (int i = 0; r != nullptr && i < n; ++i) exchanges_[KeyOf(r[i].ExchangeID)] = r[i];
  });
}

void CYZCTP::OnRspQryProductAll(CThostFtdcProductField* r, int n, CThostFtdcRspInfoField* info, int id,
                                bool last) {
  LoadReferenceTable(*this, st::kProducts, info, id, last, [&] {
    for (int i = 0; r != nullptr && i < n; ++i) {
      // The decimal count is worked out once from the tick and stored with the product, so later
      // records don't count it again.
      products_[KeyOf(r[i].ProductID)] = ProductEntry{r[i], CountDecimals(r[i].PriceTick)};
    }
  });
}

void CYZCTP::OnRspQryInstrumentAll(CThostFtdcInstrumentField* r, int n, CThostFtdcRspInfoField* info, int id,
                                   bool last) {
  LoadReferenceTable(*this, st::kInstruments, info, id, last, [&] {
    for (int i = 0; r != nullptr && i < n; ++i) {
      // This Decimals is the value the record builders read as Instrument->Decimals to format
      // prices and the price step.
      instruments_[KeyOf(r[i].InstrumentID)] = InstrumentEntry{r[i], CountDecimals(r[i].PriceTick)};
    }
  });
}

// --- exercise orders ---

void CYZCTP::OnRspQryExecOrderAll(CThostFtdcExecOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                                  bool last) {
  // The marker ErrorID separates a replay from the tables from a real CTP answer, so the replay
  // cannot overwrite exec_orders_ with its filtered rows.
  if (info != nullptr && info->ErrorID == kCachedAnswer) {
    // The records the cached answer selected; the table stays as it is.
    ReplyWith(*this, id, info, last, [&](SendPack* reply, const PendingRequest&) {
      // Each row the replay selected becomes one record.
      for (int i = 0; r != nullptr && i < n; ++i) BuildExecOrderRecord(reply, r[i]);
    });
    return;
  }
  int funcNo = 0;
  bool waiting = false;
  {
    MLocalSection hold(lock_);
    // Loaded also when no request waits (the requests parked under this
    // query are then dispatched again from the table).
    exec_orders_.assign(r != nullptr && n > 0 ? r : nullptr, r != nullptr && n > 0 ? r + n : nullptr);
    // The index was built over the old rows, so it is reset whenever the vector is replaced.
    exec_order_index_.Reset();
    SetDone(done_flags_ | st::kExecOrders);
    const PendingRequest* record = FindPendingRequest(id);
    waiting = record != nullptr;
    if (waiting) funcNo = record->FuncNo;
    // The query kind ends after every load, whether a request is waiting or not.
    EndQueryKind(st::kExecOrders);
  }
  // Nothing to answer; the table is loaded and the kind has ended.
  if (!waiting) return;
  CThostFtdcRspInfoField cached{};
  cached.ErrorID = kCachedAnswer;
  AnswerFromCaches(id, funcNo, cached);
}

// --- the futures order query: parked orders, their actions, then orders ---

void CYZCTP::OnRspQryParkedOrderAll(CThostFtdcParkedOrderField* r, int n, CThostFtdcRspInfoField*, int id, bool) {
  MLocalSection hold(lock_);
  // Replaced as a whole; a null or empty answer leaves the vector empty.
  parked_orders_.assign(r != nullptr && n > 0 ? r : nullptr, r != nullptr && n > 0 ? r + n : nullptr);
  const PendingRequest* record = FindPendingRequest(id);
  if (record == nullptr) {
    // The chain ends here: nothing would load the orders.
    EndQueryKind(st::kOrders);
    return;
  }
  // The chain reuses the same request id, so the parked-action answer finds the same pending
  // request, and so does the order answer after it.
  CThostFtdcQryParkedOrderActionField q{};
  CopyText(q.BrokerID, broker_);
  // The investor comes from the waiting request, not from the parked-order answer.
  CopyText(q.InvestorID, InvestorOf(*record).InvestorID);
  // Sent while lock_ is still held, so the next step is chained before anything else can take the
  // pending entry.
  ReqQryParkedOrderAction(&q, id);
}

void CYZCTP::OnRspQryParkedOrderActionAll(CThostFtdcParkedOrderActionField* r, int n, CThostFtdcRspInfoField*,
                                          int id, bool) {
  MLocalSection hold(lock_);
  parked_actions_.assign(r != nullptr && n > 0 ? r : nullptr, r != nullptr && n > 0 ? r + n : nullptr);
  const PendingRequest* record = FindPendingRequest(id);
  // Same ending as after the parked orders, for a request that is gone between the two steps.
  if (record == nullptr) {
    EndQueryKind(st::kOrders);
    return;
  }
  CThostFtdcQryOrderField q{};
  CopyText(q.BrokerID, broker_);
  CopyText(q.InvestorID, InvestorOf(*record).InvestorID);
  // The last step; when the order answer arrives, parked orders and parked actions are already
  // stored.
  ReqQryOrder(&q, id);
}

// --- answers that become records ---

void CYZCTP::OnRspQryInstrumentMarginRateAll(CThostFtdcInstrumentMarginRateField* r, int n,
                                             CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) {
      const CThostFtdcInstrumentMarginRateField& m = r[i];
      // One lookup by the rate's instrument id gives the instrument entry together with its
      // exchange and product.
      const RecordContext c = FindRecordContext(m.InstrumentID, sizeof m.InstrumentID);
      const CThostFtdcInstrumentField& inst = c.Instrument->Field;
      // The fixed-size fields are wrapped in FieldText, and the converters below read them through
      // .text.
      const yz::gateway::FieldText<sizeof inst.ExchangeID> instExchange(inst.ExchangeID);
      const yz::gateway::FieldText<sizeof c.Exchange->ExchangeID> exchange(c.Exchange->ExchangeID);
      const yz::gateway::FieldText<sizeof c.Product->Field.TradeCurrencyID> currency(
          c.Product->Field.TradeCurrencyID);
      // The instrument's decimal count, used for the price step and as PriceDecimal.
      const int d = c.Instrument->Decimals;
      p->NewRecord();
      SetInt(p, key::ExchangeNum, ExchangeNumFromId(exchange.text));
      SetText(p, key::ContractCode, inst.InstrumentID);
      SetText(p, "ExchangeName", c.Exchange->ExchangeName);
      SetText(p, "ContractName", inst.InstrumentName);
      SetInt(p, "StockType", StockTypeOf(instExchange.text, inst.ProductClass));
      SetInt(p, "MoneyType", MoneyTypeFromCurrencyId(currency.text));
      SetInt(p, "Unit", inst.VolumeMultiple);
      SetDecimal(p, "PriceStep", inst.PriceTick, d);
      SetInt(p, "PriceDecimal", d);
      SetInt(p, "MarketAmount", inst.MaxMarketOrderVolume);
      SetInt(p, "LimitedAmount", inst.MaxLimitOrderVolume);
      // The ratios as CTP gives them, without the invalid-value rule.
      p->SetFieldDouble("BailRatio1", m.LongMarginRatioByMoney, 2);
      p->SetFieldDouble("Bail1", m.LongMarginRatioByVolume, 2);
      p->SetFieldDouble("BailRatio2", m.ShortMarginRatioByMoney, 2);
      p->SetFieldDouble("Bail2", m.ShortMarginRatioByVolume, 2);
      p->AddRecord();
    }
  });
}

void CYZCTP::OnRspQryInvestorPositionDetailAll(CThostFtdcInvestorPositionDetailField* r, int n,
                                               CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) {
      const CThostFtdcInvestorPositionDetailField& x = r[i];
      // Only the decimal count is taken from the context, for the four prices below.
      const int d = FindRecordContext(x.InstrumentID, sizeof x.InstrumentID).Instrument->Decimals;
      const yz::gateway::FieldText<sizeof x.ExchangeID> exchange(x.ExchangeID);
      // One buffer shared by the name helpers; each call fills it just before its SetName.
      char name[64];
      // TradeType is a single char, made into a one-character string for SetName.
      char type[2] = {x.TradeType, '\0'};
      p->NewRecord();
      SetText(p, key::ContractCode, x.InstrumentID);
      SetInt(p, key::HedgeType, HedgeTypeFromHedgeFlag(x.HedgeFlag));
      SetName(p, "HedgeName", HedgeName(x.HedgeFlag, name, sizeof name));
      SetInt(p, key::BSType, BSTypeFromDirection(x.Direction));
      SetName(p, "BSName", DirectionName(x.Direction, name, sizeof name));
      SetText(p, "OpenDate", x.OpenDate);
      SetText(p, "BargNo", x.TradeID);
      SetInt(p, "Deposite", x.Volume);
      SetDecimal(p, "OpenPrice", x.OpenPrice, d);
      SetText(p, "TradeDate", x.TradingDay);
      SetInt(p, "SettlementID", x.SettlementID);
      SetName(p, "BargType", type);
      SetName(p, "BargTypeName", TradeTypeName(x.TradeType, name, sizeof name));
      SetText(p, "CombContractCode", x.CombInstrumentID);
      SetInt(p, key::ExchangeNum, ExchangeNumFromId(exchange.text));
      SetMoney(p, "CloseProfitByDate", x.CloseProfitByDate);
      SetMoney(p, "CloseProfitByTrade", x.CloseProfitByTrade);
      SetMoney(p, "PositionProfitByDate", x.PositionProfitByDate);
      SetMoney(p, "PositionProfitByTrade", x.PositionProfitByTrade);
      SetMoney(p, "BailBalance", x.Margin);
      SetMoney(p, "ExchBailBalance", x.ExchMargin);
      // The rates always use 4 decimals; the prices use the instrument's d.
      SetDecimal(p, "MarginRateByMoney", x.MarginRateByMoney, 4);
      SetDecimal(p, "MarginRateByVolume", x.MarginRateByVolume, 4);
      SetDecimal(p, "PreSettlePrice", x.LastSettlementPrice, d);
      SetDecimal(p, "SettlePrice", x.SettlementPrice, d);
      SetInt(p, "CloseVolume", x.CloseVolume);
      SetMoney(p, "CloseAmount", x.CloseAmount);
      p->AddRecord();
    }
  });
}

void CYZCTP::OnRspQrySettlementInfoAll(CThostFtdcSettlementInfoField* r, int n, CThostFtdcRspInfoField* info,
                                       int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) {
      p->NewRecord();
      // Settlement text is escaped, like the notices.
      SetEscaped(p, "RetInfo", r[i].Content);
      p->AddRecord();
    }
  });
}

void CYZCTP::OnRspQryNoticeAll(CThostFtdcNoticeField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    // Broker notices when CTP sent any; otherwise the fallback below builds lines from the
    // investors.
    if (r != nullptr && n > 0) {
      for (int i = 0; i < n; ++i) {
        p->NewRecord();
        SetEscaped(p, "Content", r[i].Content);
        SetText(p, "Index", r[i].SequenceLabel);
        p->AddRecord();
      }
    } else {
      // No broker notice: one line per investor.
      for (const CThostFtdcInvestorField& inv : investors_) {
        const yz::gateway::FieldText<sizeof inv.InvestorName> name(inv.InvestorName);
        const yz::gateway::FieldText<sizeof inv.InvestorID> investor(inv.InvestorID);
        // Room for both fields plus 32 bytes for the labels and the tab; snprintf truncates
        // anything longer.
        char text[sizeof inv.InvestorName + sizeof inv.InvestorID + 32];
        std::snprintf(text, sizeof text, "客户名称:%s\t客户号:%s", name.text, investor.text);
        p->NewRecord();
        p->SetFieldText("Content", text);
        p->AddRecord();
      }
    }
    // Set only with the last part, inside the locked writer; when no request waits, ReplyWith
    // returns before the writer runs, so the flag is not set.
    if (last) SetDone(done_flags_ | st::kNotices);
  });
}

// --- answers of queries the gateway never sends ---

void CYZCTP::OnRspQryOptionInstrTradeCostAll(CThostFtdcOptionInstrTradeCostField* r, int n,
                                             CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    // Each row becomes one record built by BuildTradeCostRecord.
    for (int i = 0; r != nullptr && i < n; ++i) BuildTradeCostRecord(p, r[i]);
  });
}

void CYZCTP::OnRspQryDepthMarketDataAll(CThostFtdcDepthMarketDataField* r, int n, CThostFtdcRspInfoField* info,
                                        int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    // Each row becomes one depth record.
    for (int i = 0; r != nullptr && i < n; ++i) BuildDepthRecord(p, r[i]);
  });
}

void CYZCTP::OnRspQryTradingNoticeAll(CThostFtdcTradingNoticeField* r, int n, CThostFtdcRspInfoField* info, int id,
                                      bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) {
      // Rows with empty content are skipped, so they add no record.
      if (r[i].FieldContent[0] == '\0') continue;
      p->NewRecord();
      // Broker text: escaped, as every notice.
      SetEscaped(p, "Info1", r[i].FieldContent);
      p->AddRecord();
    }
  });
}

void CYZCTP::OnRspQryCFMMCTradingAccountKeyAll(CThostFtdcCFMMCTradingAccountKeyField* r, int n,
                                               CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWith(*this, id, info, last, [&](SendPack* p, const PendingRequest&) {
    // A zero-initialised record that each row is compared with byte for byte.
    static const CThostFtdcCFMMCTradingAccountKeyField kZero{};
    for (int i = 0; r != nullptr && i < n; ++i) {
      p->NewRecord();
      // An all-zero key gets an empty link: a record without any value is
      // an empty line, which would end the pack's records there.
      if (std::memcmp(&r[i], &kZero, sizeof kZero) == 0) {
        p->SetFieldValue("Url", "");
      } else {
        // The token is assembled from the key row; CurrentKey is copied into Token for Token's
        // size.
        CThostFtdcCFMMCTradingAccountTokenField t{};
        std::memcpy(t.BrokerID, r[i].BrokerID, sizeof t.BrokerID);
        std::memcpy(t.ParticipantID, r[i].ParticipantID, sizeof t.ParticipantID);
        std::memcpy(t.AccountID, r[i].AccountID, sizeof t.AccountID);
        t.KeyID = r[i].KeyID;
        std::memcpy(t.Token, r[i].CurrentKey, sizeof t.Token);
        std::string link = MarginMonitorLink(t);
        if (!link.empty()) p->SetFieldText("Url", link.c_str());
        // The link and the token copy are wiped once the field has been set, so they are not left
        // in these buffers.
        yz::plat::SecureWipe(link.data(), link.size());
        yz::plat::SecureWipe(&t, sizeof t);
      }
      p->AddRecord();
    }
  });
}

void CYZCTP::OnRspQryInstrumentCommissionRateAll(CThostFtdcInstrumentCommissionRateField*, int,
                                                 CThostFtdcRspInfoField* info, int id, bool last) {
  // Commission rates become a header only; the rows are ignored.
  ReplyWith(*this, id, info, last, NoRecords);
}

void CYZCTP::OnRspQrySecAgentTradingAccountAll(CThostFtdcTradingAccountField*, int, CThostFtdcRspInfoField* info,
                                               int id, bool last) {
  ReplyWith(*this, id, info, last, NoRecords);
}

// Defines one header-only All handler for each name that YZCTP_HEADER_ONLY_ANSWERS lists.
#define YZCTP_HEADER_ONLY_ANSWER(H)                                                                  \
  void CYZCTP::H##All(CThostFtdcPlaceholderField*, int, CThostFtdcRspInfoField* info, int id, bool last) { \
    ReplyWith(*this, id, info, last, NoRecords);                                                     \
  }
YZCTP_HEADER_ONLY_ANSWERS(YZCTP_HEADER_ONLY_ANSWER)
#undef YZCTP_HEADER_ONLY_ANSWER
