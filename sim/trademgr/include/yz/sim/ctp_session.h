// CTP sessions of the console trade manager: YZTradeCOM loaded by name, one
// plug-in session per account on the CTP plug-in YZThostFtdc, and the
// session script of the built-in broker mode.  The end-to-end test drives
// the same code.
//
//   CtpHost host(print);                 // YZTradeCOM bound, COM_Startup
//   host.Open(&error);                   // a fresh temporary folder: the
//                                        // plug-in and its stand-ins copied
//                                        // into "plugin", and "data"
//   CtpSession s(host, CtpAccount{});
//   s.Open({{"127.0.0.1", port}});       // create, callback, connect info,
//                                        // server table
//   s.Connect();
//   CtpScript script;
//   RunCtpScript(s, waitMs, &script);    // 256, 12305, 12291 ... 12310
//
// Every export's result, every request (passwords as ***), every answer and
// push is printed, one line each, decoded; texts from the plug-in are GBK
// and printed as UTF-8.  Answers are read inside the callbacks, as the
// terminal reads them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <YZTradeCOM.h>

#include "yz/sim/com_api.h"

namespace yz::sim {

// One line of output (without its newline).
using CtpPrinter = std::function<void(const std::string&)>;

using CtpFields = std::vector<std::pair<std::string, std::string>>;

// A record of an answer: its fields in pack order (values as the pack holds
// them, GBK).
struct CtpRecord {
  CtpFields fields;
  // The value of name, or empty.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// What the callback object was called with.
struct CtpEvent {
  char what = 0;  // 'L' OnAnsLast, 'P' OnAnsPart, 'T' OnReqTimeout, 'D' OnDisConnect
  int hCom = 0;
  int func = 0, req = 0;
  int push = 0;         // the push kind OnAnsLast was given
  bool answer = false;  // the answer of a request still outstanding
  int err = 0;          // a negative ErrCode of the answer
  std::string text;     // its error text (GBK)
  std::vector<CtpRecord> records;
  // The value of name in record i, or empty.
  std::string Get(const std::string& name, std::size_t i = 0) const;
};

// The settings of one account of the simulated broker (its default world).
struct CtpAccount {
  std::string account = "00001";
  std::string broker = "9999";
  std::string password = "123456";
  std::string product = "YZSIM";
  std::string authCode = "0000000000000000";
  std::string appId = "yz_app";
  int accAtt = 3;  // futures
  // Bank-futures transfers.
  std::string bankId = "1";
  std::string bankBranch = "0001";
  std::string bankAccount = "6222000000000001";
  std::string bankPassword = "654321";
  std::string fundPassword = "123456";
};

struct CtpFront {
  std::string host;
  int port = 0;
};
// "tcp://host:port" (as the simulated broker names its fronts) to a front;
// false for another form.
bool ParseCtpFront(const std::string& address, CtpFront* out);

// The trade manager's process side: YZTradeCOM bound by name and started,
// and the temporary folder the plug-in runs from (removed by the
// destructor, after COM_Cleanup).
class CtpHost {
 public:
  explicit CtpHost(CtpPrinter print);
  ~CtpHost();
  CtpHost(const CtpHost&) = delete;
  CtpHost& operator=(const CtpHost&) = delete;

  // Loads and binds YZTradeCOM, COM_Startup, makes the folders and copies
  // the plug-in and the stand-in libraries beside it from the program's
  // folder.  False with the reason.
  bool Open(std::string* error);
  const ComApi& Com() const { return com_; }
  const std::string& Root() const { return root_; }
  const std::string& PluginFolder() const { return plugin_; }
  const std::string& DataFolder() const { return data_; }
  // The plug-in's file name, as the connect information names it.
  static const char* PluginFile() { return "YZThostFtdc.dll"; }

  // One output line; GBK text in it is shown as UTF-8.
  void Print(const std::string& line);
  // Held around a send and its line, and passed by every callback first,
  // so that a request's line comes before its answer's.
  std::mutex& Gate() { return gate_; }

 private:
  CtpPrinter print_;
  std::mutex print_lock_;
  std::mutex gate_;
  ComApi com_;
  bool started_ = false;
  std::string root_, plugin_, data_;
};

class CtpSession final : public CComCallBack {
 public:
  CtpSession(CtpHost& host, CtpAccount account, std::string name = "");
  ~CtpSession();  // Close()
  CtpSession(const CtpSession&) = delete;
  CtpSession& operator=(const CtpSession&) = delete;

  // COM_Create, COM_SetCallBack, COM_SetConnectInfo (communication mode 2,
  // the plug-in in folder, or the host's plug-in folder when empty; the
  // plug-in's -1 is its success), COM_SetServerInfo with the fronts.  The
  // result of COM_Create when it failed, else COM_SetConnectInfo's.
  int Open(const std::vector<CtpFront>& fronts, const std::string& folder = "");
  // True when a plug-in instance took the settings: -1 from both
  // COM_SetConnectInfo and COM_SetServerInfo.
  bool Opened() const { return opened_; }
  // COM_Connect (COM_ReConnect); 1 and state 1 once the front is connected.
  int Connect();
  int ReConnect();
  int State();
  // COM_DisConnect, COM_StopAllThreadBeforeExit, COM_Delete (once).
  void Close();
  int Handle() const { return h_; }
  const CtpAccount& Account() const { return account_; }

  // COM_Send of one record (fields ending in "Pwd" enciphered); the request
  // number, or the export's failure.
  int Send(int func, const CtpFields& fields);
  // The answer of request req, once it has come (within ms).
  std::optional<CtpEvent> WaitAnswer(int req, int ms);
  // Send, then WaitAnswer.
  std::optional<CtpEvent> Request(int func, const CtpFields& fields, int ms);
  // COM_SendSync: the answer position or the failure (-18 after the
  // session's time-out); *out gets the answer read at that position.
  int SendSync(int func, const CtpFields& fields, CtpEvent* out);
  // The first event from index `from` on that match accepts, within ms.
  std::optional<CtpEvent> WaitEvent(const std::function<bool(const CtpEvent&)>& match, int ms,
                                    std::size_t from = 0);
  std::vector<CtpEvent> Events() const;
  std::size_t EventCount() const;

  // The login request of the account (256).
  CtpFields LoginFields() const;
  // Bank-futures transfer (12308) of money, Method 1: bank to futures.
  CtpFields TransferFields(const std::string& money, int method = 1) const;
  // The bank balance (12310).
  CtpFields BankBalanceFields() const;

  // CComCallBack.
  int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override;
  int OnAnsPart(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override;
  int OnReqTimeout(int hCom, _tagReqAtt* att) override;
  int OnDisConnect(int hCom) override;

 private:
  void Add(CtpEvent e);
  void PrintEvent(const CtpEvent& e);
  std::string Tag() const;
  CtpEvent Read(int hCom, POSITION pos, const _tagAnsNode* node);

  CtpHost& host_;
  const ComApi& com_;
  CtpAccount account_;
  std::string name_;
  int h_ = 0;
  bool opened_ = false;
  bool closed_ = false;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CtpEvent> events_;
};

// The figures of one run of the session script, for checks.
struct CtpScript {
  bool ok = false;
  std::string failed;  // the step that failed
  CtpEvent login, contracts;
  CtpEvent order, orderPush, tradePush;   // the filled order
  CtpEvent resting, restingPush, cancel;  // the resting order and its cancel
  CtpEvent positions, funds, transfer, fundsAfter, bankBalance;
};

// The session script on a connected session: login (256), contracts
// (12305), an order (12291) that the broker's counterparty fills, with its
// order and trade pushes, a second order left resting and cancelled
// (12292), positions (12304), funds (12296), a transfer of 1000.00 from the
// bank (12308), funds again and the bank balance (12310).  Each step waits
// up to waitMs.  False at the first step that failed (*out says which).
bool RunCtpScript(CtpSession& session, int waitMs, CtpScript* out);

}  // namespace yz::sim
