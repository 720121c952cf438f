// The login chain behind function 256: authentication, terminal
// registration and login, then the queries that load the investors, funds,
// trading codes, bank accounts and settlement confirmation.  Each answer
// marks its step done and calls SendLoginReply, which runs the next missing
// step or sends the one login reply.
//
// A step that loads a table empties it when it is sent, so a chain that
// starts afresh (a new COM_Connect, CTP's own reconnection, a retry after a
// failed step) never appends a second copy of what it loads.
#include <cstdio>
#include <cstring>
#include <utility>

#include "YZTradeUtil.h"
#include "ctp/data_collect.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
namespace st = yz::ctp::state;
using yz::ctp::SendPack;
using yz::gateway::CopyText;
using yz::gateway::FieldText;

int CYZCTP::NextLoginStep() const {
  for (std::uint32_t step : {st::kAuthenticated, st::kLoggedIn, st::kInvestors, st::kAccounts, st::kTradingCodes,
                             st::kBanks, st::kConfirmQueried}) {
    if ((done_flags_ & step) == 0) return static_cast<int>(step);
  }
  return 0;
}

int CYZCTP::RegisterSystemInfo() {
  char info[273] = {};
  int length = 273;
  const int r = CTP_GetSystemInfo(info, &length);
  SetDone(done_flags_ | st::kSystemInfo);
  if (r != 0) {
    LogError("获取系统信息失败(CTP_GetSystemInfo:%d)", r);
    return -1;
  }
  CThostFtdcUserSystemInfoField f{};
  CopyText(f.BrokerID, broker_);
  CopyText(f.UserID, account_);
  if (length < 0) length = 0;
  if (length > static_cast<int>(sizeof f.ClientSystemInfo)) length = static_cast<int>(sizeof f.ClientSystemInfo);
  std::memcpy(f.ClientSystemInfo, info, static_cast<std::size_t>(length));
  f.ClientSystemInfoLen = length;
  CopyText(f.ClientAppID, app_id_);
  return CThostFtdcAsyncApiT<CYZCTP>::RegisterUserSystemInfo(&f);
}

int CYZCTP::RunLoginStep(int step, PendingRequest& record) {
  const int id = record.Serial;
  // The funds and trading-code steps walk the investors from the first.
  auto first = [&]() -> const CThostFtdcInvestorField& {
    return investors_.empty() ? InvestorOf(record) : investors_.front();
  };
  switch (static_cast<std::uint32_t>(step)) {
    case st::kAuthenticated: {
      if (auth_code_[0] == '\0') {
        // No authentication asked for: the step completes as if CTP had
        // answered, through the worker like every answer.
        CThostFtdcRspAuthenticateField empty{};
        CThostFtdcRspInfoField info{};
        PostResponse(CThostFtdcAsyncRsp(16, &empty, &info, id, true));
        return 0;
      }
      CThostFtdcAuthenticateField f{};
      CopyText(f.BrokerID, broker_);
      CopyText(f.UserID, account_);
      CopyText(f.UserProductInfo, product_info_);
      CopyText(f.AuthCode, auth_code_);
      CopyText(f.AppID, app_id_);
      const int r = ReqAuthenticate(&f, id);
      yz::ctp::SecureZeroAll(f);
      return r;
    }
    case st::kLoggedIn: {
      RegisterSystemInfo();
      CThostFtdcUserLoginField f{};
      CopyText(f.BrokerID, broker_);
      CopyText(f.UserID, account_);
      CopyText(f.Password, trade_pwd_);
      const FieldText authProduct(auth_answer_.UserProductInfo);
      CopyText(f.UserProductInfo, authProduct.text[0] != '\0' ? authProduct.text : product_info_);
      const int r = ReqUserLogin(&f, id);
      yz::ctp::SecureZeroAll(f);
      return r;
    }
    case st::kInvestors: {
      investors_.clear();
      CThostFtdcQryInvestorField f{};
      CopyText(f.BrokerID, broker_);
      CopyText(f.InvestorID, account_);
      return ReqQryInvestor(&f, id);
    }
    case st::kAccounts: {
      accounts_.clear();
      login_investor_index_ = 0;
      CThostFtdcQryTradingAccountField f{};
      CopyText(f.BrokerID, first().BrokerID);
      CopyText(f.InvestorID, first().InvestorID);
      return ReqQryTradingAccount(&f, id);
    }
    case st::kTradingCodes: {
      trading_codes_.clear();
      login_investor_index_ = 0;
      CThostFtdcQryTradingCodeField f{};
      CopyText(f.BrokerID, first().BrokerID);
      CopyText(f.InvestorID, first().InvestorID);
      return ReqQryTradingCode(&f, id);
    }
    case st::kBanks:
      return RunBankStep(record);
    case st::kConfirmQueried: {
      CThostFtdcQrySettlementInfoConfirmField f{};
      CopyText(f.BrokerID, InvestorOf(record).BrokerID);
      CopyText(f.InvestorID, InvestorOf(record).InvestorID);
      return ReqQrySettlementInfoConfirm(&f, id);
    }
    default:
      return -1;
  }
}

int CYZCTP::RunNextLoginStep(PendingRequest& record) { return RunLoginStep(NextLoginStep(), record); }

void CYZCTP::BuildLoginReply(SendPack* reply, const PendingRequest& record) {
  BuildReplyHeader(reply, yz::gateway::FuncUserLogin, nullptr, &record);
  const int confirm = (done_flags_ & st::kConfirmed) != 0 ? 0 : 1;
  for (const CThostFtdcInvestorField& inv : investors_) {
    reply->NewRecord();
    reply->SetFieldValue("FAccount", FieldText(inv.InvestorID).text);
    reply->SetFieldValue(key::BROKER, FieldText(inv.BrokerID).text);
    reply->SetFieldValue("ClientName", FieldText(inv.InvestorName).text);
    reply->SetFieldValue("IDCard", FieldText(inv.IdentifiedCardNo).text);
    reply->SetFieldValue("Phone", FieldText(inv.Telephone).text);
    reply->SetFieldValue("Address", FieldText(inv.Address).text);
    reply->SetFieldValue("Mobile", FieldText(inv.Mobile).text);
    reply->SetFieldInt("OtherCount", 0);
    reply->SetFieldInt("TradeLoginSucc", 1);
    reply->SetFieldInt("ConfirmFlag", confirm);
    reply->SetFieldInt("ComType", 1);
    reply->AddRecord();
  }
}

void CYZCTP::SendLoginReplyLocked(PendingRequest& record, const CThostFtdcRspInfoField* info, bool* send,
                                  SendPack* reply) {
  *send = false;
  if (info != nullptr && info->ErrorID != 0) {
    BuildReplyHeader(reply, yz::gateway::FuncUserLogin, info, &record);
    *send = true;
    return;
  }
  const int step = NextLoginStep();
  if (step != 0) {
    RunLoginStep(step, record);
    return;
  }
  BuildLoginReply(reply, record);
  *send = true;
}

void CYZCTP::SendLoginReply(int requestId, const CThostFtdcRspInfoField* info) {
  SendPack reply;
  bool send = false;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(requestId);
    if (record != nullptr) {
      SendLoginReplyLocked(*record, info, &send, &reply);
      if (send) taken = TakePending(requestId);
    } else {
      // Gone (a reset, a cancel): the chain goes on under no request.
      PendingRequest none;
      SendLoginReplyLocked(none, info, &send, &reply);
    }
  }
  if (send) ReplyToHost(CallbackData, &reply, std::move(taken));
}
