// trademgr: a console trade manager.  It loads YZTradeCOM by name, binds its
// exports and runs one trade session from its command line, printing every
// step's result, the answers' records and the pushes, one line each; or, with
// --broker, a plug-in session against the simulated broker in its own
// process.  kUsage below lists the options, the steps and the exit codes.
#include <YZTradeCOM.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <yz/comm/result.h>
#include <yz/platform/bytes.h>
#include <yz/gateway/plugin_api.h>
#include <yz/platform/dynlib.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>
#include <yz/platform/socket.h>
#include <yz/platform/temp_dir.h>
#include <yz/platform/text.h>
#include <yz/platform/thread.h>
#include <yz/sim/support/console.h>

#include "yz/sim/com_api.h"
#include "yz/sim/session_text.h"
#ifdef YZ_TRADEMGR_BROKER
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#endif
#ifdef YZ_TRADEMGR_DFITC
#include "dfitc/test_control.h"
#endif

namespace {

namespace console = yz::sim::console;
using yz::sim::ComApi;

constexpr char kProgram[] = "trademgr";

// Exit codes beyond the simulators' common three.
constexpr int kExitNoLibrary = 3;

constexpr char kUsage[] =
    "usage: trademgr [--lib NAME] [--trade|--gateway|--dispatcher HOST:PORT]... [--ca PEM]\n"
    "                [--cert PEM] [--pass TEXT] [--account TEXT] [--acc-att N] [--mode N]\n"
    "                [--plugin PATH] [--timeout MS] [--data DIR] [--poise] [--no-login]\n"
    "                [--send FUNC[:NAME=VALUE,...]]... [--sync FUNC[:NAME=VALUE,...]]...\n"
    "                [--post FUNC[:NAME=VALUE,...]]... [--pushes N] [--wait MS]\n"
    "                [--exit-connected] [--show-private] [--check]\n"
    "       trademgr --broker [--plugin YZThostFtdc|YZTradeKsft|YZTradeXSpeedStock]\n"
    "                [--acc-att 0|6] [--wait MS] [--show-private] [--check]\n"
    "\n"
    "Loads YZTradeCOM by name and runs one trade session through its exports, printing each\n"
    "step's result (a failed one with FAILED and what its number means), every answer's records\n"
    "and every push: start-up, TLS settings (with --ca), create, callback, connect information,\n"
    "server table, the dispatcher queries (--poise), connect, the connection request (login),\n"
    "each --send, --sync and --post, the pushes, then disconnect, stop, delete and clean-up.\n"
    "Texts from the libraries (GBK) are printed as UTF-8.  Passwords, the authentication code,\n"
    "the session's pack key and the account holder's personal data (identity card, certificate\n"
    "and bank account numbers, phone numbers, address) are printed as ***.\n"
    "\n"
    "  --lib NAME           the library to load (default YZTradeCOM.dll, looked for beside\n"
    "                       this program first)\n"
    "  --trade HOST:PORT    a trade server of the server table (repeatable)\n"
    "  --gateway HOST:PORT  a gateway server of the table (repeatable)\n"
    "  --dispatcher HOST:PORT  a dispatcher of the table (repeatable)\n"
    "  --ca PEM             TLS: the CA the trade servers' certificates chain to; a trade\n"
    "                       server's connection goes on over TLS, so it needs this\n"
    "  --cert PEM           TLS: the client certificate and key (needs --ca)\n"
    "  --pass TEXT          TLS: the password of --cert's key (needs --ca)\n"
    "  --account TEXT       the account of the connect information and the login (10001)\n"
    "  --acc-att N          the account attribute, 0 to 255 (0); with --broker --plugin\n"
    "                       YZTradeXSpeedStock 0 (a stock account) or 6 (a stock-option account)\n"
    "  --mode N             the communication mode: 1 direct (default), 2 to 4 a plug-in\n"
    "  --plugin PATH        the gateway plug-in a plug-in session loads (mode 2 unless --mode\n"
    "                       says 3 or 4); a plug-in that cannot be loaded fails the session\n"
    "  --timeout MS         the session's time-out, 1 to 65535 ms (15000); not a plug-in\n"
    "                       session's: its COM_Connect waits up to 15000 ms for the plug-in's\n"
    "                       connect report and its requests time out after 150 s, whatever MS is\n"
    "  --data DIR           the data folder handed to COM_SetConnectInfo (.)\n"
    "  --poise              ask the dispatchers for trade servers first (needs --dispatcher)\n"
    "  --no-login           no connection request after connecting\n"
    "  --send FUNC[:NAME=VALUE,...]  a request (one record of these fields), waited for until\n"
    "                       its answer or its time-out, which fails the step (repeatable)\n"
    "  --sync FUNC[:...]    a synchronous request (COM_SendSync) (repeatable)\n"
    "  --post FUNC[:...]    a request whose answer comes as a push, not waited for (repeatable)\n"
    "  --pushes N           wait until N pushes came (0)\n"
    "  --wait MS            how long each --send and the pushes are waited for (3000; with\n"
    "                       --broker how long each step is, 10000)\n"
    "  --exit-connected     end with the session connected, without the closing exports\n"
    "  --broker             the simulated broker in this process on 127.0.0.1 (ports from the\n"
    "                       OS) and one plug-in session's script against it: YZThostFtdc (CTP,\n"
    "                       the default), YZTradeKsft (Kingstar) or YZTradeXSpeedStock (XSpeed,\n"
    "                       on the broker's securities world), run from a copy in a fresh\n"
    "                       temporary folder with its stand-in libraries; it takes --plugin,\n"
    "                       --acc-att (XSpeed only), --wait, --show-private and --check only\n"
    "  --show-private       print the pack key and the personal data in clear (for debugging;\n"
    "                       passwords and the authentication code stay ***)\n"
    "  --check              check the command line and exit, running nothing\n"
    "  --help               print this text and exit\n"
    "\n"
    "Each option is given once, but for the server and request options, which add one each\n"
    "time.  Under a failed step the errors the libraries logged for it are printed.  Set\n"
    "YZ_LOG_DIR to a folder and the libraries keep their logs there (YZ_LOG_LEVEL: debug,\n"
    "info, warning or error); the logs are GBK.  Without it they log into a temporary folder\n"
    "of this run, removed when it ends: at its end, on Ctrl-C, SIGTERM, SIGHUP or a closed\n"
    "output; --broker's plug-in folder goes the same way.\n"
    "\n"
    "Exit codes: 0 every step succeeded; 1 a step failed (its line says FAILED); 2 a bad\n"
    "command line, or a --ca or --cert file that cannot be read; 3 the library or one of its\n"
    "exports could not be loaded, or --plugin names no plug-in that loads; after a signal\n"
    "128 + its number (130 Ctrl-C, 141 a closed output, 143 SIGTERM).\n";

// Folders of this run in the temporary folder, removed however it ends: by
// their owners at its end, or here on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (its output closed), which then end the program with 128 + the signal's
// number.  A signal handler may not remove files: it leaves the number for
// a thread that does.
volatile std::sig_atomic_t g_end_signal = 0;
extern "C" void OnEndSignal(int signal) { g_end_signal = signal; }

// The libraries log into a folder of this run: YZ_LOG_DIR names it until
// it goes, then it is emptied (an empty value is none), so that a library
// thread's later line does not make it again.  putenv keeps the text it is
// given: each lives as long as the process.
void SetOwnLogDir(const std::string& dir) {
  static std::string entry;
  entry = "YZ_LOG_DIR=" + dir;
  putenv(entry.data());
}
void EndOwnLogDir() {
  static char none[] = "YZ_LOG_DIR=";
  putenv(none);
}
std::atomic<bool> g_own_log_dir{false};

class RunFolders {
 public:
  static RunFolders& Get() {
    static RunFolders& folders = *new RunFolders();  // never destroyed: the watcher may outlive main
    return folders;
  }
  // From here on the signals end the program, after the folders went.
  void Watch() {
    std::vector<int> signals = {SIGINT, SIGTERM};
#ifdef SIGHUP
    signals.push_back(SIGHUP);
#endif
#ifdef SIGPIPE
    signals.push_back(SIGPIPE);
#endif
    // A signal the caller ignores (SIGINT in a script's background job)
    // stays ignored.
    for (int signal : signals)
      if (std::signal(signal, OnEndSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    std::thread([this] {
      while (g_end_signal == 0) yz::plat::sleep_ms(20);
      const int signal = g_end_signal;
      if (g_own_log_dir.exchange(false)) EndOwnLogDir();
      std::lock_guard<std::mutex> hold(lock_);
      // A plug-in thread may still write a file into its folder: a second
      // pass takes what the first met.
      for (int pass = 0; pass < 3; ++pass)
        for (const std::string& path : paths_)
          if (yz::plat::exists(path)) yz::plat::remove_tree(path);
      std::_Exit(128 + signal);
    }).detach();
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    paths_.push_back(path);
  }
  // The folder's owner removed it.
  void Drop(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
  }

 private:
  std::mutex lock_;
  std::vector<std::string> paths_;
};

// The errors the libraries logged in this process, read from their logs in
// YZ_LOG_DIR since the last look ("<time> ERROR <pid>:<thread> <text>").
class LibraryErrors {
 public:
  explicit LibraryErrors(std::string dir) : dir_(std::move(dir)) { Skip(); }
  // The texts (GBK) of the errors logged since the last call or Skip.
  std::vector<std::string> Take() {
    std::vector<std::string> texts;
    const std::string mark = " ERROR " + std::to_string(yz::plat::current_process_id()) + ":";
    for (std::size_t i = 0; i < kLogs.size(); ++i) {
      std::string text, why;
      if (dir_.empty() || !console::ReadFile(yz::plat::join(dir_, kLogs[i]), &text, &why)) continue;
      std::size_t at = std::min(read_[i], text.size());
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line still being written
        const std::string_view line(text.data() + at, end - at);
        const std::size_t found = line.find(mark);
        if (found != std::string_view::npos) {
          const std::size_t blank = line.find(' ', found + mark.size());
          if (blank != std::string_view::npos) texts.emplace_back(line.substr(blank + 1));
        }
        at = end + 1;
      }
      read_[i] = at;
    }
    return texts;
  }
  void Skip() { Take(); }

 private:
  static constexpr std::array<const char*, 3> kLogs = {"YZTradeMng.log", "YZTradeSSL.log", "YZTradeUtil.log"};
  std::string dir_;
  std::array<std::size_t, kLogs.size()> read_{};
};
// Set by main for a session: the errors' reader, and the log folder the
// user chose, if any.
LibraryErrors* g_errors = nullptr;
std::string g_user_log_dir;

ComApi g_com;
std::mutex g_print_lock;
// Held by the main thread around an asynchronous send and its line, and
// passed through by every callback first, so that a request's line always
// comes before its answer's.  Never held across COM_SendSync, whose wait the
// receive thread must be free to end.
std::mutex g_send_gate;
void PassGate() { std::lock_guard<std::mutex> wait(g_send_gate); }

// One line as it is.
void WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One line; the libraries' texts in it (GBK) are shown as UTF-8, ours are
// ASCII.
void Print(const char* format, ...) {
  char buffer[1024];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string_view line(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
  // A long line (an answer's record) is formatted again at its length.
  std::string whole;
  if (n >= static_cast<int>(sizeof buffer)) {
    whole.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(whole.data(), whole.size(), format, again);
    whole.pop_back();
    line = whole;
  }
  va_end(again);
  std::string shown;
  if (!yz::plat::is_ascii(line) && yz::plat::gbk_to_utf8(line, shown)) line = shown;
  WriteLine(line);
}

struct Endpoint {
  std::string host;
  int port = 0;
};

struct Request {
  int func = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct Options {
  std::string lib = yz::sim::kComLibraryName;
  std::vector<Endpoint> trade, gateway, dispatcher;
  std::string ca, cert, pass;
  std::string account = "10001";
  int accAtt = 0;
  bool accAttGiven = false;
  int mode = 1;
  std::string plugin;
  int timeout = 15000;
  std::string data = ".";
  bool poise = false;
  bool login = true;
  std::vector<Request> sends, syncs, posts;
  int pushes = 0;
  int waitMs = 3000;
  bool waitGiven = false;
  bool broker = false;
  bool check = false;
  bool showPrivate = false;
  // Ends the process while still connected, without the closing exports:
  // the library's unload path then meets a running receive thread.
  bool exitConnected = false;
};

// The option's value as a whole number from min to max; false with the
// reason in *why.
bool Number(const std::string& option, const std::string& text, long long min, long long max, int* out,
            std::string* why) {
  long long n = 0;
  if (!console::ParseNumber(text, min, max, &n)) {
    *why = option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
           ", not '" + text + "'";
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

bool ParseEndpoint(const std::string& option, const std::string& text, Endpoint* out, std::string* why) {
  const std::size_t colon = text.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || colon == 0 ||
      !console::ParseNumber(std::string_view(text).substr(colon + 1), 1, 65535, &port)) {
    *why = option + " " + text + ": expected host:port (a port from 1 to 65535)";
    return false;
  }
  out->host = text.substr(0, colon);
  out->port = static_cast<int>(port);
  return true;
}

// FUNC[:NAME=VALUE,...]
bool ParseRequest(const std::string& option, const std::string& text, Request* out, std::string* why) {
  const std::size_t colon = text.find(':');
  long long func = 0;
  if (!console::ParseNumber(std::string_view(text).substr(0, colon), 1, 65535, &func)) {
    *why = option + " " + text + ": expected FUNC[:NAME=VALUE,...] with FUNC from 1 to 65535";
    return false;
  }
  out->func = static_cast<int>(func);
  if (colon == std::string::npos) return true;
  std::size_t at = colon + 1;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = option + " " + text + ": expected NAME=VALUE, not '" + item + "'";
      return false;
    }
    out->fields.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    at = comma + 1;
  }
  return true;
}

// The options of the direct session, which --broker does not take.
constexpr const char* kSessionOnly[] = {"--lib",  "--trade",   "--gateway", "--dispatcher", "--ca",
                                        "--cert", "--pass",    "--account", "--acc-att",    "--mode",
                                        "--timeout", "--data", "--poise",   "--no-login",   "--send",
                                        "--sync", "--post",    "--pushes",  "--exit-connected"};

// The options that add one more entry each time they are given; any other
// is given once.
constexpr const char* kRepeatable[] = {"--trade", "--gateway", "--dispatcher", "--send", "--sync", "--post"};

// -1 when the session goes on with *o filled; else the exit code (after
// --help, or a bad command line named on stderr).
int ParseArgs(int argc, char** argv, Options* o) {
  console::Args args(argc, argv);
  std::vector<std::string> given;
  std::string why;
  bool modeGiven = false;
  while (!args.Done()) {
    const std::string a = args.Next();
    if (a == "--help" || a == "-h") return console::Help(kUsage);
    if (!console::IsOption(a)) return console::UsageError(kProgram, "unexpected word '" + a + "'");
    if (std::find(given.begin(), given.end(), a) != given.end() &&
        std::find_if(std::begin(kRepeatable), std::end(kRepeatable),
                     [&](const char* name) { return a == name; }) == std::end(kRepeatable))
      return console::UsageError(kProgram, a + " is given twice: give it once");
    given.push_back(a);
    if (a == "--poise") { o->poise = true; continue; }
    if (a == "--broker") { o->broker = true; continue; }
    if (a == "--no-login") { o->login = false; continue; }
    if (a == "--exit-connected") { o->exitConnected = true; continue; }
    if (a == "--check") { o->check = true; continue; }
    if (a == "--show-private") { o->showPrivate = true; continue; }
    static const char* const kValued[] = {"--lib",  "--trade",   "--gateway", "--dispatcher", "--ca",
                                          "--cert", "--pass",    "--account", "--acc-att",    "--mode",
                                          "--plugin", "--timeout", "--data", "--send", "--sync",
                                          "--post", "--pushes",  "--wait"};
    bool valued = false;
    for (const char* name : kValued) valued = valued || a == name;
    if (!valued) return console::UsageError(kProgram, "unknown option " + a);
    std::string v;
    if (!args.Value(a, &v, &why)) return console::UsageError(kProgram, why);
    Endpoint e;
    Request r;
    bool good = true;
    if (a == "--lib") o->lib = v;
    else if (a == "--trade" && (good = ParseEndpoint(a, v, &e, &why))) o->trade.push_back(e);
    else if (a == "--gateway" && (good = ParseEndpoint(a, v, &e, &why))) o->gateway.push_back(e);
    else if (a == "--dispatcher" && (good = ParseEndpoint(a, v, &e, &why))) o->dispatcher.push_back(e);
    else if (a == "--ca") o->ca = v;
    else if (a == "--cert") o->cert = v;
    else if (a == "--pass") o->pass = v;
    else if (a == "--account") o->account = v;
    else if (a == "--acc-att") good = o->accAttGiven = Number(a, v, 0, 255, &o->accAtt, &why);
    else if (a == "--mode") good = modeGiven = Number(a, v, 1, 4, &o->mode, &why);
    else if (a == "--plugin") o->plugin = v;
    else if (a == "--timeout") good = Number(a, v, 1, 65535, &o->timeout, &why);
    else if (a == "--data") o->data = v;
    else if (a == "--send" && (good = ParseRequest(a, v, &r, &why))) o->sends.push_back(r);
    else if (a == "--sync" && (good = ParseRequest(a, v, &r, &why))) o->syncs.push_back(r);
    else if (a == "--post" && (good = ParseRequest(a, v, &r, &why))) o->posts.push_back(r);
    else if (a == "--pushes") good = Number(a, v, 0, 1000000, &o->pushes, &why);
    else if (a == "--wait") good = o->waitGiven = Number(a, v, 0, 86400000, &o->waitMs, &why);
    if (!good) return console::UsageError(kProgram, why);
  }
  if (given.empty()) return console::UsageError(kProgram, "nothing to do: no server and no --broker");
  auto has = [&](const char* name) { return std::find(given.begin(), given.end(), name) != given.end(); };
  if (o->broker) {
    for (const char* name : kSessionOnly) {
      // The XSpeed session takes the attribute of its account.
      if (std::string_view(name) == "--acc-att" && o->plugin == "YZTradeXSpeedStock") continue;
      if (has(name)) {
        return console::UsageError(kProgram, std::string(name) + " is not an option of --broker" +
                                                 (std::string_view(name) == "--acc-att"
                                                      ? " --plugin " + (o->plugin.empty() ? "YZThostFtdc" : o->plugin)
                                                      : std::string()));
      }
    }
    if (o->accAttGiven && o->accAtt != 0 && o->accAtt != 6)
      return console::UsageError(kProgram, "--broker --plugin YZTradeXSpeedStock takes --acc-att 0 or 6, not " +
                                               std::to_string(o->accAtt));
    return -1;
  }
  // A plug-in session is what --plugin asks for: mode 2 unless another
  // plug-in mode is given.
  if (!o->plugin.empty() && !modeGiven) o->mode = 2;
  const bool pluginMode = o->mode >= 2;
  if (pluginMode && o->plugin.empty())
    return console::UsageError(kProgram, "--mode " + std::to_string(o->mode) + " needs --plugin");
  if (!pluginMode && !o->plugin.empty()) return console::UsageError(kProgram, "--plugin needs --mode 2, 3 or 4");
  if (o->ca.empty()) {
    for (const char* name : {"--cert", "--pass"})
      if (has(name)) return console::UsageError(kProgram, std::string(name) + " needs --ca");
  }
  if (o->trade.empty() && o->gateway.empty() && o->dispatcher.empty() && !pluginMode)
    return console::UsageError(kProgram, "no server: give --trade, --gateway or --dispatcher");
  if (o->poise && o->dispatcher.empty()) return console::UsageError(kProgram, "--poise needs --dispatcher");
  return -1;
}

// Set by Run: a plug-in session, where a -1 is the plug-in's own refusal
// far more often than the hub's general failure.
bool g_plugin_session = false;

// "(<meaning>; <where the cause is logged>)" for a failed export's result,
// from the hub's result table; the second part only when the user chose
// the log folder, and never for a failure the library logs no cause of (a
// time-out report).
std::string Meaning(int code, bool logged = true) {
  const char* meaning = yz::comm::ResultMeaning(code);
  if (code == yz::comm::kGeneral && g_plugin_session)
    meaning = "the plug-in refused it, or the hub could not hand it on; the plug-in's reason is in what it logged "
              "(below) or answered";
  std::string text = std::string("(") + (meaning ? meaning : "not a result the hub names");
  if (code < 0 && logged && !g_user_log_dir.empty()) text += "; the library's log in " + g_user_log_dir + " says why";
  return text + ")";
}
std::string Failure(int code, bool logged = true) { return " FAILED " + Meaning(code, logged); }

// Whether the errors printed last came from the TLS layer, and whether one
// was the check of the server's certificate.
bool g_tls_error = false, g_certificate_error = false;

// Under a failed step: what the libraries logged as errors since the last
// step, as the cause.
void PrintLoggedErrors() {
  g_tls_error = g_certificate_error = false;
  if (g_errors == nullptr) return;
  for (const std::string& text : g_errors->Take()) {
    Print("  the library logged: %s", text.c_str());
    g_tls_error = g_tls_error || text.find("SSL") != std::string::npos;
    g_certificate_error = g_certificate_error || text.find("certificate verify failed") != std::string::npos;
  }
}
// After a step that succeeded: its errors (a plug-in's -1 that counts as
// success, say) are not the next failure's cause.
void SkipLoggedErrors() {
  if (g_errors != nullptr) g_errors->Skip();
}

void CopyText(uint8_t* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

_tagServerItem Server(const Endpoint& e, uint8_t kind, const char* name) {
  _tagServerItem item;
  item.Clear();
  item.SetName(name);
  item.SetAddress(e.host);
  item.SetPort(static_cast<uint16_t>(e.port));
  item.SetPort2(static_cast<uint16_t>(e.port));
  item.SetKind(kind);
  return item;
}

bool g_show_private = false;

// One record per line: "  record N: NAME=VALUE ..." (personal data as ***).
void PrintRecords(CYZPack& pack) {
  const int records = pack.GetRecordCount();
  const int fields = pack.GetFieldCount();
  for (int r = 0; r < records; ++r) {
    pack.GotoRecord(r);
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(fields > 0 ? fields : 0));
    for (int f = 0; f < fields; ++f) {
      char name[256] = {}, value[4096] = {};
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      items.push_back(yz::sim::ShownField(name, value, g_show_private));
    }
    for (const std::string& line : yz::sim::WrapItems("  record " + std::to_string(r) + ":", items))
      Print("%s", line.c_str());
  }
}

// Reads the answer at pos (records, or the error text when the node carries
// a negative error code) and prints it under its heading.
void ReadAnswer(int hCom, POSITION pos, const _tagAnsNode* node, const std::string& heading) {
  const int err = node && node->ReqAtt.nPluginReqNum < 0 ? node->ReqAtt.nPluginReqNum : 0;
  const std::string name = node ? yz::sim::FuncSuffix(node->ReqAtt.lFuncID) : std::string();
  if (err < 0) {
    char text[512] = {};
    g_com.COM_GetAnsError(hCom, pos, text, sizeof text);
    Print("%s error=%d text=%s%s FAILED", heading.c_str(), err, text, name.c_str());
    return;
  }
  CYZPack pack;
  g_com.COM_GetAnsPack(hCom, pos, &pack);
  Print("%s records=%d%s", heading.c_str(), pack.GetRecordCount(), name.c_str());
  PrintRecords(pack);
}

class Manager : public CComCallBack {
 public:
  int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override {
    PassGate();
    const int req = node->ReqAtt.ReqNum, func = node->ReqAtt.lFuncID;
    // An answer to a request still outstanding carries that request's
    // entry (its session handle); a push or a late answer does not.
    if (node->ReqAtt.hCom == hCom && pushKind == 0) {
      // An answer with an error (a refused login, say) fails its step.
      const bool refused = node->ReqAtt.nPluginReqNum < 0;
      ReadAnswer(hCom, pos, node, "answer req=" + std::to_string(req) + " func=" + std::to_string(func));
      Done(req, false, refused);
    } else {
      ReadAnswer(hCom, pos, node, "push func=" + std::to_string(func) + " kind=" + std::to_string(pushKind));
      std::lock_guard<std::mutex> hold(lock_);
      ++pushes_;
      changed_.notify_all();
    }
    return 0;
  }
  int OnAnsPart(int, POSITION, int pushKind, _tagAnsNode* node) override {
    PassGate();
    Print("part req=%d func=%d kind=%d", node->ReqAtt.ReqNum, node->ReqAtt.lFuncID, pushKind);
    return 0;
  }
  int OnReqTimeout(int, _tagReqAtt* att) override {
    PassGate();
    Print("timeout req=%d func=%d%s", att->ReqNum, att->lFuncID, Failure(yz::comm::kTimeOut, false).c_str());
    Done(att->ReqNum, true);
    return 0;
  }
  int OnDisConnect(int hCom) override {
    PassGate();
    Print("disconnected hCom=%d", hCom);
    return 0;
  }

  void Expect(int req) {
    std::lock_guard<std::mutex> hold(lock_);
    outstanding_.emplace(req, false);
  }
  // True when req was answered or reported within ms.
  bool WaitDone(int req, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return outstanding_[req]; });
  }
  // Requests the library reported as timed out or answered with an error.
  int Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
  }
  bool WaitPushes(int n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pushes_ >= n; });
  }

 private:
  void Done(int req, bool timedOut = false, bool refused = false) {
    std::lock_guard<std::mutex> hold(lock_);
    outstanding_[req] = true;
    if (timedOut || refused) ++failed_;
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, bool> outstanding_;
  int pushes_ = 0;
  int failed_ = 0;
};

// The request's record, as the terminal builds it: the session's pack key
// first, then the fields, passwords enciphered under that key.  A plug-in
// takes a request only with its record, an empty one for a request without
// fields.
void FillPack(int hCom, CYZPack& pack, const Request& r) {
  pack.Clear();
  g_com.COM_SetPackKey(hCom, &pack);
  if (r.fields.empty() && !g_plugin_session) return;
  pack.NewRecord();
  for (const auto& f : r.fields) {
    if (yz::sim::IsPasswordField(f.first))
      pack.SetFieldEncrypt(f.first.c_str(), f.second.c_str());
    else
      pack.SetFieldValue(f.first.c_str(), f.second.c_str());
  }
  pack.AddRecord();
}

// The heading of a request step.
void Heading(const char* kind, std::size_t n, const Request& r) {
  Print("--- %s %d: func %d%s", kind, static_cast<int>(n), r.func, yz::sim::FuncSuffix(r.func).c_str());
}

// What a TCP connect to e finds within ms: "refused" (nothing listens there),
// "silent" (no answer to the connect), "open" (something accepted it), or
// "unresolved" (the host has no address).
std::string ProbePort(const Endpoint& e, int ms) {
  namespace plat = yz::plat;
  plat::WSAStartup(0x0202);
  std::vector<plat::AddrInfo> found;
  plat::AddrHints hints;
  hints.socktype = plat::sock_stream;
  std::string what = "unresolved";
  if (plat::getaddrinfo(e.host.c_str(), static_cast<std::uint16_t>(e.port), &hints, &found) == 0 &&
      !found.empty()) {
    const plat::AddrInfo& a = found.front();
    const plat::SOCKET s = plat::socket(a.family, plat::sock_stream, 0);
    what = "silent";
    if (s != plat::INVALID_SOCKET) {
      std::uint32_t nonBlocking = 1;
      plat::ioctlsocket(s, plat::fionbio, &nonBlocking);
      if (plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&a.addr), a.addrlen) == 0) {
        what = "open";
      } else if (plat::WSAGetLastError() == plat::wsa::connection_refused) {
        what = "refused";
      } else {
        plat::fd_set writable, failed;
        plat::fd_zero(&writable);
        plat::fd_zero(&failed);
        plat::fd_add(s, &writable);
        plat::fd_add(s, &failed);
        const plat::timeval wait{ms / 1000, (ms % 1000) * 1000};
        if (plat::select(0, nullptr, &writable, &failed, &wait) > 0) {
          int error = 0;
          plat::getsockopt(s, plat::SockOpt::error, &error);
          what = plat::fd_isset(s, &failed) || error != 0 ? "refused" : "open";
        }
      }
      plat::closesocket(s);
    }
  }
  plat::WSACleanup();
  return what;
}

// Why a direct COM_Connect found no server of the wanted kind (-7) or none
// answering (-8): each server of the table probed, named with what answered
// there.
void ExplainNoServer(const Options& o, long long tookMs) {
  struct Listed {
    const std::vector<Endpoint>& servers;
    const char* kind;
  };
  for (const Listed& l : {Listed{o.trade, "trade"}, Listed{o.gateway, "gateway"}, Listed{o.dispatcher, "dispatcher"}}) {
    for (const Endpoint& e : l.servers) {
      const std::string what = ProbePort(e, 2000);
      std::string text;
      if (what == "refused")
        text = "the connection was refused: nothing listens on that port";
      else if (what == "unresolved")
        text = "the host name has no address";
      else if (what == "silent")
        text = "no answer to the TCP connect (a host that is down or a filtered port)";
      else if (tookMs >= o.timeout)
        text = "it accepted the connection but answered nothing within the time-out (" +
               std::to_string(o.timeout) + " ms): a silent server, or one of another kind that waits for its " +
               "client to speak first (a broker front, say)";
      else if (l.kind == std::string_view("trade") && g_tls_error && o.ca.empty())
        text = "a server answered, but not as a trade server over TLS: without --ca the library makes no "
               "TLS connection, which a trade server's connection goes on over after the connect exchange "
               "(give --ca with the CA its certificate chains to), or it is not a trade server";
      else if (l.kind == std::string_view("trade") && g_certificate_error)
        text = "a server answered, but not as a trade server over TLS: its certificate does not chain to "
               "--ca " + o.ca + " (\"certificate verify failed\" above)";
      else if (l.kind == std::string_view("trade") && g_tls_error)
        text = "a server answered, but not as a trade server over TLS: the TLS handshake failed (the "
               "library's errors above say why), or it is not a trade server";
      else
        text = std::string("a server answered, but not as a ") + l.kind + " server";
      Print("  %s server %s:%d: %s", l.kind, e.host.c_str(), e.port, text.c_str());
    }
  }
}

// A plug-in connect that no report ended within the hub's wait: what each
// broker front given (--trade, --gateway) does to a plain TCP connect.
void ExplainPluginTimeOut(const Options& o) {
  if (o.trade.empty() && o.gateway.empty()) {
    Print("  the plug-in was given no broker front: give one with --trade HOST:PORT");
    return;
  }
  for (const std::vector<Endpoint>* list : {&o.trade, &o.gateway}) {
    for (const Endpoint& e : *list) {
      const std::string what = ProbePort(e, 2000);
      const char* text =
          what == "refused"      ? "the connection was refused: nothing listens on that port"
          : what == "unresolved" ? "the host name has no address"
          : what == "silent"     ? "no answer to the TCP connect (a host that is down or a filtered port)"
                                 : "it accepts connections, but the plug-in reported no connect in that time: "
                                   "a server of another kind, or a front that does not answer its vendor's connect";
      Print("  broker front %s:%d: %s", e.host.c_str(), e.port, text);
    }
  }
}

// The plug-in's reason the library logged for a plug-in connect of session h
// that the plug-in's disconnect report failed: its log in YZ_LOG_DIR, read
// from byte `from` on; empty when there is none to read.
std::string LoggedPluginReason(int h, std::int64_t from) {
  const char* dir = std::getenv("YZ_LOG_DIR");
  std::vector<std::uint8_t> bytes;
  if (!dir || !*dir || !yz::plat::read_file(yz::plat::join(dir, "YZTradeMng.log"), bytes)) return {};
  const std::string_view log(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string tag = "hCom=" + std::to_string(h) + " 原因：";
  std::string reason;
  for (std::size_t at = from > 0 && static_cast<std::size_t>(from) < log.size() ? static_cast<std::size_t>(from) : 0;
       at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = log.substr(at, end - at);
    const std::size_t found = line.find(tag);
    if (found != std::string_view::npos && line.find("CYZTradeComm::PluginConnect") != std::string_view::npos)
      reason = std::string(line.substr(found + tag.size()));
    at = end + 1;
  }
  return reason;
}

// Makes *path absolute (from the current folder) and checks that it names a
// plug-in: a library that loads and has the ten exports.  False with the
// reason in *why.
bool CheckPlugin(std::string* path, std::string* why) {
  if (!yz::plat::is_absolute(*path)) {
    std::error_code ec;
    const std::string here = yz::plat::current_dir(&ec);
    if (here.empty()) {
      *why = "cannot be made an absolute path: " + ec.message();
      return false;
    }
    *path = yz::plat::join(here, *path);
  }
  // Kept loaded, as the library will load it again: a library that is no
  // plug-in may not unload cleanly.
  static yz::plat::DynLib& probe = *new yz::plat::DynLib();
  if (!probe.load(*path)) {
    *why = "cannot be loaded: " + probe.error_text();
    return false;
  }
  std::string missing;
  for (const char* name : yz::gateway::kGatewayExports)
    if (!probe.symbol(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) {
    *why = "not a plug-in: it lacks the plug-in exports " + missing;
    return false;
  }
  return true;
}

int Run(const Options& o) {
  bool ok = true;
  // A failed step's negative result gets its meaning.
  auto step = [&](const char* name, int result, bool good) {
    Print("%s %d%s", name, result, good ? "" : result < 0 ? Failure(result).c_str() : " FAILED");
    if (good)
      SkipLoggedErrors();
    else
      PrintLoggedErrors();
    ok = ok && good;
    return good;
  };

  const int started = g_com.COM_Startup();
  step("COM_Startup", started, started == 1);
  if (!o.ca.empty()) {
    _tagSSLSettings tls;
    std::memset(&tls, 0, sizeof tls);
    CopyText(reinterpret_cast<uint8_t*>(tls.szText1), sizeof tls.szText1, o.ca);
    CopyText(reinterpret_cast<uint8_t*>(tls.szText2), sizeof tls.szText2, o.cert);
    CopyText(reinterpret_cast<uint8_t*>(tls.szText3), sizeof tls.szText3, o.pass);
    tls.bFlag = o.cert.empty() ? 0 : 1;
    const int r = g_com.COM_InitSSL(&tls, o.timeout);
    // 0: no client certificate to check; 1: it checked out.
    step("COM_InitSSL", r, r >= 0);
  }
  const int h = g_com.COM_Create();
  if (!step("COM_Create", h, h > 0)) return 1;
  Manager manager;
  step("COM_SetCallBack", g_com.COM_SetCallBack(h, &manager), true);

  _tagConnectInfo info;
  info.Clear();
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kTimeOutOffset, static_cast<uint32_t>(o.timeout));
  CopyText(info.bytes + _tagConnectInfo::kAccountOffset, _tagConnectInfo::kAccountSize, o.account);
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, static_cast<uint32_t>(o.mode));
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kAccAttOffset, static_cast<uint32_t>(o.accAtt));
  if (!o.plugin.empty()) {
    const std::size_t cut = o.plugin.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? "." : o.plugin.substr(0, cut);
    const std::string file = cut == std::string::npos ? o.plugin : o.plugin.substr(cut + 1);
    CopyText(info.bytes + _tagConnectInfo::kPluginFolderOffset, _tagConnectInfo::kPluginFolderSize, folder);
    CopyText(info.bytes + _tagConnectInfo::kPluginFileOffset, _tagConnectInfo::kPluginFileSize, file);
  }
  g_plugin_session = info.PluginMode();
  const int setInfo = g_com.COM_SetConnectInfo(h, &info, o.data.c_str());
  step("COM_SetConnectInfo", setInfo, setInfo >= 0 || (info.PluginMode() && setInfo == -1));

  std::vector<_tagServerItem> table;
  for (const Endpoint& e : o.trade) table.push_back(Server(e, _tagServerItem::kKindTrade, "trade"));
  for (const Endpoint& e : o.gateway) table.push_back(Server(e, _tagServerItem::kKindGateway, "gateway"));
  for (const Endpoint& e : o.dispatcher) table.push_back(Server(e, _tagServerItem::kKindDispatcher, "dispatcher"));
  int r = yz::comm::kGeneral;
  r = g_com.COM_SetServerInfo(h, table.data(), static_cast<int>(table.size()));
  step("COM_SetServerInfo", r, r >= 0 || info.PluginMode());

  if (o.poise) {
    int udpFailed = 0;
    r = g_com.COM_ConnectPoise(h, &udpFailed);
    Print("COM_ConnectPoise %d udp-failed=%d", r, udpFailed);
    std::vector<unsigned char> rows(kComChannelBuffer);
    Print("COM_GetGroup %d", g_com.COM_GetGroup(h, rows.data()));
    Print("COM_GetChannel %d", g_com.COM_GetChannel(h, rows.data()));
    Print("COM_GetTestSpeedAddrList %d", g_com.COM_GetTestSpeedAddrList(h, rows.data()));
    std::vector<_tagServerItem> found(kComServerRows);
    const int n = g_com.COM_GetTradeSrv(h, found.data());
    step("COM_GetTradeSrv", n, n >= 0);
    for (int i = 0; i < n; ++i)
      Print("  server %d: %s:%u", i, found[static_cast<std::size_t>(i)].Address().c_str(),
            found[static_cast<std::size_t>(i)].Port());
    if (n > 0) {
      table.insert(table.begin(), found.begin(), found.begin() + n);
      r = g_com.COM_SetServerInfo(h, table.data(), static_cast<int>(table.size()));
      step("COM_SetServerInfo", r, r >= 0);
    }
  }

  if (!info.PluginMode()) {
    std::string servers;
    for (const _tagServerItem& item : table)
      servers += " " + item.Address() + ":" + std::to_string(item.Port());
    Print("connecting to%s (up to %d ms each)", servers.c_str(), o.timeout);
  }
  const char* logDir = std::getenv("YZ_LOG_DIR");
  const std::int64_t logFrom =
      logDir && *logDir ? yz::plat::file_size(yz::plat::join(logDir, "YZTradeMng.log")) : std::int64_t{0};
  if (info.PluginMode()) Print("connecting through the plug-in (up to 15000 ms for its connect report)");
  const auto connectStart = std::chrono::steady_clock::now();
  r = g_com.COM_Connect(h);
  bool connected;
  if (info.PluginMode() && r == yz::comm::kConnectFailed) {
    // The plug-in reported its front disconnected; its reason is in the
    // library's log only (the user's YZ_LOG_DIR or the run's own).
    const std::string reason = LoggedPluginReason(h, logFrom);
    Print("COM_Connect %d FAILED (the plug-in reported its front disconnected: %s)", r,
          !reason.empty() ? reason.c_str() : "no reason found in the library's log");
    connected = ok = false;
  } else {
    connected = step("COM_Connect", r, r >= 0);
    if (info.PluginMode() && r == yz::comm::kTimeOut) ExplainPluginTimeOut(o);
  }
  if ((r == yz::comm::kNoServer || r == yz::comm::kConnectFailed) && !info.PluginMode()) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            connectStart);
    ExplainNoServer(o, took.count());
  }
  step("COM_GetState", g_com.COM_GetState(h), g_com.COM_GetState(h) == (connected ? 1 : 0));
  if (!info.PluginMode()) {
    _tagServerItem cur;
    cur.Clear();
    r = g_com.COM_GetCurServer(h, 1, &cur);
    Print("COM_GetCurServer %d %s:%u kind=%u state=%d", r, cur.Address().c_str(), cur.Port(), cur.Kind(),
          cur.State());
  }

  if (connected) {
    if (o.login && info.PluginMode()) {
      // A plug-in has no connection request: its login is a request (256)
      // like any other, and the session has no pack key.
      Print("login: a plug-in session logs in with --send 256:NAME=VALUE,...");
    } else if (o.login) {
      uint8_t block[kComConnectRequestSize] = {};
      CopyText(block, 64, o.account);
      const int pos = g_com.COM_SendSync(h, 0, 0, 0, 0, block);
      _tagReqAtt att{};
      if (pos > 0) g_com.COM_GetReqAtt(h, static_cast<POSITION>(pos), &att);
      if (pos > 0 && att.nPluginReqNum < 0) {
        // The server answered the connection request with its error.
        char text[512] = {};
        g_com.COM_GetAnsError(h, static_cast<POSITION>(pos), text, sizeof text);
        Print("login %d FAILED (refused: error=%d text=%s)", pos, att.nPluginReqNum, text);
        ok = false;
      } else if (step("login", pos, pos > 0)) {
        std::vector<char> body(static_cast<std::size_t>(kComAnsBinPerPiece) * (att.nPieces ? att.nPieces : 1));
        g_com.COM_GetAnsBin(h, static_cast<POSITION>(pos), body.data());
        const uint16_t keyLen = yz::plat::load_le16(reinterpret_cast<uint8_t*>(body.data()));
        Print("  connect answer: key-length=%u trade-date=%d", keyLen,
              static_cast<int>(yz::plat::load_le32(reinterpret_cast<uint8_t*>(body.data()) + 10)));
      }
    }
    Print("COM_GetToday %d", g_com.COM_GetToday(h));
    CYZPack keyed;
    g_com.COM_SetPackKey(h, &keyed);
    // The key enciphers the session's passwords: shown only on purpose.
    Print("COM_SetPackKey %s", g_show_private || !*keyed.GetKey() ? keyed.GetKey() : "***");

    std::size_t number = 0;
    for (const Request& req : o.sends) {
      Heading("request", ++number, req);
      CYZPack pack;
      FillPack(h, pack, req);
      int n;
      {
        std::lock_guard<std::mutex> gate(g_send_gate);
        n = g_com.COM_Send(h, 0, 1, 2, req.func, &pack);
        if (!step(("COM_Send func=" + std::to_string(req.func)).c_str(), n, n > 0)) continue;
        manager.Expect(n);
      }
      if (!manager.WaitDone(n, o.waitMs)) step(("no answer req=" + std::to_string(n)).c_str(), n, false);
    }
    for (const Request& req : o.syncs) {
      Heading("synchronous request", ++number, req);
      CYZPack pack;
      FillPack(h, pack, req);
      const int pos = g_com.COM_SendSync(h, 0, 0, 0, req.func, &pack);
      if (!step(("COM_SendSync func=" + std::to_string(req.func)).c_str(), pos > 0 ? 0 : pos, pos > 0)) continue;
      _tagReqAtt att;
      g_com.COM_GetReqAtt(h, static_cast<POSITION>(pos), &att);
      _tagAnsNode node{};
      node.ReqAtt = att;
      ReadAnswer(h, static_cast<POSITION>(pos), &node,
                 "sync-answer req=" + std::to_string(att.ReqNum) + " func=" + std::to_string(att.lFuncID));
    }
    // Requests whose answers come as pushes (or not at all): not waited for.
    for (const Request& req : o.posts) {
      Heading("posted request", ++number, req);
      CYZPack pack;
      FillPack(h, pack, req);
      std::lock_guard<std::mutex> gate(g_send_gate);
      const int n = g_com.COM_Send(h, 0, 1, 2, req.func, &pack);
      step(("COM_Send func=" + std::to_string(req.func)).c_str(), n, n > 0);
    }
    if (o.pushes > 0) {
      const bool got = manager.WaitPushes(o.pushes, o.waitMs);
      step("pushes", o.pushes, got);
    }
    // A request the library gave up on, or one answered with an error,
    // failed, however soon it said so.
    ok = ok && manager.Failed() == 0;
  }

  if (o.exitConnected) {
    // The callback object goes with this function; the session stays.
    g_com.COM_SetCallBack(h, nullptr);
    Print(ok ? "exit connected" : "result FAILED");
    return ok ? 0 : 1;
  }
  step("COM_DisConnect", g_com.COM_DisConnect(h), true);
  step("COM_GetState", g_com.COM_GetState(h), g_com.COM_GetState(h) == 0);
  step("COM_StopAllThreadBeforeExit", g_com.COM_StopAllThreadBeforeExit(h), true);
  g_com.COM_Delete(h);
  Print("COM_Delete");
  const int cleaned = g_com.COM_Cleanup();
  step("COM_Cleanup", cleaned, cleaned == 1);
  Print(ok ? "result ok" : "result FAILED");
  return ok ? 0 : 1;
}

#ifdef YZ_TRADEMGR_BROKER
// The plug-in's script on a connected session: the names of the steps that
// failed, none when every step succeeded.  Each vendor's script is one case.
std::vector<std::string> RunScript(yz::sim::PluginSession& session, const yz::sim::PluginSetup& plugin, int waitMs) {
  if (plugin.name == yz::sim::XSpeedPlugin().name) {
    yz::sim::PageRows pageRows;
#ifdef YZ_TRADEMGR_DFITC
    // The stand-in this program links is the one the plug-in runs on: its
    // paged queries then come a row a page.
    pageRows = [](int rows) { YZDFITC_TestSetPageSize(rows); };
#endif
    yz::sim::XSpeedScript script;
    const bool ok = yz::sim::RunXSpeedScript(session, waitMs, &script, pageRows);
    if (!ok && script.failed.empty()) return {"the script"};
    return ok ? std::vector<std::string>{} : script.failed;
  }
  if (plugin.name == yz::sim::KsftPlugin().name) {
    yz::sim::KsftScript script;
    const bool ok = yz::sim::RunKsftScript(session, waitMs, &script);
    if (!ok && script.failed.empty()) return {"the script"};
    return ok ? std::vector<std::string>{} : script.failed;
  }
  yz::sim::CtpScript script;
  if (yz::sim::RunCtpScript(session, waitMs, &script)) return {};
  return {script.failed.empty() ? std::string("the script") : script.failed};
}

// The built-in broker mode.
int RunBroker(const Options& o) {
  const int waitMs = o.waitGiven ? o.waitMs : 10000;
  // The plug-in's name was checked with the command line.
  yz::sim::PluginSetup plugin = yz::sim::CtpPlugin();
  if (!o.plugin.empty()) yz::sim::PluginByName(o.plugin, &plugin);
  yz::sim::broker::BrokerOptions world;
  world.scenario = plugin.securities ? std::string(yz::sim::broker::Core::default_securities_scenario())
                                     : yz::sim::ScenarioFor(plugin, yz::sim::broker::Core::default_scenario());
  yz::sim::broker::Broker broker(world);
  std::string error;
  if (!broker.start(&error)) {
    std::fprintf(stderr, "%s: the broker did not start: %s\n", kProgram, error.c_str());
    return console::kExitFailed;
  }
  std::vector<yz::sim::PluginFront> fronts;
  int id = 0;
  for (const std::string& a : broker.front_addresses()) {
    Print("broker front %d %s", ++id, a.c_str());
    yz::sim::PluginFront f;
    if (yz::sim::ParseFront(a, &f)) fronts.push_back(f);
  }
  std::vector<std::string> failed;
  std::string folder;
  {
    // The host's lines are UTF-8 already: converting them again would read
    // their bytes as GBK.
    yz::sim::PluginHost host([](const std::string& line) { WriteLine(line); }, plugin);
    host.SetShowPersonal(o.showPrivate);
    host.OnFolder([](const std::string& made) { RunFolders::Get().Add(made); });
    if (!host.Open(&error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      broker.stop();
      // Without YZTradeCOM nothing ran; a plug-in that is not there fails
      // its session.
      return host.Com().COM_Startup ? console::kExitFailed : kExitNoLibrary;
    }
    yz::sim::PluginSession session(host, plugin.securities ? yz::sim::XSpeedAccount(o.accAtt) : yz::sim::PluginAccount{});
    const int opened = session.Open(fronts);
    int connected = 0;
    if (!session.Opened()) {
      failed.push_back("plug-in session: COM_SetConnectInfo " + std::to_string(opened) + " " + Meaning(opened));
    } else if ((connected = session.Connect()) < 0) {
      failed.push_back("connect: COM_Connect " + std::to_string(connected) + " " + Meaning(connected));
    } else if (const int state = session.State(); state != 1) {
      failed.push_back("connect: COM_GetState " + std::to_string(state) + " (not connected)");
    } else {
      failed = RunScript(session, plugin, waitMs);
    }
    for (const std::string& step : failed) host.Print("step FAILED: " + step);
    host.Print(failed.empty() ? "script ok" : "script FAILED");
    session.Close();
    folder = host.Root();
  }
  // The host removed its folder.
  if (!folder.empty()) RunFolders::Get().Drop(folder);
  broker.stop();
  Print(failed.empty() ? "result ok" : "result FAILED");
  return failed.empty() ? console::kExitOk : console::kExitFailed;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int exit = ParseArgs(argc, argv, &options); exit >= 0) return exit;
  if (options.broker) {
#ifdef YZ_TRADEMGR_BROKER
    yz::sim::PluginSetup plugin;
    if (!options.plugin.empty() && !yz::sim::PluginByName(options.plugin, &plugin)) {
      return console::UsageError(kProgram, "--broker --plugin runs " + yz::sim::CtpPlugin().name + ", " +
                                               yz::sim::KsftPlugin().name + " or " + yz::sim::XSpeedPlugin().name +
                                               ", not " + options.plugin);
    }
    if (options.check) return console::kExitOk;
    RunFolders::Get().Watch();
    return RunBroker(options);
#else
    return console::UsageError(kProgram, "--broker: this build has no simulated broker");
#endif
  }
  if (options.check) return console::kExitOk;
  // The files TLS needs, named before anything runs (the library would
  // only log that it could not read them).
  for (const auto& [option, file] : {std::pair<const char*, const std::string&>{"--ca", options.ca},
                                     std::pair<const char*, const std::string&>{"--cert", options.cert}}) {
    std::string text, why;
    if (!file.empty() && !console::ReadFile(file, &text, &why))
      return console::FileError(kProgram, std::string(option) + " " + file + ": " + why);
  }
  g_show_private = options.showPrivate;
  RunFolders::Get().Watch();
  // The libraries' logs name a failed step's cause: in the user's folder,
  // else in one of this run's own.
  std::string ownLogs;
  if (const char* dir = std::getenv("YZ_LOG_DIR"); dir != nullptr && *dir != '\0') {
    g_user_log_dir = dir;
  } else {
    std::error_code ec;
    ownLogs = yz::plat::create_temp_dir("trademgr-logs", &ec);
    if (!ownLogs.empty()) {
      RunFolders::Get().Add(ownLogs);
      SetOwnLogDir(ownLogs);
      g_own_log_dir = true;
    }
  }
  struct OwnLogs {
    std::string dir;
    ~OwnLogs() {
      if (dir.empty()) return;
      if (g_own_log_dir.exchange(false)) EndOwnLogDir();
      yz::plat::remove_tree(dir);
      RunFolders::Get().Drop(dir);
    }
  } own{ownLogs};
  LibraryErrors errors(g_user_log_dir.empty() ? ownLogs : g_user_log_dir);
  g_errors = &errors;
  if (!options.plugin.empty()) {
    // The hub takes a plug-in folder only as an absolute path, and its
    // answer cannot tell a plug-in it could not load from a CTP-like
    // plug-in, which answers its account pack with -1 even on success: the
    // path is made whole and the file tried here first, so that a file that
    // is no plug-in is named at once.
    std::string why;
    if (!CheckPlugin(&options.plugin, &why)) {
      std::fprintf(stderr, "%s: --plugin %s: %s\n", kProgram, options.plugin.c_str(), why.c_str());
      return kExitNoLibrary;
    }
  }
  // The library stays loaded until the process ends, as the terminal keeps it.
  static yz::plat::DynLib& lib = *new yz::plat::DynLib();
  if (!yz::sim::LoadComLibrary(lib, options.lib)) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, options.lib.c_str(), lib.error_text().c_str());
    return kExitNoLibrary;
  }
  std::string missing;
  if (!yz::sim::BindComApi(lib, &g_com, &missing)) {
    std::fprintf(stderr, "%s: %s lacks %s\n", kProgram, options.lib.c_str(), missing.c_str());
    return kExitNoLibrary;
  }
  return Run(options);
}
