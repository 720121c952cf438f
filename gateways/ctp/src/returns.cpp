// Returns and notices: order, trade and exercise-order returns, error
// returns of inserts and cancels, instrument states, trading notices, the
// margin-monitoring link and CTP's generic error with its not-ready retry.
//
// A return answers a waiting request only when it belongs to this login's
// session: another session of the same investor numbers its requests from 1
// too.  Its pushes go out whatever the session.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "YZTradeUtil.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
namespace st = yz::ctp::state;
using yz::ctp::SendPack;

namespace {

// This is the error id that OnTdRspError handles by resending the request while its Retries last,
// instead of answering the host.
constexpr int kCtpNotReady = 90;

// Insert function numbers whose answers are gathered per batch through SetBatchResult rather than
// sent one by one.
bool IsBatchOrderNo(int f) { return f == 12353 || f == 4351; }
// The matching cancel numbers, chosen in AnswerErrorReturn when the error return is a cancel's.
bool IsBatchCancelNo(int f) { return f == 12354 || f == 4350; }

using yz::gateway::SameNoCase;

// The keys of the order and exercise-order tables: an order is known by its
// broker sequence, an exercise order by its sequence and its local id (in
// any case).
int OrderSeqOf(const CThostFtdcOrderField& o) { return o.BrokerOrderSeq; }
// Example: sequence 17 with local id "Ab1" gives "17:ab1". Only ASCII capitals are lowered; every
// other byte stays as it is.
std::string ExecOrderKey(const CThostFtdcExecOrderField& e) {
  std::string key = std::to_string(e.BrokerExecOrderSeq);
  key += ':';
  const yz::gateway::FieldText local(e.ExecOrderLocalID);
  for (const char* p = local.text; *p != '\0'; ++p) {
    key += *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  return key;
}

// Exchange order numbers come right-aligned with blanks: compared without them.
bool SameSysId(const char* a, std::size_t na, const char* b, std::size_t nb) {
  // The length is first bounded by the buffer. Leading blanks are then dropped by advancing the
  // pointer, and trailing blanks by shortening n.
  auto trim = [](const char*& p, std::size_t& n) {
    n = strnlen(p, n);
    while (n > 0 && *p == ' ') ++p, --n;
    while (n > 0 && p[n - 1] == ' ') --n;
  };
  trim(a, na);
  trim(b, nb);
  // Example: "  123" and "123 " compare equal. An id that is empty or all blanks never matches,
  // not even another empty one.
  return na > 0 && na == nb && std::memcmp(a, b, na) == 0;
}

// The status record of a return: an error id from its status characters,
// the status text whole (cut on a character boundary).
CThostFtdcRspInfoField StatusOf(char submit, char status, const char* okStatus) {
  // ErrorMsg stays empty here. Callers copy the status message in only when they answer a request.
  CThostFtdcRspInfoField s{};
  if (submit < '0' || submit > '3') s.ErrorID = static_cast<unsigned char>(submit);
  // strchr finds the terminator when status is '\0', so the explicit test is needed for a missing
  // status to count as an error. When both tests fire, the status character wins. Example: submit
  // '4' with status '0' gives ErrorID 52, the code of '4'.
  if (std::strchr(okStatus, status) == nullptr || status == '\0') s.ErrorID = static_cast<unsigned char>(status);
  return s;
}

// An unknown function number matches no entry.
bool IsEntry(int funcNo, std::initializer_list<yz::ctp::FuncEntry> entries) {
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(funcNo);
  if (info == nullptr) return false;
  for (yz::ctp::FuncEntry e : entries) {
    if (info->entry == e) return true;
  }
  return false;
}

// Percent-encoding of RFC 3986: unreserved bytes stay, every other byte
// becomes %XX.
void AppendEncoded(std::string& out, const char* text, std::size_t max) {
  // Example: "a b/" becomes "a%20b%2F". max bounds the scan for fields that fill their buffer
  // without a terminator.
  static const char kHex[] = "0123456789ABCDEF";
  const std::size_t n = strnlen(text, max);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

void Wipe(std::string& s) {
  // Wipes the characters, then empties the string. For an empty string the size is 0 and nothing
  // is wiped.
  yz::plat::SecureWipe(&s[0], s.size());
  s.clear();
}

}  // namespace

// --- session and matching ---

bool CYZCTP::IsOwnSession(int frontId, int sessionId) const {
  return frontId == login_answer_.FrontID && sessionId == login_answer_.SessionID;
}

// Looks for a pending request of the function mapped from internalNo whose request pack names this
// order. A match is either its local reference with the same front and session, or its exchange
// order number with the same exchange. Returns that request's Serial, or 0 when none matches.
int CYZCTP::FindCancelNaming(int internalNo, const char* orderRef, int frontId, int sessionId, const char* sysId,
                             const char* exchangeId) {
  const int funcNo = MapFunctionNo(internalNo);
  const PendingRequest* named = engine_.FindIf([&](const PendingRequest& r) {
    if (r.FuncNo != funcNo || r.RequestPack == nullptr) return false;
    char ref[32] = {};
    char sys[32] = {};
    r.RequestPack->GetFieldValue(key::OrderID, ref, sizeof ref);
    r.RequestPack->GetFieldValue("OrderSysID", sys, sizeof sys);
    // An empty reference never matches by the first rule, so requests that named the order only by
    // exchange number fall through to the second rule.
    if (ref[0] != '\0' && std::strcmp(ref, orderRef) == 0 &&
        r.RequestPack->GetFieldInt(key::FrontID) == frontId &&
        r.RequestPack->GetFieldInt(key::SessionID) == sessionId) {
      return true;
    }
    // The return's exchange order number is scanned up to 21 bytes. The exchange is compared by
    // its id, ignoring case, after mapping the request's exchange number.
    return SameSysId(sys, sizeof sys, sysId, 21) &&
           SameNoCase(ExchangeIdFromNum(r.RequestPack->GetFieldInt(key::ExchangeNum)), exchangeId);
  });
  return named != nullptr ? named->Serial : 0;
}

// Records this request's outcome in row 0 of its own ReplyPack: -1 on a non-zero error id and 1
// otherwise, with the message and, when given, the entrust number. combined receives the joint
// reply only when the whole batch is complete; otherwise it stays empty.
void CYZCTP::SetBatchResult(PendingRequest& r, const CThostFtdcRspInfoField* info, const int* entrustNo,
                            std::unique_ptr<SendPack>& combined) {
  // Reset first so the caller sees null whenever the batch is still open.
  combined.reset();
  if (r.ReplyPack != nullptr) {
    r.ReplyPack->GotoRecord(0);
    const bool error = info != nullptr && info->ErrorID != 0;
    r.ReplyPack->SetFieldInt(key::ErrorCode, error ? -1 : 1);
    r.ReplyPack->SetFieldValue(key::ErrorMsg,
                               info != nullptr ? yz::gateway::FieldText(info->ErrorMsg).text : "");
    if (entrustNo != nullptr) r.ReplyPack->SetFieldInt(key::EntrustNo, *entrustNo);
    r.ReplyPack->UpdateRecord(0);
  }
  // The batch key is read before DropBatch, because r is not usable after it.
  const std::uint64_t host = r.SendNo;
  if (!IsBatchComplete(host)) return;
  std::unique_ptr<SendPack> reply = NewSendPack();
  BuildReplyHeader(reply.get(), r.FuncNo, nullptr, &r);
  ShareBatchReply(reply.get(), host);
  // r goes with its batch.
  DropBatch(host);
  // The caller sends combined after leaving the lock.
  combined = std::move(reply);
}

// --- order and trade returns ---

void CYZCTP::OnRtnOrder(CThostFtdcOrderField* o) {
  if (o == nullptr) return;
  CThostFtdcOrderField order{};
  std::unique_ptr<SendPack> answer;
  std::unique_ptr<SendPack> batch;
  // The push pack is taken before the lock, because every return with a non-zero broker sequence
  // ends with a push to the host, answered or not.
  std::unique_ptr<SendPack> push = TakeReplyPack();
  bool pushBuilt = false;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    // Returns with broker sequence 0 are neither stored nor pushed, and the taken pack goes back.
    if (o->BrokerOrderSeq == 0) {
      GiveBackReplyPack(std::move(push));
      return;
    }
    order = *o;
    // orders_ holds the newest return of each broker sequence: a later return replaces the earlier
    // one in place.
    if (CThostFtdcOrderField* e = order_index_.Find(orders_, order.BrokerOrderSeq, OrderSeqOf)) {
      *e = order;
    } else {
      orders_.push_back(order);
    }

    // Submit statuses '0' to '3' and the listed order statuses count as success. Anything else
    // puts its character into ErrorID.
    CThostFtdcRspInfoField status = StatusOf(order.OrderSubmitStatus, order.OrderStatus, "012345abc");
    PendingRequest* r =
        IsOwnSession(order.FrontID, order.SessionID) ? FindPendingRequest(order.RequestID) : nullptr;
    if (r == nullptr) {
      // A return from another session, or one whose RequestID finds nothing, can still answer a
      // pending request that named this order.
      const int n =
          FindCancelNaming(12352, yz::gateway::FieldText(order.OrderRef).text, order.FrontID, order.SessionID,
                           order.OrderSysID, yz::gateway::FieldText(order.ExchangeID).text);
      if (n != 0) r = FindPendingRequest(n);
    }
    if (r != nullptr) {
      // The status text goes into the answer only when a request is being answered.
      yz::gateway::CopyTextGbk(status.ErrorMsg, order.StatusMsg, sizeof order.StatusMsg);
      if (IsBatchOrderNo(r->FuncNo)) {
        // A batch member updates its own row and may complete the batch. The push is still built
        // afterwards, since pushBuilt stays false.
        SetBatchResult(*r, &status, &order.BrokerOrderSeq, batch);
      } else {
        // The answer's record is the push's with the request's FunctionID:
        // built once, for both.
        BuildReplyHeader(push.get(), MapFunctionNo(12419), nullptr, nullptr);
        BuildOrderRecord(push.get(), nullptr, order);
        pushBuilt = true;
        answer = TakeReplyPack();
        BuildReplyHeader(answer.get(), r->FuncNo, &status, r);
        CopyOrderRecord(push.get(), answer.get(), *r);
        // Taken while the lock is held, so no other callback can answer the same request. The node
        // goes to ReplyToHost with the answer.
        answered = TakePending(r->Serial);
      }
    }
  }
  // Everything sent to the host goes out after the lock is released, with the answer first, then
  // the batch, then the push.
  if (answer != nullptr) {
    ReplyToHost(CallbackData, answer.get(), std::move(answered));
    GiveBackReplyPack(std::move(answer));
  }
  if (batch != nullptr) {
    ReplyToHost(CallbackData, batch.get());
  }
  // When no single request was answered, the push is built here, under the lock again, because the
  // builders read instruments_ and acc_att_value_.
  if (!pushBuilt) {
    MLocalSection hold(lock_);
    BuildReplyHeader(push.get(), MapFunctionNo(12419), nullptr, nullptr);
    BuildOrderRecord(push.get(), nullptr, order);
  }
  ReplyToHost(CallbackData, push.get());
  GiveBackReplyPack(std::move(push));
}

void CYZCTP::OnRtnTrade(CThostFtdcTradeField* t) {
  if (t == nullptr) return;
  std::unique_ptr<SendPack> push = TakeReplyPack();
  {
    MLocalSection hold(lock_);
    // Every trade clears the positions bit of done_flags_ and is kept in trades_ before its push
    // is built.
    done_flags_ &= ~st::kPositions;
    trades_.push_back(*t);
    BuildReplyHeader(push.get(), MapFunctionNo(12420), nullptr, nullptr);
    BuildTradeRecord(push.get(), *t);
  }
  ReplyToHost(CallbackData, push.get());
  GiveBackReplyPack(std::move(push));
}

// --- error returns of inserts and cancels ---
//
// Error returns name no session, and every session of the investor gets
// them: one answers only a pending request of its own kind.

void CYZCTP::OnErrRtnOrderInsert(CThostFtdcInputOrderField* o, CThostFtdcRspInfoField* info) {
  if (o != nullptr) AnswerErrorReturn(o->RequestID, info, false);
}

void CYZCTP::OnErrRtnOrderAction(CThostFtdcInputOrderActionField* a, CThostFtdcRspInfoField* info) {
  if (a != nullptr) AnswerErrorReturn(a->RequestID, info, true);
}

// Answers only a pending request of the matching entry kind, so a cancel's error return never
// answers a pending insert with the same RequestID, nor the reverse. Batch members go through
// SetBatchResult, so reply stays null until their batch completes.
void CYZCTP::AnswerErrorReturn(int requestId, CThostFtdcRspInfoField* info, bool cancel) {
  using E = yz::ctp::FuncEntry;
  std::unique_ptr<SendPack> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    PendingRequest* found = FindPendingRequest(requestId);
    if (found == nullptr) return;
    PendingRequest& r = *found;
    const bool own = cancel ? IsEntry(r.FuncNo, {E::Cancel, E::BatchCancel})
                            : IsEntry(r.FuncNo, {E::Entrust, E::BatchEntrust});
    if (!own) return;
    if (cancel ? IsBatchCancelNo(r.FuncNo) : IsBatchOrderNo(r.FuncNo)) {
      SetBatchResult(r, info, nullptr, reply);
    } else {
      reply = NewSendPack();
      BuildReplyHeader(reply.get(), r.FuncNo, info, &r);
      answered = TakePending(requestId);
    }
  }
  // reply is null while the batch is still open, and answered is then empty too.
  if (reply == nullptr) return;
  ReplyToHost(CallbackData, reply.get(), std::move(answered));
}

// --- instrument states and notices ---

void CYZCTP::OnRtnInstrumentStatus(CThostFtdcInstrumentStatusField* s) {
  if (s == nullptr) return;
  MLocalSection hold(lock_);
  // Keyed by the instrument id, cut at its first NUL or the field's size. A later status for the
  // same instrument overwrites the earlier one.
  statuses_[std::string(s->InstrumentID, strnlen(s->InstrumentID, sizeof s->InstrumentID))] = *s;
}

void CYZCTP::OnRtnTradingNotice(CThostFtdcTradingNoticeField* n) {
  if (n == nullptr) return;
  // Notices answer no request. Each one becomes a push with a single record.
  std::unique_ptr<SendPack> push = NewSendPack();
  {
    MLocalSection hold(lock_);
    const CThostFtdcTradingNoticeField& f = *n;
    BuildReplyHeader(push.get(), MapFunctionNo(12424), nullptr, nullptr);
    push->NewRecord();
    push->SetFieldValue(key::BROKER, yz::gateway::FieldText(f.BrokerID).text);
    push->SetFieldValue("Investor", yz::gateway::FieldText(f.InvestorID).text);
    push->SetFieldValue("SendTime", yz::gateway::FieldText(f.SendTime).text);
    push->SetFieldText("NoticeContent", yz::gateway::FieldText(f.FieldContent).text);
    push->SetFieldInt("SequenceSeries", f.SequenceSeries);
    push->SetFieldInt("SequenceNo", f.SequenceNo);
    push->SetFieldInt("ComType", 1);
    push->AddRecord();
  }
  ReplyToHost(CallbackData, push.get());
}

void CYZCTP::OnRtnErrorConditionalOrder(CThostFtdcErrorConditionalOrderField* e) {
  if (e == nullptr) return;
  std::unique_ptr<SendPack> own;
  SendPack* reply = nullptr;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    CThostFtdcRspInfoField status{};
    status.ErrorID = e->ErrorID;
    yz::gateway::CopyTextGbk(status.ErrorMsg, e->StatusMsg, sizeof e->StatusMsg);
    // An own-session return whose RequestID is pending answers that request with the return's
    // error id and message. Every other return becomes a push under 12425 with no status.
    PendingRequest* r = IsOwnSession(e->FrontID, e->SessionID) ? FindPendingRequest(e->RequestID) : nullptr;
    if (r != nullptr) {
      if (r->ReplyPack != nullptr) {
        // The record's own pack, which goes with the record.
        reply = r->ReplyPack.get();
      } else {
        own = NewSendPack();
        reply = own.get();
      }
      BuildReplyHeader(reply, r->FuncNo, &status, r);
      answered = TakePending(e->RequestID);
    } else {
      own = NewSendPack();
      reply = own.get();
      BuildReplyHeader(reply, 12425, nullptr, nullptr);
    }
  }
  ReplyToHost(CallbackData, reply, std::move(answered));
}

// --- exercise orders ---

void CYZCTP::OnRtnExecOrder(CThostFtdcExecOrderField* e) {
  if (e == nullptr) return;
  CThostFtdcExecOrderField exec = *e;
  std::unique_ptr<SendPack> answer;
  bool answers = false;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    // Keyed by broker sequence plus the lowered local id, so later returns of the same exercise
    // order replace its entry.
    if (CThostFtdcExecOrderField* x = exec_order_index_.Find(exec_orders_, ExecOrderKey(exec), ExecOrderKey)) {
      *x = exec;
    } else {
      exec_orders_.push_back(exec);
    }
    // Exercise returns clear the positions bit, as trades do.
    done_flags_ &= ~st::kPositions;

    // Submit statuses '0' to '3' and execution results in "0acn" count as success.
    CThostFtdcRspInfoField status = StatusOf(exec.OrderSubmitStatus, exec.ExecResult, "0acn");
    PendingRequest* r =
        IsOwnSession(exec.FrontID, exec.SessionID) ? FindPendingRequest(exec.RequestID) : nullptr;
    if (r == nullptr) {
      const int n =
          FindCancelNaming(12358, yz::gateway::FieldText(exec.ExecOrderRef).text, exec.FrontID,
                           exec.SessionID, exec.ExecOrderSysID, yz::gateway::FieldText(exec.ExchangeID).text);
      if (n != 0) r = FindPendingRequest(n);
    }
    if (r != nullptr) {
      yz::gateway::CopyTextGbk(status.ErrorMsg, exec.StatusMsg, sizeof exec.StatusMsg);
      answer = TakeReplyPack();
      BuildReplyHeader(answer.get(), r->FuncNo, &status, r);
      // Unlike OnRtnOrder, the answer and the push are each built from the same copy rather than
      // copied one from the other.
      BuildExecOrderRecord(answer.get(), exec);
      answers = true;
      answered = TakePending(r->Serial);
    }
  }
  if (answer != nullptr) {
    ReplyToHost(CallbackData, answer.get(), std::move(answered));
    GiveBackReplyPack(std::move(answer));
  }
  std::unique_ptr<SendPack> push = TakeReplyPack();
  {
    MLocalSection hold(lock_);
    // The push's function number depends on whether a request was answered: the mapped 12426 if
    // so, otherwise 12394 unmapped.
    BuildReplyHeader(push.get(), answers ? MapFunctionNo(12426) : 12394, nullptr, nullptr);
    BuildExecOrderRecord(push.get(), exec);
  }
  ReplyToHost(CallbackData, push.get());
  GiveBackReplyPack(std::move(push));
}

void CYZCTP::OnErrRtnExecOrderInsert(CThostFtdcInputExecOrderField* e, CThostFtdcRspInfoField* info) {
  if (e == nullptr) return;
  using E = yz::ctp::FuncEntry;
  std::unique_ptr<SendPack> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    const PendingRequest* r = FindPendingRequest(e->RequestID);
    // Only a request of an exercise-entrust or plain entrust entry is answered; any other keeps
    // waiting.
    if (r == nullptr || !IsEntry(r->FuncNo, {E::ExecEntrust, E::Entrust})) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), r->FuncNo, info, r);
    answered = TakePending(e->RequestID);
  }
  ReplyToHost(CallbackData, reply.get(), std::move(answered));
}

void CYZCTP::OnErrRtnExecOrderAction(CThostFtdcInputExecOrderActionField* a, CThostFtdcRspInfoField* info) {
  if (a == nullptr) return;
  using E = yz::ctp::FuncEntry;
  std::unique_ptr<SendPack> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    const PendingRequest* r = FindPendingRequest(a->RequestID);
    // Only a request of an exercise-cancel or plain cancel entry is answered; any other keeps
    // waiting.
    if (r == nullptr || !IsEntry(r->FuncNo, {E::ExecCancel, E::Cancel})) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), r->FuncNo, info, r);
    answered = TakePending(a->RequestID);
  }
  ReplyToHost(CallbackData, reply.get(), std::move(answered));
}

// --- margin-monitoring link ---

bool CYZCTP::IsBareHostName(const char* host) {
  // Accepts dotted labels of ASCII letters, digits and '-', each 1 to 63 long and neither starting
  // nor ending with '-', in a name of 1 to 253 characters, with no scheme, port or path. Example:
  // "a-b.example" passes, while "-a.b", "a..b" and "a.b." fail.
  if (host == nullptr) return false;
  // Scanning up to 254 is enough to tell an over-long name from one of exactly 253.
  const std::size_t n = strnlen(host, 254);
  if (n == 0 || n > 253) return false;
  std::size_t label = 0;
  // i runs one past the end with a virtual '.', so the last label is checked like the others.
  for (std::size_t i = 0; i <= n; ++i) {
    const char c = i < n ? host[i] : '.';
    if (c == '.') {
      // host[i - label] is the label's first character and host[i - 1] its last. label is tested
      // first, so host[i - 1] is never read at i = 0.
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
    ++label;
  }
  return true;
}

void CYZCTP::SetMarginMonitorHost(const char* host) {
  MLocalSection hold(lock_);
  // Cleared first, so an empty, null or rejected host leaves the field empty, and
  // MarginMonitorLink then uses kMarginMonitorHost.
  std::memset(margin_monitor_host_, 0, sizeof margin_monitor_host_);
  if (host == nullptr || host[0] == '\0') return;
  if (!IsBareHostName(host)) {
    LogError("[CYZCTP::SetData]保证金监控中心地址不是主机名，已使用默认地址");
    return;
  }
  // Copies at most one byte less than the field, so the zero left by memset stays as the
  // terminator.
  std::memcpy(margin_monitor_host_, host, strnlen(host, sizeof margin_monitor_host_ - 1));
}

// Each value taken from the token record is percent-encoded, and KeyID is written in decimal. The
// host is the one kept by SetMarginMonitorHost, or the default.
std::string CYZCTP::MarginMonitorLink(const CThostFtdcCFMMCTradingAccountTokenField& t) const {
  std::string link;
  link.reserve(160);
  link += "https://";
  link += margin_monitor_host_[0] != '\0' ? margin_monitor_host_ : kMarginMonitorHost;
  link += "/loginByKey.do?companyID=";
  AppendEncoded(link, t.ParticipantID, sizeof t.ParticipantID);
  link += "&userid=";
  AppendEncoded(link, t.AccountID, sizeof t.AccountID);
  // 16 bytes hold any int in decimal with its sign.
  char key[16];
  std::snprintf(key, sizeof key, "%d", t.KeyID);
  link += "&keyid=";
  link += key;
  link += "&passwd=";
  AppendEncoded(link, t.Token, sizeof t.Token);
  return link;
}

void CYZCTP::OnRtnCFMMCTradingAccountToken(CThostFtdcCFMMCTradingAccountTokenField* t) {
  if (t == nullptr) return;
  // The pack holds the token in the clear: cleared before it is freed, a
  // throwing host callback too.
  struct ClearFirst {
    void operator()(SendPack* p) const {
      p->Clear();
      delete p;
    }
  };
  std::unique_ptr<SendPack, ClearFirst> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    // The request is found by function rather than by RequestID. With none pending, nothing is
    // sent and the token is left as it came.
    const PendingRequest* r = FindPendingByFunction(MapFunctionNo(12434));
    if (r == nullptr) return;
    // The pack moves into the unique_ptr with the clearing deleter, so every exit clears it before
    // it is freed.
    reply.reset(NewSendPack().release());
    BuildReplyHeader(reply.get(), r->FuncNo, nullptr, r);
    answered = TakePending(r->Serial);
    reply->NewRecord();
    bool zero = true;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(t);
    // When every byte of the token record is zero, the answer carries one record without Url and
    // Content.
    for (std::size_t i = 0; i < sizeof *t; ++i) zero = zero && b[i] == 0;
    if (!zero) {
      std::string link = MarginMonitorLink(*t);
      reply->SetFieldText("Url", link.c_str());
      reply->SetFieldText("Content", link.c_str());
      // The link held the token too, so it is wiped once it has been set in the pack.
      Wipe(link);
    }
    reply->AddRecord();
  }
  ReplyToHost(CallbackData, reply.get(), std::move(answered));
  // The token in the callback's record is wiped only after the reply has gone out.
  yz::plat::SecureWipe(t->Token, sizeof t->Token);
}

void CYZCTP::OnRspQueryCFMMCTradingAccountTokenAll(CThostFtdcQueryCFMMCTradingAccountTokenField*, int,
                                                   CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  // Only error answers are sent from here; on success the pending request is not taken and stays
  // waiting.
  if (!IsRspError(info)) return;
  ReplyNoRecords(requestId, info, isLast);
}

// The reply pattern with no records.
void CYZCTP::ReplyNoRecords(int requestId, const CThostFtdcRspInfoField* info, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    const PendingRequest* r = FindPendingRequest(requestId);
    if (r == nullptr) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), r->FuncNo, info, r);
    answered = TakePending(requestId);
  }
  // A part that is not the last goes out with CallbackPartial, yet the pending record is taken in
  // either case.
  ReplyToHost(isLast ? CallbackData : CallbackPartial, reply.get(), std::move(answered));
}

// --- CTP's generic error ---

std::uint32_t CYZCTP::InFlightBitsOf(const PendingRequest& r) const {
  // Only the orders, trades, exercise-orders and lock-orders kinds are counted. A holdings query
  // also holds the orders kind while orders are not done.
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(r.FuncNo);
  if (info == nullptr) return 0;
  std::uint32_t bits = info->park_bit;
  if (info->entry == yz::ctp::FuncEntry::QryHold && (done_flags_ & st::kOrders) == 0) bits |= st::kOrders;
  return bits & (st::kOrders | st::kTrades | st::kExecOrders | st::kLockOrders);
}

void CYZCTP::EndQueryKind(std::uint32_t bit) {
  // Cleared first, so the first re-dispatched request finds the kind free and sends its query.
  await_flags_ &= ~bit;
  std::vector<int> again;
  // Parked requests whose park_bit covers this kind leave parked_ in their order. Entries whose
  // request is no longer pending are kept.
  for (std::size_t i = 0; i < parked_.size();) {
    const PendingRequest* r = FindPendingRequest(parked_[i]);
    const yz::ctp::FuncNumberInfo* info = r != nullptr ? yz::ctp::FindFuncNumber(r->FuncNo) : nullptr;
    if (info != nullptr && (info->park_bit & bit) != 0) {
      again.push_back(parked_[i]);
      parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // The first sends its query again; the others park behind it.
  for (int number : again) {
    if (PendingRequest* r = FindPendingRequest(number)) DispatchLocked(*r);
  }
}

// Ends each awaited kind that no pending, unparked request holds in flight, so a lost answer
// cannot leave that kind's parked requests waiting.
void CYZCTP::EndOrphanedKinds() {
  for (std::uint32_t bit : {st::kOrders, st::kTrades, st::kExecOrders, st::kLockOrders}) {
    if ((await_flags_ & bit) == 0) continue;
    // The orders kind is kept while the idle pass's order query is outstanding and orders are not
    // yet done.
    if (bit == st::kOrders && idle_orders_req_ != 0 && (done_flags_ & st::kOrders) == 0) continue;
    const bool owned = engine_.FindIf([&](const PendingRequest& r) {
      if ((InFlightBitsOf(r) & bit) == 0) return false;
      bool parked = false;
      for (int p : parked_) parked = parked || p == r.Serial;
      return !parked;
    }) != nullptr;
    if (!owned) EndQueryKind(bit);
  }
}

void CYZCTP::OnTdRspError(CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode answered;
  {
    MLocalSection hold(lock_);
    PendingRequest* found = FindPendingRequest(requestId);
    if (found == nullptr) {
      // An answer nobody waits for: the idle pass's order queries (a later
      // pass asks again), or a request dropped meanwhile.  The kinds it held
      // must not stay in flight.
      if (requestId != 0 && requestId == idle_orders_req_ && (done_flags_ & st::kOrders) == 0) {
        // Clearing the id and counting the failure lets EndOrphanedKinds end the orders kind,
        // which it otherwise keeps for this query.
        idle_orders_req_ = 0;
        ++idle_order_failures_;
      }
      EndOrphanedKinds();
      return;
    }
    PendingRequest& r = *found;
    // Not-ready errors are resent while Retries is above 0, each resend using one. Once Retries
    // reaches 0, the error is answered like any other.
    if (info != nullptr && info->ErrorID == kCtpNotReady && r.Retries > 0) {
      // Sent again directly: through the coalescing it would find its own
      // in-flight bit and park behind itself.
      --r.Retries;
      // Its own in-flight bits are cleared first, so DispatchLocked sends it instead of parking
      // it.
      await_flags_ &= ~InFlightBitsOf(r);
      DispatchLocked(r);
      return;
    }
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), r.FuncNo, info, &r);
    // Gone before the kinds are looked at: it no longer holds its own.
    answered = TakePending(requestId);
    EndOrphanedKinds();
  }
  // The error answer follows the same last-or-partial choice as ReplyNoRecords.
  ReplyToHost(isLast ? CallbackData : CallbackPartial, reply.get(), std::move(answered));
}
