// The fake gateway plug-ins: one source built as several libraries, each
// exporting the ten plug-in functions (yz/gateway/plugin_api.h) with the
// results of one real plug-in, plus a control interface for tests.
//
// Libraries (Name.so on Linux, Name.dll on Windows):
//   FakeCtp        the CTP plug-in's results
//   FakeKsft       the Kingstar plug-in's results
//   FakeXSpeed     the XSpeed plug-in's results
//   FakeNoRelease  the CTP results, but COM_Release is not exported
//
// Every report to the host comes from the library's own worker thread: the
// reports a connect or a send makes, and those a test asks for with
// FAKE_Report.  A test reaches the control functions by loading the same
// library file (the OS maps it once) through FakePluginControl below.
//
// Control functions (extern "C", cdecl):
//   FAKE_Reset()                forgets calls, scripts and results; instances
//                               and the stored callback stay.
//   FAKE_SetResult(name, rc)    every later call of export `name` returns rc
//                               (COM_Initialize: nothing stored; COM_Create:
//                               nothing created, 0 or negative).
//   FAKE_SetNextHandle(h)       the next COM_Create hands out h (Kingstar
//                               throws for a handle it holds, XSpeed gives
//                               -1, CTP replaces it).
//   FAKE_SetConnectReports(s)   what each COM_Connect makes the worker
//                               report, one character per report: '1'
//                               connected, '2' disconnected, 'd' a data
//                               package no request waits for.  Default "1",
//                               or YZ_FAKE_CONNECT_REPORTS when it is set
//                               (for a fake in another process).
//   FAKE_SetSendReports(s)      the same after each COM_Send: '1', '2', 'a'
//                               the answer to the request (one last piece
//                               with its function and request numbers),
//                               'p' a piece of it that is not the last,
//                               'i' the answer at once, on the calling
//                               thread, inside COM_Send.  Default "".
//   FAKE_Report(h, kind, data, len)  the worker calls the host callback with
//                               these values (also for handles it does not
//                               hold); waits until it has, and returns the
//                               callback's result (kFakeNoCallBack without one).
//   FAKE_CallCount(), FAKE_Call(i, buf, size)  what was called, in order,
//                               one text per call (below); FAKE_Call returns
//                               the text's length, -1 out of range.
//   FAKE_Folder(buf, size)      the folder COM_Initialize stored.
//   FAKE_Instances()            the handles registered now.
//
// Call texts: "<export> h=<handle> a=<arg> b=<arg> rc=<result>" where a and
// b are type / account and funcNo / 0; for the calls with data a line per
// package header "head func=<FuncID> req=<ReqNum> con=<ConID> err=<ErrCode>
// last=<0|1>", then the decoded pack: one line per record,
// "Name=Value|Name=Value|" (values unescaped; an enciphered field shows its
// Base64 text), "records=<n>" last.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yz/platform/dynlib.h>
#include <yz/platform/export.h>

inline constexpr int kFakeNoCallBack = -1000;

namespace yz::sim {

// The control functions of one fake library, loaded from its file.
class FakePluginControl {
 public:
  bool Load(const std::string& path) {
    if (!lib_.load(path)) return false;
    reset_ = lib_.function<void(YZ_CDECL*)()>("FAKE_Reset");
    set_result_ = lib_.function<void(YZ_CDECL*)(const char*, int)>("FAKE_SetResult");
    next_handle_ = lib_.function<void(YZ_CDECL*)(int)>("FAKE_SetNextHandle");
    connect_reports_ = lib_.function<void(YZ_CDECL*)(const char*)>("FAKE_SetConnectReports");
    send_reports_ = lib_.function<void(YZ_CDECL*)(const char*)>("FAKE_SetSendReports");
    report_ = lib_.function<int(YZ_CDECL*)(int, int, const char*, int)>("FAKE_Report");
    call_count_ = lib_.function<int(YZ_CDECL*)()>("FAKE_CallCount");
    call_ = lib_.function<int(YZ_CDECL*)(int, char*, int)>("FAKE_Call");
    folder_ = lib_.function<int(YZ_CDECL*)(char*, int)>("FAKE_Folder");
    instances_ = lib_.function<int(YZ_CDECL*)()>("FAKE_Instances");
    return reset_ && set_result_ && next_handle_ && connect_reports_ && send_reports_ && report_ && call_count_ &&
           call_ && folder_ && instances_;
  }
  void Reset() { reset_(); }
  void SetResult(const char* name, int rc) { set_result_(name, rc); }
  void SetNextHandle(int h) { next_handle_(h); }
  void SetConnectReports(const char* s) { connect_reports_(s); }
  void SetSendReports(const char* s) { send_reports_(s); }
  int Report(int h, int kind, const std::string& data) {
    return report_(h, kind, data.empty() ? nullptr : data.data(), static_cast<int>(data.size()));
  }
  int ReportNull(int h, int kind) { return report_(h, kind, nullptr, 0); }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    const int n = call_count_();
    for (int i = 0; i < n; ++i) {
      std::vector<char> buf(65536);
      const int len = call_(i, buf.data(), static_cast<int>(buf.size()));
      if (len >= 0) out.emplace_back(buf.data(), static_cast<std::size_t>(len));
    }
    return out;
  }
  // The handle a call text names, 0 where it names none.
  static int HandleOf(const std::string& call) {
    const std::size_t at = call.find(" h=");
    return at == std::string::npos ? 0 : std::atoi(call.c_str() + at + 3);
  }
  // The calls of one export, in order.
  std::vector<std::string> Calls(const std::string& name) {
    std::vector<std::string> out;
    for (std::string& c : Calls())
      if (c.compare(0, name.size() + 1, name + " ") == 0) out.push_back(std::move(c));
    return out;
  }
  std::string Folder() {
    char buf[1024] = {};
    folder_(buf, sizeof buf);
    return buf;
  }
  int Instances() { return instances_(); }

 private:
  plat::DynLib lib_;
  void(YZ_CDECL* reset_)() = nullptr;
  void(YZ_CDECL* set_result_)(const char*, int) = nullptr;
  void(YZ_CDECL* next_handle_)(int) = nullptr;
  void(YZ_CDECL* connect_reports_)(const char*) = nullptr;
  void(YZ_CDECL* send_reports_)(const char*) = nullptr;
  int(YZ_CDECL* report_)(int, int, const char*, int) = nullptr;
  int(YZ_CDECL* call_count_)() = nullptr;
  int(YZ_CDECL* call_)(int, char*, int) = nullptr;
  int(YZ_CDECL* folder_)(char*, int) = nullptr;
  int(YZ_CDECL* instances_)() = nullptr;
};

}  // namespace yz::sim
