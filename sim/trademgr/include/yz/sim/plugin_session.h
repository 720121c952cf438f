// Plug-in sessions of the console trade manager: YZTradeCOM loaded by name,
// one plug-in session per account on a gateway plug-in (the CTP plug-in
// YZThostFtdc, the Kingstar plug-in YZTradeKsft or the XSpeed plug-in
// YZTradeXSpeedStock), and the session scripts of the built-in broker mode.
// The end-to-end tests drive the same code.
//
//   PluginHost host(print, KsftPlugin());   // YZTradeCOM bound, COM_Startup
//   host.Open(&error);                   // a fresh temporary folder: the
//                                        // plug-in and its stand-ins copied
//                                        // into "plugin", and "data"
//   PluginSession s(host, PluginAccount{});
//   s.Open({{"127.0.0.1", port}});       // create, callback, connect info,
//                                        // server table
//   s.Connect();
//   CtpScript script;
//   RunCtpScript(s, waitMs, &script);    // 256, 12305, 12291 ... 12310
//   (RunKsftScript for YZTradeKsft: 256, 12299 ... 4160; RunXSpeedScript
//   for YZTradeXSpeedStock with a stock or an option account)
//
// Every export's result, every request (passwords and personal data as
// ***), every answer and push is printed, one line each, decoded; texts
// from the plug-in are GBK and printed as UTF-8.  Answers are read inside the callbacks, as the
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
using PluginPrinter = std::function<void(const std::string&)>;

using PluginFields = std::vector<std::pair<std::string, std::string>>;

// Makes pack one record of fields, as the terminal sends a request: a field
// whose name ends in "Pwd" (any letter case) enciphered.
void FillPack(CYZPack& pack, const PluginFields& fields);
// Makes pack a record of each fields (a batch).
void FillRecords(CYZPack& pack, const std::vector<PluginFields>& records);

// A record of an answer: its fields in pack order (values as the pack holds
// them, GBK).
struct PluginRecord {
  PluginFields fields;
  // The value of name, or empty.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// What the callback object was called with.
struct PluginEvent {
  char what = 0;  // 'L' OnAnsLast, 'P' OnAnsPart, 'T' OnReqTimeout, 'D' OnDisConnect
  int hCom = 0;
  int func = 0, req = 0;
  int push = 0;         // the push kind OnAnsLast was given
  bool answer = false;  // the answer of a request still outstanding
  int err = 0;          // a negative ErrCode of the answer
  std::string text;     // its error text (GBK)
  std::vector<PluginRecord> records;
  // The value of name in record i, or empty.
  std::string Get(const std::string& name, std::size_t i = 0) const;
};

// The settings of one account of the simulated broker (its default world).
struct PluginAccount {
  std::string account = "00001";
  std::string broker = "9999";
  std::string password = "123456";
  std::string product = "YZSIM";
  std::string authCode = "0000000000000000";
  std::string appId = "yz_app";
  // Bank-futures transfers.
  std::string bankId = "1";
  std::string bankBranch = "0001";
  std::string bankAccount = "6222000000000001";
  std::string bankPassword = "654321";
  std::string fundPassword = "123456";
  // The account attribute of the connect information; below 0: the
  // plug-in's own (PluginSetup::accAtt).
  int accAtt = -1;
};

// What a host needs to know of the plug-in it runs.
struct PluginSetup {
  std::string name;  // the file name without its suffix, as --plugin names it
  // Libraries the plug-in loads, copied beside it (those absent are linked
  // into it in this build).
  std::vector<std::string> libraries;
  int accAtt = 3;  // futures
  // What COM_SetConnectInfo (and COM_SetServerInfo) give when the plug-in
  // took the settings: the plug-in's COM_SetData result.
  int connectOk = -1;
  // Whether its login chain starts with the terminal authentication, which
  // the broker's users may require.
  bool authenticates = true;
  // Its accounts are securities and stock-option accounts: the broker's
  // default securities world (Core::default_securities_scenario).
  bool securities = false;
  // The file name the connect information names.
  std::string File() const { return name + ".dll"; }
};
// YZThostFtdc with the CTP stand-ins.
PluginSetup CtpPlugin();
// YZTradeKsft with the Kingstar stand-in KSTradeAPI.
PluginSetup KsftPlugin();
// YZTradeXSpeedStock with the DFITC stand-in DFITCSECTraderApi: a stock
// account (attribute 0) unless the account says 6.
PluginSetup XSpeedPlugin();
// The setup of a plug-in by name; false for a plug-in without a script.
bool PluginByName(const std::string& name, PluginSetup* out);
// A broker scenario as the plug-in meets it: for a plug-in that does not
// authenticate, its users log in without.
std::string ScenarioFor(const PluginSetup& plugin, std::string scenario);

struct PluginFront {
  std::string host;
  int port = 0;
};
// "tcp://host:port" (as the simulated broker names its fronts) to a front;
// false for another form.
bool ParseFront(const std::string& address, PluginFront* out);
// The front as a server table's entry, named "front".
_tagServerItem ServerItem(const PluginFront& front);

// The trade manager's process side: YZTradeCOM bound by name and started,
// and the temporary folder the plug-in runs from (removed by the
// destructor, after COM_Cleanup).
class PluginHost {
 public:
  explicit PluginHost(PluginPrinter print, PluginSetup plugin = CtpPlugin());
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads and binds YZTradeCOM, COM_Startup, makes the folders and copies
  // the plug-in and the stand-in libraries beside it from the program's
  // folder.  False with the reason.
  bool Open(std::string* error);
  const ComApi& Com() const { return com_; }
  const std::string& Root() const { return root_; }
  const std::string& PluginFolder() const { return plugin_; }
  const std::string& DataFolder() const { return data_; }
  const PluginSetup& Plugin() const { return setup_; }
  // Personal data in the printed requests and answers (identity card and
  // certificate numbers, bank accounts, phone numbers) show as *** unless
  // this is set, for debugging.
  void SetShowPersonal(bool show) { show_personal_ = show; }
  // Called with the temporary folder as soon as Open made it, before
  // anything is copied into it (for a program that removes it on a signal).
  void OnFolder(std::function<void(const std::string&)> made) { on_folder_ = std::move(made); }
  bool ShowPersonal() const { return show_personal_; }

  // One output line; GBK text in it is shown as UTF-8.
  void Print(const std::string& line);
  // Held around a send and its line, and passed by every callback first,
  // so that a request's line comes before its answer's.
  std::mutex& Gate() { return gate_; }

 private:
  PluginPrinter print_;
  PluginSetup setup_;
  std::mutex print_lock_;
  std::mutex gate_;
  ComApi com_;
  bool started_ = false;
  bool show_personal_ = false;
  std::function<void(const std::string&)> on_folder_;
  std::string root_, plugin_, data_;
};

class PluginSession final : public CComCallBack {
 public:
  PluginSession(PluginHost& host, PluginAccount account, std::string name = "");
  ~PluginSession();  // Close()
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // COM_Create, COM_SetCallBack, COM_SetConnectInfo (communication mode 2,
  // the host's plug-in in folder, or the host's plug-in folder when empty),
  // COM_SetServerInfo with the fronts.  The result of COM_Create when it
  // failed, else COM_SetConnectInfo's.
  int Open(const std::vector<PluginFront>& fronts, const std::string& folder = "");
  // True when a plug-in instance took the settings: the plug-in's success
  // value (PluginSetup::connectOk) from both COM_SetConnectInfo and
  // COM_SetServerInfo.
  bool Opened() const { return opened_; }
  // COM_Connect (COM_ReConnect); 1 and state 1 once the front is connected.
  int Connect();
  int ReConnect();
  int State();
  // COM_DisConnect, COM_StopAllThreadBeforeExit, COM_Delete (once).
  void Close();
  int Handle() const { return h_; }
  const PluginAccount& Account() const { return account_; }
  // The account attribute the connect information carried (set by Open).
  int AccountAttribute() const { return acc_att_; }

  // COM_Send of one record (fields ending in "Pwd" enciphered); the request
  // number, or the export's failure.
  int Send(int func, const PluginFields& fields);
  // COM_Send of a record for each fields (a batch).
  int SendRecords(int func, const std::vector<PluginFields>& records);
  // The answer of request req, once it has come (within ms).
  std::optional<PluginEvent> WaitAnswer(int req, int ms);
  // Send, then WaitAnswer.
  std::optional<PluginEvent> Request(int func, const PluginFields& fields, int ms);
  // COM_SendSync: the answer position or the failure (-18 after the
  // session's time-out); *out gets the answer read at that position.
  int SendSync(int func, const PluginFields& fields, PluginEvent* out);
  // The first event from index `from` on that match accepts, within ms.
  std::optional<PluginEvent> WaitEvent(const std::function<bool(const PluginEvent&)>& match, int ms,
                                    std::size_t from = 0);
  std::vector<PluginEvent> Events() const;
  std::size_t EventCount() const;

  // The login request of the account (256).
  PluginFields LoginFields() const;
  // Bank-futures transfer (12308) of money, Method 1: bank to futures.
  PluginFields TransferFields(const std::string& money, int method = 1) const;
  // The bank balance (12310).
  PluginFields BankBalanceFields() const;

  // Prints the heading of the script's next step: its number, its name and
  // the function number it asks for (none when func is 0).
  void Heading(const std::string& step, int func);

  // CComCallBack.
  int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override;
  int OnAnsPart(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override;
  int OnReqTimeout(int hCom, _tagReqAtt* att) override;
  int OnDisConnect(int hCom) override;

 private:
  void Add(PluginEvent e);
  void PrintEvent(const PluginEvent& e);
  // head and the items after it, wrapped, then tail.
  void PrintItems(const std::string& head, const std::vector<std::string>& items, const std::string& tail = "");
  std::string Tag() const;
  PluginEvent Read(int hCom, POSITION pos, const _tagAnsNode* node);

  PluginHost& host_;
  const ComApi& com_;
  PluginAccount account_;
  std::string name_;
  int h_ = 0;
  int acc_att_ = -1;
  bool opened_ = false;
  bool closed_ = false;
  int steps_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PluginEvent> events_;
};

// The figures of one run of the session script, for checks.
struct CtpScript {
  bool ok = false;
  std::string failed;  // the step that failed
  PluginEvent login, contracts;
  PluginEvent order, orderPush, tradePush;   // the filled order
  PluginEvent resting, restingPush, cancel;  // the resting order and its cancel
  PluginEvent positions, funds, transfer, fundsAfter, bankBalance;
};

// The session script on a connected session: login (256), contracts
// (12305), an order (12291) that the broker's counterparty fills, with its
// order and trade pushes, a second order left resting and cancelled
// (12292), positions (12304), funds (12296), a transfer of 1000.00 from the
// bank (12308), funds again and the bank balance (12310).  Each step waits
// up to waitMs.  False at the first step that failed (*out says which).
bool RunCtpScript(PluginSession& session, int waitMs, CtpScript* out);

// The figures of one run of the Kingstar script.  The Kingstar plug-in
// passes no order pushes after an order's first to the host, so fills and
// states are read from the order and trade lists.
struct KsftScript {
  bool ok = false;
  // The steps that failed, in order; the script goes on past a failed step
  // (leaving out those that need its answer), so that one run shows them all.
  std::vector<std::string> failed;
  PluginEvent login, exchanges, products, instruments;
  PluginEvent order;             // the filled order, answered by its first push
  PluginEvent resting, working;  // the resting order and the working orders holding it
  PluginEvent cancel;
  PluginEvent orders;            // 4106 once the order is filled and the resting one cancelled
  PluginEvent workingAfter;      // 4107 after the cancel
  PluginEvent trades, positions, funds, fundRows;
  // The rows of the two orders in `orders`, of the fill in `trades`; -1: none.
  int filledRow = -1, cancelledRow = -1, tradeRow = -1;
};

// The Kingstar script on a connected session of YZTradeKsft: login (256:
// the investor row), exchanges (12299), products (12300), instruments
// (12305), an order (4099) that the broker's counterparty fills, a second
// order left resting, found among the working orders (4107) and cancelled
// (4100), the orders (4106) until the first is filled and the second
// cancelled, the working orders again, trades (4108), positions (4104),
// funds (4103) and the funds rows (4160).  Each step waits up to waitMs.
// True when every step gave its records.
bool RunKsftScript(PluginSession& session, int waitMs, KsftScript* out);

// The accounts of the broker's default securities world: 1001, a stock
// account (attribute 0), and 2001, a stock-option account (attribute 6).
PluginAccount XSpeedAccount(int accAtt);

// The figures of one run of an XSpeed script.  The same members serve both
// accounts; the function numbers are the stock account's / the option
// account's.
struct XSpeedScript {
  bool ok = false;
  // The steps that failed, in order; the script goes on past a failed step
  // (leaving out those that need its answer).
  std::vector<std::string> failed;
  int accAtt = 0;
  PluginEvent login, shareholders;             // 256, 304
  PluginEvent contracts;                       // options: 4096
  PluginEvent order, orderPush, tradePush;     // the filled order (768 / 4099), its order push in the
                                            // filled state (1296 / 4106) and its trade push (1297 / 4108)
  PluginEvent resting, cancel, cancelPush;     // the resting order, its cancel (769 / 4100) and
                                            // cancel push (1314 / 4107)
  PluginEvent orders, trades;                  // 1296, 1297 / 4106, 4108 (paged)
  PluginEvent positions, funds;                // 1281, 1282 / 4104, 4160
  PluginEvent transfer, transfers;             // stocks: 2304 of 1000.00 in, 2305
  PluginEvent exercise;                        // options: 4099 with BSType 40
};

// Sets the rows of a page of the paged option queries (the DFITC stand-in's
// test control; 50 at first).
using PageRows = std::function<void(int rows)>;

// The XSpeed script on a connected session of YZTradeXSpeedStock, by the
// account's attribute.  Stock (0): login (256), shareholder accounts (304),
// an order (768) that the broker's counterparty fills, with its order
// (1296) and trade (1297) pushes, a resting order cancelled (769) with its
// cancel push (1314), orders (1296), trades (1297), positions (1281), funds
// (1282), a transfer of 1000.00 in (2304) and the transfers (2305).
// Options (6): login, shareholder accounts, contracts (4096), an order
// (4099) that is filled, with its order (4106) and trade (4108) pushes, a
// resting order cancelled (4100) with its cancel push (4107), the orders
// (4106) and trades (4108) a row a page when pageRows is given (then set
// back to 50), positions (4104), funds (4160) and an exercise (4099, BSType
// 40).  Each step waits up to waitMs.  True when every step gave what it
// should.
bool RunXSpeedScript(PluginSession& session, int waitMs, XSpeedScript* out, const PageRows& pageRows = {});

}  // namespace yz::sim
