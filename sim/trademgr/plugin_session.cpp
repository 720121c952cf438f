// Plug-in sessions of the console trade manager (yz/sim/plugin_session.h).
#include "yz/sim/plugin_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <yz/platform/bytes.h>
#include <yz/platform/dynlib.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/temp_dir.h>
#include <yz/platform/text.h>

#include "yz/sim/session_text.h"

namespace yz::sim {

namespace {

// Function numbers of the script (futures numbering).
constexpr int kLogin = 256;
constexpr int kOrder = 12291;
constexpr int kCancel = 12292;
constexpr int kOrderPush = 12293;
constexpr int kTradePush = 12294;
constexpr int kFunds = 12296;
constexpr int kPositions = 12304;
constexpr int kContracts = 12305;
constexpr int kTransfer = 12308;
constexpr int kBankBalance = 12310;

// Function numbers of the Kingstar script.
constexpr int kExchanges = 12299;
constexpr int kProducts = 12300;
constexpr int kInstruments = 12305;
constexpr int kKsOrder = 4099;
constexpr int kKsCancel = 4100;
constexpr int kKsFunds = 4103;
constexpr int kKsPositions = 4104;
constexpr int kKsOrders = 4106;
constexpr int kKsWorking = 4107;
constexpr int kKsTrades = 4108;
constexpr int kKsFundRows = 4160;

// Writes text into a zero-filled field of size bytes, cutting it to size - 1 bytes so the last
// byte stays a terminator; with size 4, "abcdef" is stored as "abc" followed by a zero byte.
void CopyText(uint8_t* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}


// Builds the printable form of each name/value pair through ShownField, in the order the list
// holds them; showPersonal is passed on unchanged, so that helper alone decides how personal
// values appear.
std::vector<std::string> FieldItems(const PluginFields& fields, bool showPersonal) {
  std::vector<std::string> items;
  items.reserve(fields.size());
  for (const auto& [name, value] : fields) items.push_back(ShownField(name, value, showPersonal));
  return items;
}

}  // namespace

namespace {

// Appends one record to pack. Fields whose name IsPasswordField accepts go in through
// SetFieldEncrypt and all others as plain values, in list order.
void AddRecord(CYZPack& pack, const PluginFields& fields) {
  pack.NewRecord();
  for (const auto& [name, value] : fields) {
    if (IsPasswordField(name))
      pack.SetFieldEncrypt(name.c_str(), value.c_str());
    else
      pack.SetFieldValue(name.c_str(), value.c_str());
  }
  // The record joins the pack only here, once every field of it has been set.
  pack.AddRecord();
}

}  // namespace

// Replaces whatever pack held with a single record made of fields.
void FillPack(CYZPack& pack, const PluginFields& fields) {
  pack.Clear();
  AddRecord(pack, fields);
}

// Replaces the content of pack with one record per entry of records, in order; an empty list
// leaves a cleared pack with no record.
void FillRecords(CYZPack& pack, const std::vector<PluginFields>& records) {
  pack.Clear();
  for (const PluginFields& fields : records) AddRecord(pack, fields);
}

// Linear search returning the value of the first field named name. An absent field and an empty
// value both give an empty string; Has tells the two apart.
std::string PluginRecord::Get(const std::string& name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}

bool PluginRecord::Has(const std::string& name) const {
  for (const auto& f : fields)
    if (f.first == name) return true;
  return false;
}

// Value of name in record i. An index past the end gives an empty string instead of failing, so
// callers may read row 0 of an answer that has no records.
std::string PluginEvent::Get(const std::string& name, std::size_t i) const {
  return i < records.size() ? records[i].Get(name) : std::string();
}

// The plug-in and the stand-in libraries it loads are copied into the plug-in
// folder: Windows looks for a plug-in's libraries beside it, and the flow
// files the plug-in writes into its folder stay out of the build.
PluginSetup CtpPlugin() {
  // PluginHost::Open copies the plug-in named first and then each listed library; any listed
  // library absent from the build folder is skipped there.
  return {"YZThostFtdc",
          {"thosttraderapi_se", "thostmduserapi_se", "WinDataCollect", "YZTradePub", "YZTradeUtil", "YZTradeMng"},
          3,
          -1,
          true};
}

// Differs from CtpPlugin in its plug-in name, its shorter library list and its last value.
PluginSetup KsftPlugin() {
  return {"YZTradeKsft", {"KSTradeAPI", "YZTradePub", "YZTradeUtil", "YZTradeMng"}, 3, -1, false};
}

// The XSpeed plug-in builds its packs with its own edition: the stand-in is
// all it loads.  Its COM_SetData answers 1.
PluginSetup XSpeedPlugin() { return {"YZTradeXSpeedStock", {"DFITCSECTraderApi"}, 0, 1, false, true}; }

// Looks name up among the three known setups by exact match. On a hit *out receives that setup; on
// a miss *out is left untouched and false is returned.
bool PluginByName(const std::string& name, PluginSetup* out) {
  for (PluginSetup setup : {CtpPlugin(), KsftPlugin(), XSpeedPlugin()}) {
    if (setup.name == name) {
      *out = std::move(setup);
      return true;
    }
  }
  return false;
}

// A plug-in that authenticates gets the scenario back unchanged. For any other plug-in each
// "auth_required=1" has its final character overwritten, so "a=1;auth_required=1" becomes
// "a=1;auth_required=0".
std::string ScenarioFor(const PluginSetup& plugin, std::string scenario) {
  if (plugin.authenticates) return scenario;
  static constexpr std::string_view kRequired = "auth_required=1";
  // The search resumes at the spot just changed, which no longer matches, so each occurrence is
  // visited once.
  for (std::size_t at = scenario.find(kRequired); at != std::string::npos; at = scenario.find(kRequired, at))
    scenario[at + kRequired.size() - 1] = '0';
  return scenario;
}

bool ParseFront(const std::string& address, PluginFront* out) {
  const std::size_t scheme = address.find("://");
  const std::size_t colon = address.rfind(':');
  // A colon right after "://" would leave an empty host, so the colon must lie beyond scheme + 3.
  if (scheme == std::string::npos || colon == std::string::npos || colon <= scheme + 3) return false;
  out->host = address.substr(scheme + 3, colon - scheme - 3);
  // atoi gives 0 for a port that is not numeric, which the range check rejects together with
  // anything above 65535.
  out->port = std::atoi(address.c_str() + colon + 1);
  return out->port > 0 && out->port < 65536;
}

// One server-table entry for a front, always named "front", with the same port set as both of its
// ports. For a front accepted by ParseFront the port lies between 1 and 65535 and fits the 16-bit
// cast.
_tagServerItem ServerItem(const PluginFront& front) {
  _tagServerItem item;
  item.Clear();
  item.SetName("front");
  item.SetAddress(front.host);
  item.SetPort(static_cast<uint16_t>(front.port));
  item.SetPort2(static_cast<uint16_t>(front.port));
  return item;
}

// PluginHost ------------------------------------------------------------------

PluginHost::PluginHost(PluginPrinter print, PluginSetup plugin) : print_(std::move(print)), setup_(std::move(plugin)) {}

// COM_Cleanup runs only when COM_Startup succeeded in Open, so each successful start is paired
// with exactly one cleanup.
PluginHost::~PluginHost() {
  if (started_) {
    const int cleaned = com_.COM_Cleanup();
    Print("COM_Cleanup " + std::to_string(cleaned));
  }
  // A library still loaded cannot be removed on Windows; what is left
  // stays in the temporary folder.
  if (!root_.empty()) plat::remove_tree(root_);
}

bool PluginHost::Open(std::string* error) {
  // The library object is allocated once and never freed. It stays loaded across every PluginHost
  // in the process, so later hosts skip loading and only bind.
  static plat::DynLib& lib = *new plat::DynLib();  // kept for the process, as the terminal keeps it
  if (!lib.loaded() && !LoadComLibrary(lib)) {
    *error = std::string("cannot load ") + kComLibraryName + ": " + lib.error_text();
    return false;
  }
  std::string missing;
  // Each host binds its own function table com_ from the shared library; on failure missing names
  // what could not be bound.
  if (!BindComApi(lib, &com_, &missing)) {
    *error = std::string(kComLibraryName) + " lacks " + missing;
    return false;
  }
  // Only an answer of 1 counts as started. started_ is set straight after, so the destructor still
  // calls COM_Cleanup when a later step of Open fails.
  const int started = com_.COM_Startup();
  Print("COM_Startup " + std::to_string(started));
  if (started != 1) {
    *error = "COM_Startup failed";
    return false;
  }
  started_ = true;
  std::error_code ec;
  // The temporary root holds two folders: plugin for the copied libraries, and data, which each
  // session hands to COM_SetConnectInfo.
  root_ = plat::create_temp_dir("yzpluginsession", &ec);
  if (root_.empty()) {
    *error = "cannot make a temporary folder: " + ec.message();
    return false;
  }
  // on_folder_ learns the root before anything is put into it.
  if (on_folder_) on_folder_(root_);
  plugin_ = plat::join(root_, "plugin");
  data_ = plat::join(root_, "data");
  if (!plat::create_dir(plugin_, &ec) || !plat::create_dir(data_, &ec)) {
    *error = "cannot make the session folders: " + ec.message();
    return false;
  }
  // Libraries are copied from the folder of the running module.
  const std::string bin = plat::module_dir();
  // Copies name plus the platform library suffix into the plug-in folder, overwriting an earlier
  // copy. The plug-in itself is required; each listed library may be absent.
  auto copy = [&](const std::string& name, bool required) {
    const std::string file = name + plat::kLibrarySuffix;
    const std::string from = plat::join(bin, file);
    if (!plat::exists(from)) {
      if (required) *error = "the plug-in " + from + " is not built";
      // A missing required file fails with the error already set, while a missing optional one
      // counts as success.
      return !required;  // else linked statically in this build
    }
    if (!plat::copy_file(from, plat::join(plugin_, file), true, &ec)) {
      *error = "cannot copy " + from + ": " + ec.message();
      return false;
    }
    return true;
  };
  // The plug-in is copied first, so when it is missing Open stops before any library is copied.
  if (!copy(setup_.name, true)) return false;
  for (const std::string& name : setup_.libraries)
    if (!copy(name, false)) return false;
  Print("plug-in folder " + plugin_);
  Print("data folder " + data_);
  return true;
}

// Callback threads and the calling thread both print through here; print_lock_ lets one line
// through at a time so lines never interleave. With no printer set the line is dropped after
// conversion.
void PluginHost::Print(const std::string& line) {
  std::string shown = line;
  // Our own texts are ASCII; the plug-in's are GBK.
  if (auto utf8 = plat::gbk_to_utf8(line)) shown = std::move(*utf8);
  std::lock_guard<std::mutex> hold(print_lock_);
  if (print_) print_(shown);
}

// PluginSession ---------------------------------------------------------------

PluginSession::PluginSession(PluginHost& host, PluginAccount account, std::string name)
    : host_(host), com_(host.Com()), account_(std::move(account)), name_(std::move(name)) {}

// Destruction closes the session, so a session never closed explicitly still disconnects and
// deletes its handle.
PluginSession::~PluginSession() { Close(); }

// Prefix "[name] " for every line of a named session; an unnamed session prints without a prefix.
std::string PluginSession::Tag() const { return name_.empty() ? std::string() : "[" + name_ + "] "; }

// Creates the COM handle, registers this session for the callbacks, then hands over the connect
// info and the server table. It returns COM_Create's result when that is not positive,
// COM_SetCallBack's when that is not 0, and otherwise COM_SetConnectInfo's answer.
int PluginSession::Open(const std::vector<PluginFront>& fronts, const std::string& folder) {
  h_ = com_.COM_Create();
  host_.Print(Tag() + "COM_Create " + std::to_string(h_));
  if (h_ <= 0) return h_;
  const int cb = com_.COM_SetCallBack(h_, this);
  host_.Print(Tag() + "COM_SetCallBack " + std::to_string(cb));
  if (cb != 0) return cb;

  // An empty folder falls back to the host's plug-in folder; when that is empty too, the empty
  // folder is used as given.
  const std::string dir = folder.empty() && !host_.PluginFolder().empty() ? host_.PluginFolder() : folder;
  const PluginSetup& plugin = host_.Plugin();
  const std::string file = plugin.File();
  // An account attribute of 0 or more overrides the plug-in's default. The value in use is kept in
  // acc_att_.
  const int accAtt = account_.accAtt >= 0 ? account_.accAtt : plugin.accAtt;
  acc_att_ = accAtt;
  _tagConnectInfo info;
  info.Clear();
  // The connect block is filled at fixed offsets. The account, the plug-in folder and the file
  // name are each cut to their field size, and mode 2 and the attribute are stored as
  // little-endian 32-bit values.
  CopyText(info.bytes + _tagConnectInfo::kAccountOffset, _tagConnectInfo::kAccountSize, account_.account);
  plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2u);
  plat::store_le32(info.bytes + _tagConnectInfo::kAccAttOffset, static_cast<uint32_t>(accAtt));
  CopyText(info.bytes + _tagConnectInfo::kPluginFolderOffset, _tagConnectInfo::kPluginFolderSize, dir);
  CopyText(info.bytes + _tagConnectInfo::kPluginFileOffset, _tagConnectInfo::kPluginFileSize, file);
  // The host's data folder goes along with the block, so every session of one host shares it.
  const int set = com_.COM_SetConnectInfo(h_, &info, host_.DataFolder().c_str());
  // The futures plug-ins answer their account pack with -1, also on
  // success (XSpeed with 1); a failed load or set-up gives -1 too (told
  // apart below).
  host_.Print(Tag() + "COM_SetConnectInfo " + std::to_string(set) + " (mode 2, " + file + " in " + dir +
              ", account " + account_.account + ", attribute " + std::to_string(accAtt) + ")");
  // One server entry per front, in the given order. An empty fronts list passes a table of size 0.
  std::vector<_tagServerItem> table;
  for (const PluginFront& f : fronts) table.push_back(ServerItem(f));
  const int servers = com_.COM_SetServerInfo(h_, table.data(), static_cast<int>(table.size()));
  std::string list;
  for (const PluginFront& f : fronts) list += " " + f.host + ":" + std::to_string(f.port);
  host_.Print(Tag() + "COM_SetServerInfo " + std::to_string(servers) + list);
  // Only a plug-in session hands the table to the plug-in, which answers
  // as it answers the account pack; a session left without plug-in
  // instance keeps it itself (0).
  opened_ = set == plugin.connectOk && servers == plugin.connectOk;
  return set;
}

// Connect and ReConnect each print the call's result and the state read right after it, and return
// the call's result.
int PluginSession::Connect() {
  const int r = com_.COM_Connect(h_);
  host_.Print(Tag() + "COM_Connect " + std::to_string(r));
  host_.Print(Tag() + "COM_GetState " + std::to_string(com_.COM_GetState(h_)));
  return r;
}

int PluginSession::ReConnect() {
  const int r = com_.COM_ReConnect(h_);
  host_.Print(Tag() + "COM_ReConnect " + std::to_string(r));
  host_.Print(Tag() + "COM_GetState " + std::to_string(com_.COM_GetState(h_)));
  return r;
}

int PluginSession::State() { return com_.COM_GetState(h_); }

// Runs at most once per handle: a failed create (h_ of 0 or less) or a second call does nothing.
// The order is disconnect, read the state, stop the threads, then delete the handle.
void PluginSession::Close() {
  if (h_ <= 0 || closed_) return;
  closed_ = true;
  host_.Print(Tag() + "COM_DisConnect " + std::to_string(com_.COM_DisConnect(h_)));
  host_.Print(Tag() + "COM_GetState " + std::to_string(com_.COM_GetState(h_)));
  host_.Print(Tag() + "COM_StopAllThreadBeforeExit " + std::to_string(com_.COM_StopAllThreadBeforeExit(h_)));
  // COM_Delete's result is not printed.
  com_.COM_Delete(h_);
  host_.Print(Tag() + "COM_Delete");
}

void PluginSession::PrintItems(const std::string& head, const std::vector<std::string>& items,
                               const std::string& tail) {
  for (const std::string& line : WrapItems(Tag() + head, items, tail)) host_.Print(line);
}

// Numbers each heading within the session. Step "bank transfer" with func 12308 prints "(func
// 12308: name)" when FuncNameOf gives a name differing from the step, and "(func 12308)"
// otherwise. A func of 0 or less adds no func part.
void PluginSession::Heading(const std::string& step, int func) {
  ++steps_;
  // The function's own name only where the step is named otherwise.
  const char* name = func > 0 ? FuncNameOf(func) : nullptr;
  std::string asks;
  if (func > 0) asks = " (func " + std::to_string(func) + (name && step != name ? std::string(": ") + name : "") + ")";
  host_.Print(Tag() + "--- step " + std::to_string(steps_) + ": " + step + asks);
}

// Sends fields as a one-record pack and returns COM_Send's request number, which is 0 or less on
// failure. The host gate is held across the send and its print line, and each callback passes
// through that gate first, so an answer is never recorded or printed before its request line.
int PluginSession::Send(int func, const PluginFields& fields) {
  CYZPack pack;
  FillPack(pack, fields);
  std::lock_guard<std::mutex> gate(host_.Gate());
  const int n = com_.COM_Send(h_, 1, func, 0, func, &pack);
  PrintItems("COM_Send func=" + std::to_string(func), FieldItems(fields, host_.ShowPersonal()), " -> " + std::to_string(n));
  return n;
}

// Works like Send, but puts one pack record per entry of records. The printed list marks each
// record with its index.
int PluginSession::SendRecords(int func, const std::vector<PluginFields>& records) {
  CYZPack pack;
  FillRecords(pack, records);
  std::lock_guard<std::mutex> gate(host_.Gate());
  const int n = com_.COM_Send(h_, 1, func, 0, func, &pack);
  std::vector<std::string> items;
  for (std::size_t i = 0; i < records.size(); ++i) {
    items.push_back("record " + std::to_string(i) + ":");
    for (std::string& item : FieldItems(records[i], host_.ShowPersonal())) items.push_back(std::move(item));
  }
  PrintItems("COM_Send func=" + std::to_string(func), items, " -> " + std::to_string(n));
  return n;
}

// Matches either the answer or the timeout for req. A timeout event also has answer set, so
// callers check what to tell a real answer from a timeout.
std::optional<PluginEvent> PluginSession::WaitAnswer(int req, int ms) {
  return WaitEvent(
      [req](const PluginEvent& e) { return e.answer && e.req == req && (e.what == 'L' || e.what == 'T'); }, ms);
}

// A failed send gives no event, just as no answer within ms does.
std::optional<PluginEvent> PluginSession::Request(int func, const PluginFields& fields, int ms) {
  const int req = Send(func, fields);
  if (req <= 0) return std::nullopt;
  return WaitAnswer(req, ms);
}

// Sends synchronously and reads the answer at the returned position at once. The answer is printed
// and copied to out but never added to the event list, so WaitEvent cannot see it. On a result of
// 0 or less, out is left untouched.
int PluginSession::SendSync(int func, const PluginFields& fields, PluginEvent* out) {
  CYZPack pack;
  FillPack(pack, fields);
  const int pos = com_.COM_SendSync(h_, 1, 0, 0, func, &pack);
  PrintItems("COM_SendSync func=" + std::to_string(func), FieldItems(fields, host_.ShowPersonal()), " -> " + std::to_string(pos));
  if (pos <= 0) return pos;
  _tagReqAtt att;
  // The request attributes of that position are placed in a node, so Read finds the function,
  // request number and error as it does for a callback answer.
  com_.COM_GetReqAtt(h_, static_cast<POSITION>(pos), &att);
  _tagAnsNode node{};
  node.ReqAtt = att;
  // Read is given this position rather than a callback's, so its error text and pack come from the
  // synchronous answer.
  PluginEvent e = Read(h_, static_cast<POSITION>(pos), &node);
  e.what = 'L';
  e.answer = true;
  PrintEvent(e);
  if (out) *out = std::move(e);
  return pos;
}

// Waits up to ms for the first event at index from or later that match accepts, and returns a copy
// of it. Each new event wakes the wait and the list is scanned again from from, so events added
// before the call also count; nothing found in time gives nullopt.
std::optional<PluginEvent> PluginSession::WaitEvent(const std::function<bool(const PluginEvent&)>& match, int ms,
                                              std::size_t from) {
  std::unique_lock<std::mutex> hold(lock_);
  std::optional<PluginEvent> found;
  changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (match(events_[i])) {
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// Returns a copy taken under the lock, so the caller can iterate while callbacks keep appending.
std::vector<PluginEvent> PluginSession::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

// A count taken before a request serves as the from index of a later WaitEvent, so events of
// earlier steps are skipped.
std::size_t PluginSession::EventCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

// The login pack. AddRecord sends any of these names that IsPasswordField accepts through
// encryption.
PluginFields PluginSession::LoginFields() const {
  return {{"BROKER", account_.broker},       {"Account", account_.account},   {"TradePwd", account_.password},
          {"ProductInfo", account_.product}, {"AuthCode", account_.authCode}, {"AppID", account_.appId}};
}

// The bank transfer pack. MoneyType is fixed at "0", the amount is passed as text and method as
// its decimal string.
PluginFields PluginSession::TransferFields(const std::string& money, int method) const {
  return {{"BankID", account_.bankId},
          {"BankBrchID", account_.bankBranch},
          {"BAccount", account_.bankAccount},
          {"BankPwd", account_.bankPassword},
          {"FundPwd", account_.fundPassword},
          {"MoneyType", "0"},
          {"Money", money},
          {"Method", std::to_string(method)}};
}

PluginFields PluginSession::BankBalanceFields() const {
  return {{"BankID", account_.bankId},        {"BankBrchID", account_.bankBranch},
          {"BAccount", account_.bankAccount}, {"BankPwd", account_.bankPassword},
          {"FundPwd", account_.fundPassword}, {"MoneyType", "0"}};
}

// Turns the answer at pos into an event. The function and request number come from the node's
// request attributes, and a negative plug-in request number marks an error whose text takes the
// place of records.
PluginEvent PluginSession::Read(int hCom, POSITION pos, const _tagAnsNode* node) {
  PluginEvent e;
  e.hCom = hCom;
  e.func = node->ReqAtt.lFuncID;
  e.req = node->ReqAtt.ReqNum;
  e.err = node->ReqAtt.nPluginReqNum < 0 ? node->ReqAtt.nPluginReqNum : 0;
  if (e.err < 0) {
    // The error text is limited to the 512-byte buffer.
    char text[512] = {};
    com_.COM_GetAnsError(hCom, pos, text, sizeof text);
    e.text = text;
    return e;
  }
  CYZPack pack;
  com_.COM_GetAnsPack(hCom, pos, &pack);
  const int records = pack.GetRecordCount();
  const int fields = pack.GetFieldCount();
  // A negative count reserves nothing, and the loops below do not run.
  e.records.reserve(static_cast<std::size_t>(records > 0 ? records : 0));
  for (int r = 0; r < records; ++r) {
    pack.GotoRecord(r);
    PluginRecord rec;
    rec.fields.reserve(static_cast<std::size_t>(fields > 0 ? fields : 0));
    for (int f = 0; f < fields; ++f) {
      char name[256] = {};
      // value is static per thread, which keeps 8 KiB off the stack while each callback thread
      // still has its own buffer. It is cleared before each read.
      static thread_local char value[8192];
      value[0] = '\0';
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      // Names and values are copied into strings, so the record does not depend on the buffers.
      rec.fields.emplace_back(name, value);
    }
    e.records.push_back(std::move(rec));
  }
  return e;
}

// Prints one header line per event, then one or more lines per record. Timeouts and disconnects
// print a single line without records.
void PluginSession::PrintEvent(const PluginEvent& e) {
  std::string head;
  switch (e.what) {
    case 'L':
      head = e.answer ? "answer req=" + std::to_string(e.req) + " func=" + std::to_string(e.func)
                      : "push func=" + std::to_string(e.func) + " kind=" + std::to_string(e.push);
      break;
    case 'P':
      head = "part req=" + std::to_string(e.req) + " func=" + std::to_string(e.func);
      break;
    case 'T':
      host_.Print(Tag() + "timeout req=" + std::to_string(e.req) + " func=" + std::to_string(e.func) +
                  FuncSuffix(e.func));
      return;
    // Any other kind, such as 'D' from OnDisConnect, prints as a disconnect.
    default:
      host_.Print(Tag() + "disconnected hCom=" + std::to_string(e.hCom));
      return;
  }
  // An error event prints its text instead of records.
  if (e.err < 0) {
    host_.Print(Tag() + head + " error=" + std::to_string(e.err) + " text=" + e.text + FuncSuffix(e.func));
    return;
  }
  host_.Print(Tag() + head + " records=" + std::to_string(e.records.size()) + FuncSuffix(e.func));
  for (std::size_t r = 0; r < e.records.size(); ++r) {
    std::vector<std::string> items;
    items.reserve(e.records[r].fields.size());
    for (const auto& [name, value] : e.records[r].fields) items.push_back(ShownField(name, value, host_.ShowPersonal()));
    PrintItems("  record " + std::to_string(r) + ":", items);
  }
}

// Printing happens before lock_ is taken, so a slow printer does not keep waiters from scanning.
// notify_all then wakes every WaitEvent.
void PluginSession::Add(PluginEvent e) {
  PrintEvent(e);
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(std::move(e));
  changed_.notify_all();
}

// Taking the host gate and releasing it at once makes the callback wait until any Send still in
// progress, including its print line, has finished. The same pass opens each callback below, and
// all of them return 0.
int PluginSession::OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) {
  { std::lock_guard<std::mutex> pass(host_.Gate()); }
  // An answer to a request still outstanding carries that request's entry
  // (its session handle); a push or a late answer does not.
  const bool answer = node->ReqAtt.hCom == hCom && pushKind == 0;
  PluginEvent e = Read(hCom, pos, node);
  e.what = 'L';
  e.push = pushKind;
  e.answer = answer;
  Add(std::move(e));
  return 0;
}

// A partial answer is recorded with its function, request number and push kind only; its pack is
// not read.
int PluginSession::OnAnsPart(int hCom, POSITION, int pushKind, _tagAnsNode* node) {
  { std::lock_guard<std::mutex> pass(host_.Gate()); }
  PluginEvent e;
  e.what = 'P';
  e.hCom = hCom;
  e.func = node->ReqAtt.lFuncID;
  e.req = node->ReqAtt.ReqNum;
  e.push = pushKind;
  Add(std::move(e));
  return 0;
}

// A timeout is stored with answer set. WaitAnswer for the same request therefore returns it, and
// the scripts report the step as "timed out".
int PluginSession::OnReqTimeout(int hCom, _tagReqAtt* att) {
  { std::lock_guard<std::mutex> pass(host_.Gate()); }
  PluginEvent e;
  e.what = 'T';
  e.hCom = hCom;
  e.func = att->lFuncID;
  e.req = att->ReqNum;
  e.answer = true;
  Add(std::move(e));
  return 0;
}

// A disconnect is stored with its handle only.
int PluginSession::OnDisConnect(int hCom) {
  { std::lock_guard<std::mutex> pass(host_.Gate()); }
  PluginEvent e;
  e.what = 'D';
  e.hCom = hCom;
  Add(std::move(e));
  return 0;
}

// The script ----------------------------------------------------------------

namespace {

// A push is a last-part event for func that is not an answer and carries no error.
bool IsPush(const PluginEvent& e, int func) {
  return e.what == 'L' && !e.answer && e.func == func && e.err == 0;
}

}  // namespace

// Runs the futures script in order and stops at the first failing step, whose message goes into
// r.failed. r is reset first so nothing of an earlier run survives, and r.ok is set only when
// every step passed.
bool RunCtpScript(PluginSession& s, int waitMs, CtpScript* out) {
  CtpScript& r = *out;
  r = CtpScript{};
  auto fail = [&](const std::string& step) {
    r.failed = step;
    return false;
  };
  // One headed request. When the returned event's what is not 'L' it is a timeout, and a negative
  // err is an error answer; either fails the step even though *into keeps the event.
  auto request = [&](int func, const PluginFields& fields, PluginEvent* into, const char* step) {
    s.Heading(step, func);
    std::optional<PluginEvent> e = s.Request(func, fields, waitMs);
    if (!e) return fail(std::string(step) + ": no answer");
    *into = std::move(*e);
    if (into->what != 'L') return fail(std::string(step) + ": timed out");
    if (into->err < 0)
      return fail(std::string(step) + ": error " + std::to_string(into->err) + " " + into->text);
    return true;
  };
  // The order return push of EntrustNo no with state, from event index from on.
  auto orderPush = [&](const std::string& no, int state, std::size_t from, PluginEvent* into) {
    // Matches on the number and on the state as text, so state 8 matches an EntrustState of "8".
    std::optional<PluginEvent> e = s.WaitEvent(
        [&](const PluginEvent& p) {
          return IsPush(p, kOrderPush) && p.Get("EntrustNo") == no &&
                 p.Get("EntrustState") == std::to_string(state);
        },
        waitMs, from);
    if (e) *into = std::move(*e);
    return e.has_value();
  };

  // Each failing step returns at once, so no later request is sent.
  if (!request(kLogin, s.LoginFields(), &r.login, "login")) return false;
  // The login answer needs a record, and the first record's TradeLoginSucc must be "1".
  if (r.login.records.empty() || r.login.Get("TradeLoginSucc") != "1")
    return fail("login: no investor logged in");
  if (!request(kContracts, {}, &r.contracts, "contracts")) return false;

  // An order at the ask: the broker's counterparty fills it.
  std::size_t mark = s.EventCount();
  // mark was taken before the order, so pushes that arrive ahead of its answer are still found.
  const PluginFields buy = {{"ContractCode", "cu2601"},
                         {"ExchangeNum", "97"},
                         {"BSType", "1"},
                         {"OCType", "1"},
                         {"HedgeType", "1"},
                         {"MarketOrderType", "0"},
                         {"EntrustPrice", "75010"},
                         {"EntrustAmount", "1"}};
  if (!request(kOrder, buy, &r.order, "order")) return false;
  const std::string filled = r.order.Get("EntrustNo");
  if (filled.empty()) return fail("order: no EntrustNo");
  // The fill is confirmed by an order push in state 8 and then a trade push for the same
  // EntrustNo, both searched from mark.
  if (!orderPush(filled, 8, mark, &r.orderPush)) return fail("order: no filled order push");
  std::optional<PluginEvent> trade = s.WaitEvent(
      [&](const PluginEvent& p) { return IsPush(p, kTradePush) && p.Get("EntrustNo") == filled; }, waitMs, mark);
  if (!trade) return fail("order: no trade push");
  r.tradePush = std::move(*trade);

  // An order below the bid rests; once the broker has it in the book
  // (its accepted push) it is cancelled.
  mark = s.EventCount();
  PluginFields rest = buy;
  for (auto& f : rest)
    if (f.first == "EntrustPrice") f.second = "74000";
  if (!request(kOrder, rest, &r.resting, "resting order")) return false;
  const std::string resting = r.resting.Get("EntrustNo");
  if (resting.empty()) return fail("resting order: no EntrustNo");
  // An answer already in state 2 needs no push; otherwise an order push in state 2 must arrive
  // within waitMs.
  if (r.resting.Get("EntrustState") != "2" && !orderPush(resting, 2, mark, &r.restingPush))
    return fail("resting order: not accepted");
  // The cancel names the resting order by the identifiers from its own order answer.
  const PluginFields cancel = {{"ContractCode", "cu2601"},
                            {"ExchangeNum", "97"},
                            {"OrderID", r.resting.Get("OrderID")},
                            {"FrontID", r.resting.Get("FrontID")},
                            {"SessionID", r.resting.Get("SessionID")},
                            {"OrderSysID", r.resting.Get("OrderSysID")}};
  if (!request(kCancel, cancel, &r.cancel, "cancel")) return false;

  if (!request(kPositions, {}, &r.positions, "positions")) return false;
  if (!request(kFunds, {}, &r.funds, "funds")) return false;
  // Funds are read before and after the transfer of 1000.00, and both answers are kept in r.
  if (!request(kTransfer, s.TransferFields("1000.00"), &r.transfer, "bank transfer")) return false;
  if (!request(kFunds, {}, &r.fundsAfter, "funds after the transfer")) return false;
  if (!request(kBankBalance, s.BankBalanceFields(), &r.bankBalance, "bank balance")) return false;
  r.ok = true;
  return true;
}

namespace {

// The first record of e whose field name holds value; -1 for none.
int RowOf(const PluginEvent& e, const std::string& name, const std::string& value) {
  // Returns the first matching record, so duplicates after it are ignored.
  for (std::size_t i = 0; i < e.records.size(); ++i)
    if (e.records[i].Get(name) == value) return static_cast<int>(i);
  return -1;
}

// The steps of a script that goes on past a failed step: its requests and
// their answers, and the steps that failed, in order.
class ScriptSteps {
 public:
  // Failures go into the caller's vector, held by reference; that vector must outlive the steps.
  ScriptSteps(PluginSession& s, int waitMs, std::vector<std::string>* failed)
      : s_(s), waitMs_(waitMs), failed_(*failed) {}

  // The step failed; false.
  bool Fail(std::string step) {
    // Fail always returns false, so a check can end with return Fail(...) or stand inside a &&
    // chain.
    failed_.push_back(std::move(step));
    return false;
  }
  // One request and its answer in *into; false (and the step failed) when
  // it did not come or came with an error.
  bool Request(int func, const PluginFields& fields, PluginEvent* into, const std::string& step,
               bool heading = true) {
    // With heading false, a repeated request runs under the step number of its first try.
    if (heading) s_.Heading(step, func);
    const int req = s_.Send(func, fields);
    // A failed send is recorded with COM_Send's value in the message.
    if (req <= 0) return Fail(step + ": COM_Send " + std::to_string(req));
    std::optional<PluginEvent> e = s_.WaitAnswer(req, waitMs_);
    if (!e) return Fail(step + ": no answer");
    *into = std::move(*e);
    // An event other than 'L' is a timeout from OnReqTimeout.
    if (into->what != 'L') return Fail(step + ": timed out");
    if (into->err < 0) return Fail(step + ": error " + std::to_string(into->err) + " " + into->text);
    return true;
  }
  // True when e has records, else the step failed.
  bool Rows(const PluginEvent& e, const std::string& step) {
    // Fail runs only when there are no records, and its false then becomes the result.
    return !e.records.empty() || Fail(step + ": no records");
  }

 private:
  PluginSession& s_;
  const int waitMs_;
  std::vector<std::string>& failed_;
};

}  // namespace

// Runs the Kingstar script. Each failing step is recorded and the later steps still run, while
// steps that need a value from a failed one skip themselves; r.ok is true only when no step
// failed.
bool RunKsftScript(PluginSession& s, int waitMs, KsftScript* out) {
  KsftScript& r = *out;
  r = KsftScript{};
  ScriptSteps steps(s, waitMs, &r.failed);
  // A list asked again until its answer holds what done accepts (the
  // broker's pushes reach the plug-in's caches, not the host), within waitMs.
  auto until = [&](int func, PluginEvent* into, const std::string& step,
                   const std::function<bool(const PluginEvent&)>& done, const std::string& missing) {
    // The deadline counts from the first request of this list.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The pause between tries doubles from 5 ms and stays at 80 ms: 5, 10, 20, 40, 80, 80 and so
    // on. A 1000 ms wait therefore allows about 15 tries, not counting the request times.
    int pause = 5;
    for (bool first = true;; first = false) {
      // Only the first try prints a heading. A failing request ends the wait at once with its own
      // failure.
      if (!steps.Request(func, {}, into, step, first)) return false;
      if (done(*into)) return true;
      // The deadline is checked after each request, so at least one request runs even with a wait
      // of 0, and the last try may end past the deadline.
      if (std::chrono::steady_clock::now() >= end) return steps.Fail(step + ": " + missing);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      pause = pause < 80 ? pause * 2 : pause;
    }
  };

  // The account check runs only when login answered with records; the first record's FAccount must
  // equal the account.
  if (steps.Request(kLogin, s.LoginFields(), &r.login, "login") && steps.Rows(r.login, "login") &&
      r.login.Get("FAccount") != s.Account().account)
    steps.Fail("login: the investor row is not the account's");
  if (steps.Request(kExchanges, {}, &r.exchanges, "exchanges")) steps.Rows(r.exchanges, "exchanges");
  if (steps.Request(kProducts, {}, &r.products, "products")) steps.Rows(r.products, "products");
  if (steps.Request(kInstruments, {}, &r.instruments, "instruments"))
    steps.Rows(r.instruments, "instruments");

  // An order at the ask: the broker's counterparty fills it.  Its first
  // push answers it.
  const PluginFields buy = {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"},     {"BSType", "1"},
                         {"OCType", "1"},            {"HedgeType", "1"},        {"MarketOrderType", "0"},
                         {"EntrustPrice", "75010"},  {"EntrustAmount", "1"}};
  std::string filled;
  // This answer identifies the order by OrderSysID, which every later lookup uses.
  if (steps.Request(kKsOrder, buy, &r.order, "order")) {
    filled = r.order.Get("OrderSysID");
    if (filled.empty()) steps.Fail("order: no OrderSysID");
  }
  // An order below the bid rests; once it is among the working orders with
  // the broker's number it is cancelled.
  PluginFields rest = buy;
  for (auto& f : rest)
    if (f.first == "EntrustPrice") f.second = "74000";
  std::string resting;
  if (steps.Request(kKsOrder, rest, &r.resting, "resting order")) {
    resting = r.resting.Get("OrderSysID");
    if (resting.empty()) steps.Fail("resting order: no OrderSysID");
  }
  // The cancel waits until the working list shows the resting order with a non-empty EntrustNo,
  // then takes its identifiers from that row.
  if (!resting.empty() &&
      until(
          kKsWorking, &r.working, "working orders",
          [&](const PluginEvent& e) {
            const int i = RowOf(e, "OrderSysID", resting);
            return i >= 0 && !e.Get("EntrustNo", static_cast<std::size_t>(i)).empty();
          },
          "the resting order is not among them")) {
    // The row is found again in the last answer stored in r.working, the same answer the check
    // accepted.
    const std::size_t i = static_cast<std::size_t>(RowOf(r.working, "OrderSysID", resting));
    const PluginFields cancel = {{"ContractCode", "cu2601"},
                              {"ExchangeNum", "97"},
                              {"OrderID", r.working.Get("OrderID", i)},
                              {"FrontID", r.working.Get("FrontID", i)},
                              {"SessionID", r.working.Get("SessionID", i)},
                              {"EntrustNo", r.working.Get("EntrustNo", i)}};
    steps.Request(kKsCancel, cancel, &r.cancel, "cancel");
  }

  // The orders once the fill and the cancel have reached the plug-in.
  auto state = [](const PluginEvent& e, const std::string& no, const char* st) {
    // An empty order number matches no row.
    const int i = no.empty() ? -1 : RowOf(e, "OrderSysID", no);
    return i >= 0 && e.Get("EntrustState", static_cast<std::size_t>(i)) == st;
  };
  // Without a filled order, the orders list is still fetched and printed, but the step fails
  // because nothing was placed. Otherwise the filled order must show state 8, and the resting
  // order must show state 9 only when r.cancel holds a func, that is when a cancel answer was
  // stored.
  if (filled.empty()) {
    if (steps.Request(kKsOrders, {}, &r.orders, "orders")) steps.Fail("orders: no order was placed");
  } else if (until(
          kKsOrders, &r.orders, "orders",
          [&](const PluginEvent& e) { return state(e, filled, "8") && (r.cancel.func == 0 || state(e, resting, "9")); },
          "the order is not filled or the resting order not cancelled")) {
    // Both rows come from the last orders answer; cancelledRow is -1 when no resting order was
    // placed.
    r.filledRow = RowOf(r.orders, "OrderSysID", filled);
    r.cancelledRow = RowOf(r.orders, "OrderSysID", resting);
  }
  // The cancelled order must have left the working list. With no resting order, the list is
  // fetched without this check.
  if (steps.Request(kKsWorking, {}, &r.workingAfter, "working orders after the cancel") && !resting.empty() &&
      RowOf(r.workingAfter, "OrderSysID", resting) >= 0)
    steps.Fail("working orders after the cancel: the cancelled order is still there");
  // The trade is matched by the EntrustNo of the filled row, and the match is skipped when
  // filledRow is -1.
  if (steps.Request(kKsTrades, {}, &r.trades, "trades") && steps.Rows(r.trades, "trades") &&
      r.filledRow >= 0) {
    r.tradeRow = RowOf(r.trades, "EntrustNo", r.orders.Get("EntrustNo", static_cast<std::size_t>(r.filledRow)));
    if (r.tradeRow < 0) steps.Fail("trades: no trade of the filled order");
  }
  if (steps.Request(kKsPositions, {}, &r.positions, "positions")) steps.Rows(r.positions, "positions");
  if (steps.Request(kKsFunds, {}, &r.funds, "funds")) steps.Rows(r.funds, "funds");
  // Exactly 8 rows are required; 7 rows fails with "funds rows: 7 rows, not 8".
  if (steps.Request(kKsFundRows, {}, &r.fundRows, "funds rows") && r.fundRows.records.size() != 8)
    steps.Fail("funds rows: " + std::to_string(r.fundRows.records.size()) + " rows, not 8");
  r.ok = r.failed.empty();
  return r.ok;
}

// Attribute 6 picks the second account and password pair, and any other value the first. accAtt is
// kept so PluginSession::Open uses it in place of the plug-in's default.
PluginAccount XSpeedAccount(int accAtt) {
  PluginAccount a;
  a.account = accAtt == 6 ? "2001" : "1001";
  a.password = accAtt == 6 ? "222222" : "111111";
  a.accAtt = accAtt;
  return a;
}

namespace {

// Function numbers of the XSpeed scripts (securities numbering).
constexpr int kXsShareholders = 304;
constexpr int kXsOrder = 768;
constexpr int kXsCancel = 769;
constexpr int kXsPositions = 1281;
constexpr int kXsFunds = 1282;
constexpr int kXsOrders = 1296;
constexpr int kXsTrades = 1297;
constexpr int kXsCancelPush = 1314;
constexpr int kXsTransfer = 2304;
constexpr int kXsTransfers = 2305;
constexpr int kXoContracts = 4096;
constexpr int kXoOrder = 4099;
constexpr int kXoCancel = 4100;
constexpr int kXoPositions = 4104;
constexpr int kXoOrders = 4106;
constexpr int kXoCancelPush = 4107;
constexpr int kXoTrades = 4108;
constexpr int kXoFunds = 4160;
// The page size restored after the option account's orders and trades.
constexpr int kDefaultPageRows = 50;

}  // namespace

// Runs the XSpeed script on a stock account, or on an option account when the session's attribute
// is 6. Like the Kingstar script, it records each failure and goes on.
bool RunXSpeedScript(PluginSession& s, int waitMs, XSpeedScript* out, const PageRows& pageRows) {
  XSpeedScript& r = *out;
  r = XSpeedScript{};
  r.accAtt = s.AccountAttribute();
  const bool option = r.accAtt == 6;
  ScriptSteps steps(s, waitMs, &r.failed);
  // A push of func for EntrustNo no (in state when given), from event index
  // from on.
  auto push = [&](int func, const std::string& no, const char* state, std::size_t from, PluginEvent* into,
                  const std::string& step) {
    std::optional<PluginEvent> e = s.WaitEvent(
        [&](const PluginEvent& p) {
          return IsPush(p, func) && p.Get("EntrustNo") == no && (!state || p.Get("EntrustState") == state);
        },
        waitMs, from);
    if (!e) return steps.Fail(step);
    *into = std::move(*e);
    return true;
  };
  // The pushes arrive under the numbers of the order and trade lists, so the list functions double
  // as the push functions.
  const int orderNo = option ? kXoOrder : kXsOrder;
  const int orderPushNo = option ? kXoOrders : kXsOrders;
  const int tradePushNo = option ? kXoTrades : kXsTrades;

  // The login: the customer row of the account.
  const PluginFields login = {{"Account", s.Account().account}, {"TradePwd", s.Account().password}};
  // The login sends only account and password; the first record's CAccount must equal the account.
  if (steps.Request(kLogin, login, &r.login, "login") && steps.Rows(r.login, "login") &&
      r.login.Get("CAccount") != s.Account().account)
    steps.Fail("login: the customer row is not the account's");
  if (steps.Request(kXsShareholders, {{"ExchangeNum", "1"}}, &r.shareholders, "shareholder accounts"))
    steps.Rows(r.shareholders, "shareholder accounts");
  // Only an option account lists its contracts.
  if (option && steps.Request(kXoContracts, {{"ExchangeNum", "1"}}, &r.contracts, "contracts"))
    steps.Rows(r.contracts, "contracts");

  // An order at the ask, which the broker's counterparty fills, and one
  // below the bid, which rests until it is cancelled.
  const PluginFields buy =
      option ? PluginFields{{"ExchangeNum", "1"}, {"ContractCode", "10000001"}, {"EntrustPrice", "0.1001"},
                         {"EntrustAmount", "2"}, {"BSType", "1"},            {"OCType", "1"},
                         {"CoveredType", "0"},   {"MarketOrderType", "0"}}
             : PluginFields{{"ExchangeNum", "1"},    {"StockCode", "600000"}, {"EntrustPrice", "10.01"},
                         {"EntrustAmount", "100"}, {"BSType", "1"},         {"MarketOrderType", "0"}};
  // The resting order lowers the price; an option account also halves the amount to 1, while a
  // stock account keeps 100.
  PluginFields rest = buy;
  for (auto& f : rest) {
    if (f.first == "EntrustPrice") f.second = option ? "0.0900" : "9.50";
    if (f.first == "EntrustAmount") f.second = option ? "1" : "100";
  }
  // Pushes of the filled order are searched from this mark, taken before its request.
  std::size_t mark = s.EventCount();
  if (steps.Request(orderNo, buy, &r.order, "order")) {
    const std::string no = r.order.Get("EntrustNo");
    if (no.empty()) {
      steps.Fail("order: no EntrustNo");
    } else {
      // Both pushes are awaited even when the first is missing, and each miss is recorded as its
      // own failure.
      push(orderPushNo, no, "8", mark, &r.orderPush, "order: no order push in the filled state");
      push(tradePushNo, no, nullptr, mark, &r.tradePush, "order: no trade push");
    }
  }
  mark = s.EventCount();
  if (steps.Request(orderNo, rest, &r.resting, "resting order")) {
    const std::string no = r.resting.Get("EntrustNo");
    if (no.empty()) {
      steps.Fail("resting order: no EntrustNo");
    } else if (steps.Request(option ? kXoCancel : kXsCancel, {{"ExchangeNum", "1"}, {"EntrustNo", no}},
                             &r.cancel, "cancel")) {
      // The cancel push is searched from the mark taken before the resting order.
      push(option ? kXoCancelPush : kXsCancelPush, no, nullptr, mark, &r.cancelPush, "cancel: no cancel push");
    }
  }

  // The day's orders and trades; on an option account a row a page.
  if (option && pageRows) pageRows(1);
  if (steps.Request(option ? kXoOrders : kXsOrders, {{"ExchangeNum", "1"}}, &r.orders, "orders"))
    steps.Rows(r.orders, "orders");
  if (steps.Request(option ? kXoTrades : kXsTrades, {{"ExchangeNum", "1"}}, &r.trades, "trades"))
    steps.Rows(r.trades, "trades");
  // Paging goes back to kDefaultPageRows for the later lists. An empty pageRows leaves paging
  // alone.
  if (option && pageRows) pageRows(kDefaultPageRows);

  if (steps.Request(option ? kXoPositions : kXsPositions, {{"ExchangeNum", "1"}}, &r.positions, "positions"))
    steps.Rows(r.positions, "positions");
  if (steps.Request(option ? kXoFunds : kXsFunds, {{"ExchangeNum", "1"}}, &r.funds, "funds"))
    steps.Rows(r.funds, "funds");
  // A stock account transfers 1000.00 and lists its transfers, while an option account sends an
  // exercise instead.
  if (!option) {
    if (steps.Request(kXsTransfer, {{"MoneyType", "1"}, {"FundMoney", "1000.00"}, {"TransferDir", "1"}},
                      &r.transfer, "transfer"))
      steps.Rows(r.transfer, "transfer");
    if (steps.Request(kXsTransfers, {{"MoneyType", "1"}}, &r.transfers, "transfers"))
      steps.Rows(r.transfers, "transfers");
  } else {
    const PluginFields exercise = {{"ExchangeNum", "1"}, {"ContractCode", "10000001"}, {"EntrustAmount", "1"},
                                {"BSType", "40"},     {"OCType", "0"},              {"EntrustPrice", "0"}};
    // The exercise goes out through the option order function with BSType 40, and its answer must
    // carry an EntrustNo.
    if (steps.Request(kXoOrder, exercise, &r.exercise, "exercise") && r.exercise.Get("EntrustNo").empty())
      steps.Fail("exercise: no EntrustNo");
  }
  r.ok = r.failed.empty();
  return r.ok;
}

}  // namespace yz::sim
