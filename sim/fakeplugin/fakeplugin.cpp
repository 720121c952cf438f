// A fake gateway plug-in, built once per mode (YZ_FAKE_MODE: 1 CTP, 2
// Kingstar, 3 XSpeed; YZ_FAKE_NO_RELEASE leaves COM_Release out).  It keeps
// the results each real plug-in gives the host, decodes what it is sent with
// the plug-ins' edition of the pack code, and reports from a worker thread
// of its own.  See yz/sim/fakeplugin.h for the control interface.
#define YZ_GATEWAY_PLUGIN_BUILDING 1
#include <yz/gateway/plugin_api.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>
#include <yz/platform/bytes.h>

#include "yz/sim/fakeplugin.h"

#ifndef YZ_FAKE_MODE
#error "YZ_FAKE_MODE names the plug-in the fake stands for"
#endif

namespace {

namespace gw = yz::pack::gw;

constexpr int kCtp = 1;
constexpr int kKingstar = 2;
constexpr int kXSpeed = 3;
// kMode is fixed when the library is built, so every branch on it below picks one plug-in's
// results.
constexpr int kMode = YZ_FAKE_MODE;

// connected changes only when the worker delivers a connected or disconnected report; requests is
// the last request number COM_Send gave out.
struct Connection {
  bool connected = false;
  int requests = 0;  // numbers start at 1 after each connect
};

// One report for the worker. hasData keeps a null buffer apart from an empty one, so FAKE_Report
// with a non-null pointer and len 0 still passes a non-null pointer.
struct Job {
  int handle;
  int kind;
  std::string data;
  bool hasData;
  bool onlyRegistered;  // the fake's own reports skip deleted handles
  // Set when delivered (FAKE_Report waits for it).
  std::shared_ptr<int> result;
};

// What each COM_Connect reports until a test scripts it: "1", or
// YZ_FAKE_CONNECT_REPORTS, which scripts a fake in another process.
std::string DefaultConnectReports() {
  const char* env = std::getenv("YZ_FAKE_CONNECT_REPORTS");
  return env && *env ? env : "1";
}

// State shared by the exports, the control functions and the worker; every member is used with mu
// held.
class Module {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::string folder;
  GatewayCallBack callback = nullptr;
  bool initialized = false;
  std::map<int, Connection> connections;
  // Handles count up from 0x1000; a non-zero forcedHandle replaces the next one once.
  int nextHandle = 0x1000;
  int forcedHandle = 0;
  std::map<std::string, int> results;
  std::string connectReports = DefaultConnectReports();
  std::string sendReports;
  std::vector<std::string> calls;
  std::deque<Job> jobs;
  bool stopping = false;
  std::thread worker;

  // A scripted result for the export, if any (under mu).
  bool Scripted(const char* name, int* rc) {
    // rc is untouched when nothing is scripted, so callers set their own result first and let this
    // override it.
    auto it = results.find(name);
    if (it == results.end()) return false;
    *rc = it->second;
    return true;
  }

  void Post(Job job) {
    std::lock_guard<std::mutex> lock(mu);
    PostLocked(std::move(job));
  }
  // The same with mu held.
  void PostLocked(Job job) {
    // A library that never reports never starts a thread, which ModuleHolder tells by joinable().
    if (!worker.joinable()) worker = std::thread([this] { Run(); });
    jobs.push_back(std::move(job));
    cv.notify_all();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      // Returns only with an empty queue, so queued jobs are delivered before stopping ends the
      // loop.
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      GatewayCallBack fn = callback;
      const bool registered = connections.count(job.handle) != 0;
      if (registered && job.kind == CallbackConnected) connections[job.handle].connected = true;
      if (registered && job.kind == CallbackDisconnected) connections[job.handle].connected = false;
      // Stays kFakeNoCallBack when no callback is set or an unregistered handle's report is
      // skipped.
      int rc = kFakeNoCallBack;
      if (fn && (registered || !job.onlyRegistered)) {
        // No lock of the plug-in is held while the host runs.
        lock.unlock();
        // The copy catches a host that writes into the buffer, logged as BUFFER_CHANGED.
        const std::string before = job.data;
        rc = fn(job.handle, job.kind, job.hasData ? job.data.data() : nullptr,
                job.hasData ? static_cast<int>(job.data.size()) : 0);
        lock.lock();
        // The host only reads the buffer.
        if (job.data != before) calls.push_back("BUFFER_CHANGED h=" + std::to_string(job.handle));
      }
      // Only FAKE_Report jobs carry a result; notify_all wakes the call waiting on it.
      if (job.result) {
        *job.result = rc;
        cv.notify_all();
      }
    }
  }
};

// Destroyed only when its worker never started (a library unloaded before
// any report): at process end Windows has already ended the worker when a
// DLL's static objects go, and joining it then would hang.
struct ModuleHolder {
  // Leaking a Module whose worker ran also avoids destroying a joinable std::thread, which would
  // call std::terminate.
  Module* module = new Module;
  ~ModuleHolder() {
    if (!module->worker.joinable()) delete module;
  }
};

Module& M() {
  // One Module per loaded library, built by whichever export runs first; the language runs its
  // construction once.
  static ModuleHolder holder;
  return *holder.module;
}

// One package by offset: header, checksum, body.
std::string Package(int func, int req, unsigned con, int err, bool last, const std::string& body) {
  // StorePackHead writes the header into the 16 leading bytes; Pieces is 1 plus kPackLastPiece
  // when last, and the checksum covers the body only.
  std::string p(16, '\0');
  yz::pack::_tagPackHead h{};
  h.Magic = '!';
  h.Pieces = static_cast<uint8_t>(1 | (last ? yz::pack::kPackLastPiece : 0));
  h.CheckSum = yz::pack::PackageCheckSum(body.data(), static_cast<int>(body.size()));
  h.FuncID = static_cast<uint16_t>(func);
  h.Length = static_cast<uint16_t>(body.size());
  h.ConID = con;
  h.ReqNum = static_cast<uint16_t>(req);
  h.ErrCode = static_cast<int16_t>(err);
  yz::pack::StorePackHead(h, &p[0]);
  return p + body;
}

// A body whose Answer field holds value, e.g. AnswerBody("ok") ends with "Answer|\nok|\n\n".
std::string AnswerBody(const char* value) { return std::string("TotalRECN=1|CurrRECN=1|\nAnswer|\n") + value + "|\n\n"; }

// The reason pack of a lost front (CTP: function 0, ErrCode -1, ErrMsg).
std::string DisconnectPack() {
  static const char reason[] = "网络连接断开";
  return Package(0, 0, 0, -1, true, std::string(reason, sizeof reason));
}

// The packages' headers and the pack they decode into.
std::string Decode(const char* data, int len) {
  // The first package GetPackageInfo rejects ends the walk with its offset and code. One with a
  // negative ErrCode shows its header only; the others are unpacked into one pack, so two
  // one-record pieces end in "records=2".
  std::string out;
  if (!data || len <= 0) return out;
  gw::CPackage pack;
  int offset = 0;
  int packages = 0;
  while (offset < len) {
    yz::pack::PackageInfo info;
    const int r = gw::GetPackageInfo(data + offset, len - offset, &info);
    char line[160];
    if (r != 1) {
      std::snprintf(line, sizeof line, "bad package at %d (%d)\n", offset, r);
      out += line;
      break;
    }
    std::snprintf(line, sizeof line, "head func=%d req=%d con=%u err=%d last=%d\n", info.FuncID, info.ReqNum,
                  static_cast<unsigned>(info.ConID), info.ErrCode, info.Last);
    out += line;
    if (info.ErrCode >= 0) {
      if (packages == 0) {
        gw::UnPackage(data + offset, info.Total, &info, &pack);
      } else {
        gw::CPackage piece;
        gw::UnPackage(data + offset, info.Total, &info, &piece);
        pack.AppendPackage(&piece);
      }
      ++packages;
    }
    offset += info.Total;
  }
  const int records = pack.GetRecordCount();
  const int fields = pack.GetFieldCount();
  for (int r = 0; r < records; ++r) {
    pack.GotoRecord(r);
    for (int f = 0; f < fields; ++f) {
      char name[64] = {};
      static thread_local char value[8192];
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      out += name;
      out += '=';
      out += value;
      out += '|';
    }
    out += '\n';
  }
  out += "records=" + std::to_string(records);
  return out;
}

// The request's function and request numbers, and its record count.
void Head(const char* data, int len, int* func, int* req, int* records) {
  *func = *req = 0;
  *records = 0;
  yz::pack::PackageInfo info;
  if (!data || gw::GetPackageInfo(data, len, &info) != 1) return;
  *func = info.FuncID;
  *req = info.ReqNum;
  int offset = 0;
  // Function and request numbers come from the first package, records from all of them, e.g.
  // pieces of 3 and 2 records give 5.
  while (offset < len && gw::GetPackageInfo(data + offset, len - offset, &info) == 1) {
    gw::CPackage piece;
    gw::UnPackage(data + offset, info.Total, &info, &piece);
    *records += piece.GetRecordCount();
    offset += info.Total;
  }
}

// Callers hold mu; with data, the decoded packages follow on the entry's next line.
void Log(Module& m, const char* name, int h, int a, int b, int rc, const char* data = nullptr, int len = 0) {
  char line[160];
  std::snprintf(line, sizeof line, "%s h=%d a=%d b=%d rc=%d", name, h, a, b, rc);
  std::string entry = line;
  if (data && len > 0) entry += "\n" + Decode(data, len);
  m.calls.push_back(std::move(entry));
}

// The reports one character each stands for (mu held).
void PostReports(Module& m, const std::string& script, int handle, int func, int req) {
  // Each character queues one job in order; others, such as 'i', are skipped. All are for
  // registered handles only, so a handle deleted before delivery gets none. 'd' uses function 999
  // and request 0, matching no request.
  for (char c : script) {
    switch (c) {
      case '1':
        m.PostLocked({handle, CallbackConnected, {}, false, true, nullptr});
        break;
      case '2':
        // Only CTP sends its reason pack with the disconnected report.
        if (kMode == kCtp)
          m.PostLocked({handle, CallbackDisconnected, DisconnectPack(), true, true, nullptr});
        else
          m.PostLocked({handle, CallbackDisconnected, {}, false, true, nullptr});
        break;
      case 'd':
        m.PostLocked({handle, CallbackData, Package(999, 0, 0, 0, true, AnswerBody("push")), true, true, nullptr});
        break;
      case 'a':
        m.PostLocked({handle, CallbackData, Package(func, req, 0, 0, true, AnswerBody("ok")), true, true, nullptr});
        break;
      case 'p':
        m.PostLocked({handle, CallbackPartial, Package(func, req, 0, 0, false, AnswerBody("part")), true, true, nullptr});
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" {

// A scripted result returns before anything is stored. CTP rejects an empty or null folder with -1
// and clears the callback, so COM_SetCallBack must come after it; the others append a mode folder
// even to an empty one.
YZ_DLL_EXPORT int YZ_CDECL COM_Initialize(const char* folder) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  int rc;
  if (m.Scripted("COM_Initialize", &rc)) {
    Log(m, "COM_Initialize", 0, 0, 0, rc);
    return rc;
  }
  const std::string given = folder ? folder : "";
  if (kMode == kCtp) {
    if (given.empty()) {
      rc = -1;
    } else {
      m.folder = given.substr(0, yz::gateway::kFolderSize - 1);
      m.callback = nullptr;
      m.initialized = true;
      rc = 1;
    }
  } else {
    m.folder = given + (kMode == kKingstar ? "\\YZKSFT" : "\\XSpeedStock");
    m.initialized = true;
    rc = 1;
  }
  std::string entry = "COM_Initialize h=0 a=0 b=0 rc=" + std::to_string(rc) + "\nfolder=" + given;
  m.calls.push_back(entry);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_Create(void) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  int rc;
  if (m.Scripted("COM_Create", &rc)) {
    Log(m, "COM_Create", 0, 0, 0, rc);
    return rc;
  }
  if (kMode == kCtp && !m.initialized) {
    Log(m, "COM_Create", 0, 0, 0, -2);
    return -2;
  }
  // The forced handle is used once, even when the create then fails, and nextHandle does not
  // advance for it.
  int handle = m.forcedHandle ? m.forcedHandle : m.nextHandle++;
  m.forcedHandle = 0;
  // A handle already held: Kingstar logs -9999 and throws, XSpeed returns -1, CTP replaces the
  // entry with a fresh one.
  if (m.connections.count(handle)) {
    if (kMode == kKingstar) {
      Log(m, "COM_Create", handle, 0, 0, -9999);
      throw std::runtime_error("Ksft::CYZTradeKsftApp 映射对象指针失败（发生重复映射）");
    }
    if (kMode == kXSpeed) {
      Log(m, "COM_Create", handle, 0, 0, -1);
      return -1;
    }
  }
  m.connections[handle] = Connection{};
  Log(m, "COM_Create", handle, 0, 0, handle);
  return handle;
}

YZ_DLL_EXPORT int YZ_CDECL COM_Delete(int handle) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Reports the fake itself queued for the handle stay queued and are dropped at delivery.
  const int rc = m.connections.erase(handle) ? 1 : 0;
  Log(m, "COM_Delete", handle, 0, 0, rc);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_SetData(int handle, int type, const char* data, int len) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Only XSpeed accepts data; the others give -1 even for a held handle. A scripted result
  // overrides both cases.
  int rc = kMode == kXSpeed ? 1 : -1;
  if (!m.connections.count(handle)) rc = -1;
  m.Scripted("COM_SetData", &rc);
  Log(m, "COM_SetData", handle, type, 0, rc, data, len);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_GetData(int handle, int type, char* buf, int len) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  int rc = m.connections.count(handle) ? 0 : -1;
  // CTP gives the length of an empty send pack; a null buf asks for that length only, and a
  // shorter buf gives -1 with nothing copied.
  if (rc == 0 && kMode == kCtp) {
    // An empty pack for every type: the host never asks.
    gw::CSendPackage empty;
    int length = 0;
    char* bytes = empty.GetPackages(length);
    rc = length;
    if (buf) {
      if (len < length || !bytes) rc = -1;
      else std::memcpy(buf, bytes, static_cast<std::size_t>(length));
    }
  }
  Log(m, "COM_GetData", handle, type, len, rc);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_Connect(int handle) {
  Module& m = M();
  std::unique_lock<std::mutex> lock(m.mu);
  auto it = m.connections.find(handle);
  int rc = it == m.connections.end() ? -1 : 1;
  // Scripted only for a held handle; a negative result returns before any report is queued.
  if (rc == 1) m.Scripted("COM_Connect", &rc);
  Log(m, "COM_Connect", handle, 0, 0, rc);
  if (rc < 0) return rc;
  it->second.requests = 0;
  // connected is true only after the worker delivered a connected report, so only a later connect
  // skips connectReports here.
  if (kMode == kCtp && it->second.connected) {
    // Already connected: reported at once, on the calling thread.
    GatewayCallBack fn = m.callback;
    lock.unlock();
    if (fn) fn(handle, CallbackConnected, nullptr, 0);
    return rc;
  }
  PostReports(m, m.connectReports, handle, 0, 0);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_Send(int handle, int account, int funcNo, const char* data, int len) {
  Module& m = M();
  std::unique_lock<std::mutex> lock(m.mu);
  auto it = m.connections.find(handle);
  int func = 0, req = 0, records = 0;
  // Read first so the inline and queued answers can echo the request's function and request
  // numbers.
  Head(data, len, &func, &req, &records);
  int rc;
  if (it == m.connections.end()) {
    rc = -1;
  } else if (funcNo == GatewayFuncCancelQueued) {
    // Every number of the list counts as a removed queued request.
    gw::CPackage pack;
    yz::pack::PackageInfo info;
    char list[256] = {};
    // Only the first record's ReqNoList counts: its space-separated numbers, e.g. " 12 13  14"
    // gives 3; an unreadable list gives 0.
    if (data && gw::UnPackage(data, len, &info, &pack) == 1 && pack.GetRecordCount() > 0) {
      pack.GotoRecord(0);
      pack.GetFieldValue("ReqNoList", list, sizeof list);
    }
    rc = 0;
    for (const char* p = list; *p;) {
      while (*p == ' ') ++p;
      if (!*p) break;
      ++rc;
      while (*p && *p != ' ') ++p;
    }
  } else if (kMode == kXSpeed && funcNo == 4230) {
    // Answered by the plug-in itself, through its worker.
    rc = 0;
    m.PostLocked({handle, CallbackData, Package(4230, req, 0, 0, true, AnswerBody("4230")), true, true, nullptr});
  } else if (records == 0 && kMode != kCtp) {
    rc = -1;
  } else {
    // rc is the last request number of this send: after a connect, 2 records return 2 and a
    // following single one 3.
    it->second.requests += records > 0 ? records : 1;
    rc = it->second.requests;
  }
  if (it != m.connections.end()) m.Scripted("COM_Send", &rc);
  // The inline answer does not depend on rc, so a held handle gets it even for a send that failed.
  if (it != m.connections.end() && m.sendReports.find('i') != std::string::npos && m.callback) {
    // Answered at once on the calling thread, before the request's bytes
    // are read for the log: a nested send must not have touched them.
    GatewayCallBack fn = m.callback;
    const std::string answer = Package(func, req, 0, 0, true, AnswerBody("inline"));
    lock.unlock();
    fn(handle, CallbackData, answer.data(), static_cast<int>(answer.size()));
    lock.lock();
  }
  Log(m, "COM_Send", handle, account, funcNo, rc, data, len);
  // Queued reports follow only accepted sends, never a cancel, whose rc is a count.
  if (it != m.connections.end() && rc >= 0 && funcNo != GatewayFuncCancelQueued) PostReports(m, m.sendReports, handle, func, req);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_DisConnect(int handle) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.connections.find(handle);
  // For a held handle CTP gives -1, Kingstar 0, XSpeed 1; the handle stays registered, its
  // connected flag and request count are reset, and no report is queued.
  int rc = kMode == kCtp ? -1 : (kMode == kKingstar ? 0 : 1);
  if (it == m.connections.end())
    rc = -1;
  else
    it->second = Connection{};
  Log(m, "COM_DisConnect", handle, 0, 0, rc);
  return rc;
}

YZ_DLL_EXPORT int YZ_CDECL COM_SetCallBack(GatewayCallBack fn) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.callback = fn;
  // The log's a is 1 when a callback was given.
  const int rc = kMode == kCtp ? 1 : 0;
  Log(m, "COM_SetCallBack", 0, fn ? 1 : 0, 0, rc);
  return rc;
}

#ifndef YZ_FAKE_NO_RELEASE
YZ_DLL_EXPORT int YZ_CDECL COM_Release(void) {
  std::vector<int> handles;
  {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    // The handles are deleted after mu is released, since each COM_Delete takes mu itself and
    // std::mutex is not recursive.
    for (const auto& c : m.connections) handles.push_back(c.first);
    m.calls.push_back("COM_Release h=0 a=0 b=0 rc=" + std::to_string(kMode == kCtp ? 1 : 0));
  }
  // Through the export by name: -Bsymbolic keeps this call in the library
  // even when the host exports a COM_Delete of its own.
  for (int h : handles) COM_Delete(h);
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Only CTP forgets its callback, folder and initialisation; the others keep them. The worker
  // keeps running.
  if (kMode == kCtp) {
    m.callback = nullptr;
    m.folder.clear();
    m.initialized = false;
    return 1;
  }
  return 0;
}
#endif

// Control -------------------------------------------------------------------

YZ_DLL_EXPORT void YZ_CDECL FAKE_Reset(void) {
  // Handles, nextHandle, the callback, the folder and queued jobs stay, so handles created after a
  // reset keep counting.
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.results.clear();
  m.calls.clear();
  m.forcedHandle = 0;
  m.connectReports = DefaultConnectReports();
  m.sendReports.clear();
}

YZ_DLL_EXPORT void YZ_CDECL FAKE_SetResult(const char* name, int rc) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.results[name ? name : ""] = rc;
}

YZ_DLL_EXPORT void YZ_CDECL FAKE_SetNextHandle(int handle) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // COM_Create treats a zero forcedHandle as unset, so handle 0 cannot be forced.
  m.forcedHandle = handle;
}

YZ_DLL_EXPORT void YZ_CDECL FAKE_SetConnectReports(const char* script) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.connectReports = script ? script : "";
}

YZ_DLL_EXPORT void YZ_CDECL FAKE_SetSendReports(const char* script) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.sendReports = script ? script : "";
}

YZ_DLL_EXPORT int YZ_CDECL FAKE_Report(int handle, int kind, const char* data, int len) {
  Module& m = M();
  auto result = std::make_shared<int>(0);
  const int pending = -0x7FFF;
  *result = pending;
  // onlyRegistered is false, so the report goes out even for handles the fake does not hold.
  Job job{handle, kind, data && len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string(), data != nullptr,
          false, result};
  m.Post(std::move(job));
  std::unique_lock<std::mutex> lock(m.mu);
  // The predicate is checked before waiting, so a delivery between Post and this lock is not
  // missed; earlier queued jobs are delivered first.
  m.cv.wait(lock, [&] { return *result != pending || m.stopping; });
  return *result;
}

YZ_DLL_EXPORT int YZ_CDECL FAKE_CallCount(void) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return static_cast<int>(m.calls.size());
}

YZ_DLL_EXPORT int YZ_CDECL FAKE_Call(int index, char* buf, int size) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (index < 0 || index >= static_cast<int>(m.calls.size()) || !buf || size <= 0) return -1;
  const std::string& c = m.calls[static_cast<std::size_t>(index)];
  // At most size - 1 bytes are copied and terminated, e.g. size 10 and a 25-byte text give 9 bytes
  // and a result of 9.
  const std::size_t n = c.size() < static_cast<std::size_t>(size - 1) ? c.size() : static_cast<std::size_t>(size - 1);
  std::memcpy(buf, c.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

YZ_DLL_EXPORT int YZ_CDECL FAKE_Folder(char* buf, int size) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (!buf || size <= 0) return -1;
  std::snprintf(buf, static_cast<std::size_t>(size), "%s", m.folder.c_str());
  // Returns the full length even when snprintf cut the copy, so a result of size or more means the
  // text was truncated.
  return static_cast<int>(m.folder.size());
}

YZ_DLL_EXPORT int YZ_CDECL FAKE_Instances(void) {
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return static_cast<int>(m.connections.size());
}

}  // extern "C"
