// trademgr: a console trade manager.  It loads YZTradeCOM by name, binds its
// exports and runs one trade session from its command line, printing every
// step's result, the answers' records and the pushes, one line each:
//
//   trademgr [--lib NAME] [--trade HOST:PORT]... [--gateway HOST:PORT]...
//            [--dispatcher HOST:PORT]... [--ca PEM] [--cert PEM] [--pass TEXT]
//            [--account TEXT] [--acc-att N] [--mode N] [--plugin PATH]
//            [--timeout MS] [--data DIR] [--poise] [--no-login]
//            [--send FUNC[:NAME=VALUE,...]]... [--sync FUNC[:NAME=VALUE,...]]...
//            [--post FUNC[:NAME=VALUE,...]]... [--pushes N] [--wait MS]
//            [--exit-connected]
//   trademgr --broker [--plugin YZThostFtdc|YZTradeKsft] [--wait MS]
//
// Steps: start-up, TLS settings (with --ca), create, callback, connect
// information, server table, the dispatcher queries (--poise, whose trade
// servers then join the table), connect, the connection request (function
// 0, unless --no-login), each --send (waiting for its last answer or its
// time-out report), each --sync, each --post (not waited for: its answer
// comes as a push), then up to --wait ms until --pushes pushes came, and
// disconnect, stop, delete and clean-up (with --exit-connected none of
// these: the process ends with the session connected).  Answers are read
// inside the callbacks.  Exit code: 0 when every step succeeded, 1 when one
// failed (the line says which), 2 for a bad command line, 3 when the
// library or one of its exports is missing.
//
// --broker: the built-in broker mode.  The simulated broker runs in this
// process on 127.0.0.1 (ports from the OS, its default world), and one
// plug-in session through the exports (the plug-in that --plugin names,
// YZThostFtdc by default, run from a copy in a fresh temporary folder with
// its stand-in libraries) runs that plug-in's script of
// yz/sim/ctp_session.h.  CTP: login, contracts, a filled order and its
// pushes, a resting order cancelled, positions, funds, a bank transfer,
// funds again and the bank balance.  Kingstar (YZTradeKsft): login,
// exchanges, products, instruments, a filled order, a resting order
// cancelled, orders, working orders, trades, positions and funds.  --wait
// bounds each step (10000 ms).
#include <YZTradeCOM.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <yz/platform/bytes.h>
#include <yz/platform/dynlib.h>

#include "yz/sim/com_api.h"
#ifdef YZ_TRADEMGR_BROKER
#include "yz/sim/broker/broker.h"
#include "yz/sim/ctp_session.h"
#endif

namespace {

using yz::sim::ComApi;

ComApi g_com;
std::mutex g_print_lock;
// Held by the main thread around an asynchronous send and its line, and
// passed through by every callback first, so that a request's line always
// comes before its answer's.  Never held across COM_SendSync, whose wait the
// receive thread must be free to end.
std::mutex g_send_gate;
void PassGate() { std::lock_guard<std::mutex> wait(g_send_gate); }

void Print(const char* format, ...) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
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
  // Ends the process while still connected, without the closing exports:
  // the library's unload path then meets a running receive thread.
  bool exitConnected = false;
};

bool ParseEndpoint(const std::string& text, Endpoint* out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  out->host = text.substr(0, colon);
  out->port = std::atoi(text.c_str() + colon + 1);
  return out->port > 0 && out->port < 65536;
}

// FUNC[:NAME=VALUE,...]
bool ParseRequest(const std::string& text, Request* out) {
  const std::size_t colon = text.find(':');
  out->func = std::atoi(text.substr(0, colon).c_str());
  if (out->func <= 0 || out->func > 65535) return false;
  if (colon == std::string::npos) return true;
  std::size_t at = colon + 1;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out->fields.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    at = comma + 1;
  }
  return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    Endpoint e;
    Request r;
    if (a == "--poise") o->poise = true;
    else if (a == "--broker") o->broker = true;
    else if (a == "--no-login") o->login = false;
    else if (a == "--exit-connected") o->exitConnected = true;
    else if (!value(&v)) return false;
    else if (a == "--lib") o->lib = v;
    else if (a == "--trade" && ParseEndpoint(v, &e)) o->trade.push_back(e);
    else if (a == "--gateway" && ParseEndpoint(v, &e)) o->gateway.push_back(e);
    else if (a == "--dispatcher" && ParseEndpoint(v, &e)) o->dispatcher.push_back(e);
    else if (a == "--ca") o->ca = v;
    else if (a == "--cert") o->cert = v;
    else if (a == "--pass") o->pass = v;
    else if (a == "--account") o->account = v;
    else if (a == "--acc-att") o->accAtt = std::atoi(v.c_str());
    else if (a == "--mode") o->mode = std::atoi(v.c_str());
    else if (a == "--plugin") o->plugin = v;
    else if (a == "--timeout") o->timeout = std::atoi(v.c_str());
    else if (a == "--data") o->data = v;
    else if (a == "--send" && ParseRequest(v, &r)) o->sends.push_back(r);
    else if (a == "--sync" && ParseRequest(v, &r)) o->syncs.push_back(r);
    else if (a == "--post" && ParseRequest(v, &r)) o->posts.push_back(r);
    else if (a == "--pushes") o->pushes = std::atoi(v.c_str());
    else if (a == "--wait") {
      o->waitMs = std::atoi(v.c_str());
      o->waitGiven = true;
    } else {
      return false;
    }
  }
  return true;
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

// One record per line: "  record N: NAME=VALUE ...".
void PrintRecords(CYZPack& pack) {
  const int records = pack.GetRecordCount();
  const int fields = pack.GetFieldCount();
  for (int r = 0; r < records; ++r) {
    pack.GotoRecord(r);
    std::string line = "  record " + std::to_string(r) + ":";
    for (int f = 0; f < fields; ++f) {
      char name[256] = {}, value[4096] = {};
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      line += std::string(" ") + name + "=" + value;
    }
    Print("%s", line.c_str());
  }
}

// Reads the answer at pos (records, or the error text when the node carries
// a negative error code) and prints it under its heading.
void ReadAnswer(int hCom, POSITION pos, const _tagAnsNode* node, const std::string& heading) {
  const int err = node && node->ReqAtt.nPluginReqNum < 0 ? node->ReqAtt.nPluginReqNum : 0;
  if (err < 0) {
    char text[512] = {};
    g_com.COM_GetAnsError(hCom, pos, text, sizeof text);
    Print("%s error=%d text=%s", heading.c_str(), err, text);
    return;
  }
  CYZPack pack;
  g_com.COM_GetAnsPack(hCom, pos, &pack);
  Print("%s records=%d", heading.c_str(), pack.GetRecordCount());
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
      ReadAnswer(hCom, pos, node, "answer req=" + std::to_string(req) + " func=" + std::to_string(func));
      Done(req);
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
    Print("timeout req=%d func=%d", att->ReqNum, att->lFuncID);
    Done(att->ReqNum);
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
  bool WaitPushes(int n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pushes_ >= n; });
  }

 private:
  void Done(int req) {
    std::lock_guard<std::mutex> hold(lock_);
    outstanding_[req] = true;
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, bool> outstanding_;
  int pushes_ = 0;
};

void FillPack(CYZPack& pack, const Request& r) {
  pack.Clear();
  if (r.fields.empty()) return;
  pack.NewRecord();
  for (const auto& f : r.fields) pack.SetFieldValue(f.first.c_str(), f.second.c_str());
  pack.AddRecord();
}

int Run(const Options& o) {
  bool ok = true;
  auto step = [&](const char* name, int result, bool good) {
    Print("%s %d%s", name, result, good ? "" : " FAILED");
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
  const int setInfo = g_com.COM_SetConnectInfo(h, &info, o.data.c_str());
  // A CTP-like plug-in answers its account pack with -1 even on success.
  step("COM_SetConnectInfo", setInfo, setInfo >= 0 || info.PluginMode());

  std::vector<_tagServerItem> table;
  for (const Endpoint& e : o.trade) table.push_back(Server(e, _tagServerItem::kKindTrade, "trade"));
  for (const Endpoint& e : o.gateway) table.push_back(Server(e, _tagServerItem::kKindGateway, "gateway"));
  for (const Endpoint& e : o.dispatcher) table.push_back(Server(e, _tagServerItem::kKindDispatcher, "dispatcher"));
  int r = g_com.COM_SetServerInfo(h, table.data(), static_cast<int>(table.size()));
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

  r = g_com.COM_Connect(h);
  const bool connected = step("COM_Connect", r, r >= 0);
  step("COM_GetState", g_com.COM_GetState(h), g_com.COM_GetState(h) == (connected ? 1 : 0));
  if (!info.PluginMode()) {
    _tagServerItem cur;
    cur.Clear();
    r = g_com.COM_GetCurServer(h, 1, &cur);
    Print("COM_GetCurServer %d %s:%u kind=%u state=%d", r, cur.Address().c_str(), cur.Port(), cur.Kind(),
          cur.State());
  }

  if (connected) {
    if (o.login) {
      uint8_t block[kComConnectRequestSize] = {};
      CopyText(block, 64, o.account);
      const int pos = g_com.COM_SendSync(h, 0, 0, 0, 0, block);
      if (step("login", pos, pos > 0)) {
        _tagReqAtt att;
        g_com.COM_GetReqAtt(h, static_cast<POSITION>(pos), &att);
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
    Print("COM_SetPackKey %s", keyed.GetKey());

    for (const Request& req : o.sends) {
      CYZPack pack;
      FillPack(pack, req);
      g_com.COM_SetPackKey(h, &pack);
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
      CYZPack pack;
      FillPack(pack, req);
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
      CYZPack pack;
      FillPack(pack, req);
      std::lock_guard<std::mutex> gate(g_send_gate);
      const int n = g_com.COM_Send(h, 0, 1, 2, req.func, &pack);
      step(("COM_Send func=" + std::to_string(req.func)).c_str(), n, n > 0);
    }
    if (o.pushes > 0) {
      const bool got = manager.WaitPushes(o.pushes, o.waitMs);
      step("pushes", o.pushes, got);
    }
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
// The built-in broker mode.
int RunBroker(const Options& o) {
  const int waitMs = o.waitGiven ? o.waitMs : 10000;
  yz::sim::PluginSetup plugin = yz::sim::CtpPlugin();
  if (!o.plugin.empty() && !yz::sim::PluginByName(o.plugin, &plugin)) {
    std::fprintf(stderr, "trademgr: --broker runs YZThostFtdc or YZTradeKsft, not %s\n", o.plugin.c_str());
    return 2;
  }
  yz::sim::broker::BrokerOptions world;
  world.scenario = yz::sim::ScenarioFor(plugin, yz::sim::broker::Core::default_scenario());
  yz::sim::broker::Broker broker(world);
  std::string error;
  if (!broker.start(&error)) {
    std::fprintf(stderr, "trademgr: the broker did not start: %s\n", error.c_str());
    return 1;
  }
  std::vector<yz::sim::CtpFront> fronts;
  int id = 0;
  for (const std::string& a : broker.front_addresses()) {
    Print("broker front %d %s", ++id, a.c_str());
    yz::sim::CtpFront f;
    if (yz::sim::ParseCtpFront(a, &f)) fronts.push_back(f);
  }
  bool ok = false;
  {
    yz::sim::CtpHost host([](const std::string& line) { Print("%s", line.c_str()); }, plugin);
    if (!host.Open(&error)) {
      std::fprintf(stderr, "trademgr: %s\n", error.c_str());
      broker.stop();
      return 3;
    }
    yz::sim::CtpSession session(host, yz::sim::CtpAccount{});
    session.Open(fronts);
    if (!session.Opened()) {
      Print("plug-in session FAILED");
    } else if (session.Connect() < 0 || session.State() != 1) {
      Print("connect FAILED");
    } else if (plugin.name == yz::sim::KsftPlugin().name) {
      yz::sim::KsftScript script;
      ok = yz::sim::RunKsftScript(session, waitMs, &script);
      for (const std::string& step : script.failed) host.Print("step FAILED: " + step);
      host.Print(ok ? "script ok" : "script FAILED");
    } else {
      yz::sim::CtpScript script;
      ok = yz::sim::RunCtpScript(session, waitMs, &script);
      if (ok)
        Print("script ok");
      else
        Print("script FAILED at %s", script.failed.c_str());
    }
    session.Close();
  }
  broker.stop();
  Print(ok ? "result ok" : "result FAILED");
  return ok ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc < 2 || !ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: trademgr [--lib NAME] [--trade|--gateway|--dispatcher HOST:PORT]... [--ca PEM]\n"
                 "                [--cert PEM] [--pass TEXT] [--account TEXT] [--acc-att N] [--mode N]\n"
                 "                [--plugin PATH] [--timeout MS] [--data DIR] [--poise] [--no-login]\n"
                 "                [--send FUNC[:NAME=VALUE,...]]... [--sync FUNC[:NAME=VALUE,...]]...\n"
                 "                [--post FUNC[:NAME=VALUE,...]]... [--pushes N] [--wait MS]\n"
                 "                [--exit-connected]\n"
                 "       trademgr --broker [--plugin YZThostFtdc|YZTradeKsft] [--wait MS]\n");
    return 2;
  }
  if (options.broker) {
#ifdef YZ_TRADEMGR_BROKER
    return RunBroker(options);
#else
    std::fprintf(stderr, "trademgr: this build has no simulated broker\n");
    return 2;
#endif
  }
  // The library stays loaded until the process ends, as the terminal keeps it.
  static yz::plat::DynLib& lib = *new yz::plat::DynLib();
  if (!yz::sim::LoadComLibrary(lib, options.lib)) {
    std::fprintf(stderr, "trademgr: cannot load %s: %s\n", options.lib.c_str(), lib.error_text().c_str());
    return 3;
  }
  std::string missing;
  if (!yz::sim::BindComApi(lib, &g_com, &missing)) {
    std::fprintf(stderr, "trademgr: %s lacks %s\n", options.lib.c_str(), missing.c_str());
    return 3;
  }
  return Run(options);
}
